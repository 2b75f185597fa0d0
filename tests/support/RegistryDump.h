// A registry subtree as text, for tests that check what registration wrote.
//
//   EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, u"CLSID\\{...}"), (std::vector<std::string>{
//       "= 'Name'", "InprocServer32", "InprocServer32 = '/path/m.so'", ...}));
//
// One line per key (its path below the given key; the given key itself is "") and one per value
// ("path = data" for the default value, "path:name = data" for named ones; texts quoted, numbers
// decimal with a "d" in front, other data as hex bytes with a "b" in front), in enumeration order,
// depth first. Empty when the key does not exist.
#pragma once
#include <winreg.h>

#include <string>
#include <string_view>
#include <vector>

std::vector<std::string> DumpKey(HKEY root, std::u16string_view path);

// Whether root\path exists.
bool KeyExists(HKEY root, std::u16string_view path);
