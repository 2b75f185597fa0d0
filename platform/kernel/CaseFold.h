// The one case folding of the platform: how the registry matches names and how
// CompareStringOrdinal ignores case.
#pragma once
#include <zel/text.h>

namespace zel::kernel {

// Upper-cases one UTF-16 code unit: ASCII directly, other BMP characters by their simple Unicode
// mapping. Surrogates, and characters whose mapping leaves the BMP, stay as they are.
OLECHAR OrdinalUpper(OLECHAR c);

}  // namespace zel::kernel
