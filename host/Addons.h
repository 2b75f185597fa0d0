// The add-ons the browser loads into each tab: the classes registered as toolbars (values named
// by a class id under HKLM\Software\Microsoft\Internet Explorer\Toolbar) and as browser helper
// objects (subkeys named by a class id under HKLM\...\Explorer\Browser Helper Objects).
#pragma once
#include <guiddef.h>
#include <zel/text.h>

#include <string>
#include <vector>

namespace zel::host {

struct RegisteredAddon {
  CLSID clsid;
  zel::OleString name;  // the class id in registry form, "{...}"
  bool toolbar = false;
  bool helper = false;
};

// Each class once, toolbars first, in registry order. Names in braces that are no class id are
// skipped with a line in *warnings; other names are the browser's own and are passed over.
std::vector<RegisteredAddon> FindRegisteredAddons(std::vector<std::string>* warnings);

}  // namespace zel::host
