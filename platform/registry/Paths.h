// Per-user folders of the registry piece. Internal to it.
#pragma once
#include <string>

namespace zel::registry {

// ${XDG_CONFIG_HOME}, or ~/.config when that is unset or not absolute. Empty without a home.
std::string ConfigHome();
// Creates folder and its missing parents, each new one with mode 0700 (closed to other users).
// Existing folders are left as they are. True when folder exists afterwards.
bool MakePrivateFolder(const std::string& folder);

}  // namespace zel::registry
