// A registry subtree as text, for tests that check what registration wrote.
//
//   EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, ZT("CLSID\\{...}")), (std::vector<std::string>{
//       "= 'Name'", "InprocServer32", "InprocServer32 = '/path/m.so'", ...}));
//
// One line per key (its path below the given key; the given key itself is "") and one per value
// ("path = data" for the default value, "path:name = data" for named ones; texts quoted, numbers
// decimal with a "d" in front, other data as hex bytes with a "b" in front), in enumeration order,
// depth first. Empty when the key does not exist.
#pragma once
#include <winreg.h>
#include <zel/text.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

std::vector<std::string> DumpKey(HKEY root, zel::OleStringView path);

// Whether root\path exists.
bool KeyExists(HKEY root, zel::OleStringView path);

// The last write time of every key below root\path (not of that key itself), by its path below
// it. A key's time moves with each change of its values or its subkeys, and a key deleted and
// made again is a key of a new time: equal maps before and after mean nothing was written in
// the subtree. Empty when the key does not exist.
std::map<zel::OleString, uint64_t> KeyWriteTimes(HKEY root, zel::OleStringView path);
