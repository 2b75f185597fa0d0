#include "Shell.h"
namespace zel::host {
std::unique_ptr<Shell> Shell::Create(const Options&, std::string* error) {
  *error = "no browser in this build";
  return nullptr;
}
}  // namespace zel::host
