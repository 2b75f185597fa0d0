// The registry in one process: keys, values, names, sizes, enumeration, deletion, access.
#include <gtest/gtest.h>
#include <shlwapi.h>
#include <sys/stat.h>
#include <windows.h>
#include <zel/registry.h>
#include <zel/text.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/TempRegistry.h"
#include "support/Text.h"
#include "support/Wine.h"

#if !defined(_WIN32)
#include <sqlite3.h>
#endif

namespace {

using Names = std::vector<zel::OleString>;

// A null pointer stays null through the cast, which the "Empty" value in
// DataKeepsItsBytesTypeAndSize relies on: it passes no data and a size of 0.
const BYTE* Bytes(const void* p) { return static_cast<const BYTE*>(p); }

// The tests expect exact lists of subkeys and values, so they need a registry that starts without
// keys of another test. A leftover key under "Software", for example, would break the first test's
// list.
class Registry : public TempRegistryTest {};

// The same create call runs twice on one path. The first must make the key and the second must
// find it, and the disposition is what tells the two successes apart.
TEST_F(Registry, CreateReportsDispositionAndMakesIntermediateKeys) {
  CRegKey key;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, ZT("Software\\Tamur Software\\ZEL"), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, Put(key), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, ZT("Software\\Tamur Software\\ZEL"), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, Put(key), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

  // The path was created in one call, so finding its middle part as a subkey of "Software" shows
  // that the parents were stored as real keys that can be opened and listed.
  EXPECT_EQ(SubkeyNames(OpenKey(ZT("Software"))), Names{ZT("Tamur Software")});
  CRegKey missing;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, ZT("Software\\Nobody"), 0, KEY_READ, Put(missing)),
            ERROR_FILE_NOT_FOUND);
  // A failed open leaves the handle null. KeyPathRules depends on the same rule when it tests
  // m_hKey to decide whether to go on.
  EXPECT_EQ(missing.m_hKey, nullptr);
  // The hives are separate trees.
  EXPECT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, ZT("Software\\Tamur Software"), 0, KEY_READ, Put(missing)),
      ERROR_FILE_NOT_FOUND);
  // RegCreateKeyW opens with full access and also makes the path.
  ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, ZT("Tamur.ZelBar\\CLSID"), Put(key)), ERROR_SUCCESS);
  // The empty name stands for the key's default value. The write also proves that the handle from
  // RegCreateKeyW may set values, since that call takes no access argument.
  EXPECT_EQ(WriteString(key, ZT(""), ZT("{guid}")), ERROR_SUCCESS);
  // The hive has to be named here because OpenKey looks under HKEY_CURRENT_USER when it is left
  // out, as the calls above show.
  EXPECT_EQ(ReadString(OpenKey(ZT("Tamur.ZelBar\\CLSID"), KEY_READ, HKEY_CLASSES_ROOT), ZT("")),
            ZT("{guid}"));
}

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirOwn) {
  // The first letter of the last part is outside ASCII. The spellings below use both its upper and
  // its lower form, so folding only A to Z would not find the key.
  CRegKey key = CreateKey(ZT("Software\\MixedCase\\\u00c4pfel"));
  ASSERT_TRUE(key.m_hKey);
  ASSERT_EQ(WriteString(key, ZT("Value"), ZT("first")), ERROR_SUCCESS);
  // Writing under another spelling replaces the data but keeps the first name.
  ASSERT_EQ(WriteString(OpenKey(ZT("SOFTWARE\\mixedcase\\\u00e4PFEL"), KEY_ALL_ACCESS), ZT("VALUE"),
                        ZT("second")),
            ERROR_SUCCESS);

  struct Case {
    const OLECHAR* path;
    const OLECHAR* value;
  };
  // The three rows vary the case of the path and of the value name independently. The last path
  // also ends in a backslash, which must not change the key it names.
  for (const Case& c : {Case{ZT("Software\\MixedCase\\\u00c4pfel"), ZT("value")},
                        Case{ZT("software\\MIXEDCASE\\\u00e4pfel"), ZT("VaLuE")},
                        Case{ZT("SoftWare\\mixedCASE\\\u00c4PFEL\\"), ZT("Value")}}) {
    SCOPED_TRACE(Narrow(c.path));
    EXPECT_EQ(ReadString(OpenKey(c.path), c.value), ZT("second"));
  }
  // One entry under its first spelling shows two things: the later spellings made no second key,
  // and they did not rename the first.
  EXPECT_EQ(SubkeyNames(OpenKey(ZT("software"))), Names{ZT("MixedCase")});
  EXPECT_EQ(SubkeyNames(OpenKey(ZT("software\\mixedcase"))), Names{ZT("\u00c4pfel")});
  EXPECT_EQ(ValueNames(key), Names{ZT("Value")});
  // Creating under another spelling opens the existing key.
  DWORD disposition = 0;
  CRegKey again;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, ZT("SOFTWARE\\MIXEDCASE"), 0, nullptr, 0, KEY_READ,
                            nullptr, Put(again), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
}

// A key's own name comes back as it was created, whatever spelling opened the key.
TEST_F(Registry, AKeyTellsItsStoredName) {
  ASSERT_TRUE(CreateKey(ZT("Software\\MixedCase\\\u00c4pfel")).m_hKey);
  CRegKey key = OpenKey(ZT("SOFTWARE\\mixedcase\\\u00e4PFEL"), KEY_ALL_ACCESS);
  // The name has 5 characters and needs 6 with its terminator, so 8 is enough for it but too small
  // for the hive's name further down.
  OLECHAR name[8];
  DWORD length = 8;
  // The length is the buffer's capacity going in. On success it comes back as the number of
  // characters without the terminator, here 5.
  ASSERT_EQ(ZelRegQueryKeyName(key, name, &length), ERROR_SUCCESS);
  EXPECT_EQ(zel::OleString(name, length), ZT("\u00c4pfel"));
  length = 5;  // no room for the terminator
  EXPECT_EQ(ZelRegQueryKeyName(key, name, &length), ERROR_MORE_DATA);
  // On ERROR_MORE_DATA the length reports what is needed with the terminator, 5 + 1 = 6. This
  // differs from RegEnumKeyExW below, which leaves the count as it was.
  EXPECT_EQ(length, 6u);
  length = 8;
  // "HKEY_CURRENT_USER" has 17 characters and needs 18 with the terminator, so 8 is refused. A
  // hive has a name of its own although it was never created.
  ASSERT_EQ(ZelRegQueryKeyName(HKEY_CURRENT_USER, name, &length), ERROR_MORE_DATA);
  OLECHAR hive[32];
  length = 32;
  ASSERT_EQ(ZelRegQueryKeyName(HKEY_CURRENT_USER, hive, &length), ERROR_SUCCESS);
  EXPECT_EQ(zel::OleString(hive, length), ZT("HKEY_CURRENT_USER"));
  ASSERT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, ZT("Software\\MixedCase")), ERROR_SUCCESS);
  // The hive call left 17 here, more than the name buffer holds. The reset keeps the stated
  // capacity true and leaves the deleted key as the one reason to fail.
  length = 8;
  EXPECT_EQ(ZelRegQueryKeyName(key, name, &length), ERROR_KEY_DELETED);
}

#if !defined(_WIN32)
// A committed write waits in the journal for the disk; RegFlushKey puts it into the database file
// itself, so that a copy of that file alone holds it. (The stand-in's database file.)
TEST_F(Registry, FlushPutsTheCommittedWritesIntoTheFile) {
  // The copy is taken after the flush and leaves out any journal beside the database. Without the
  // flush the value could be missing from the copy and the count below would be 0.
  CRegKey key = CreateKey(ZT("Software\\Flushed"));
  ASSERT_EQ(WriteString(key, ZT("value"), ZT("on the disk")), ERROR_SUCCESS);
  ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
  const std::string copy = registry_.folder() + "/copy.db";
  std::filesystem::copy_file(registry_.path(), copy);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM vals", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // The test wrote a single value into its registry, so the table must hold exactly one row.
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
  // The statement has to be finalized before the connection is closed, because sqlite3_close
  // refuses to close while a statement is still open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  // A flush checks its handle too: a number that did not come from opening a key is refused rather
  // than ignored.
  EXPECT_EQ(RegFlushKey(reinterpret_cast<HKEY>(0x7777)), ERROR_INVALID_HANDLE);
}
#endif

TEST_F(Registry, KeyPathRules) {
  // The two names sit on either side of the limit of 255 characters for one part of a path.
  const zel::OleString name255(255, ZT('k')), name256(256, ZT('k'));
  struct Case {
    zel::OleString path;
    LSTATUS create;
    // The open shows what the create left behind. A part that is too long gives
    // ERROR_FILE_NOT_FOUND here because nothing was made, while a malformed path gives
    // ERROR_BAD_PATHNAME in both calls.
    LSTATUS open;  // after the create
    // Windows allows key names of "255 characters" and "one or more printable characters" each;
    // Wine creates longer names and takes two backslashes for one.
    bool wineCreates = false;
  };
  // The limit holds for each part and not just for the last: in the third row the long name comes
  // first and "short" must not be made below it. A trailing backslash is accepted, a leading or
  // doubled one is not.
  const Case cases[] = {
      {ZT("Limits\\") + name255, ERROR_SUCCESS, ERROR_SUCCESS},
      {ZT("Limits\\") + name256, ERROR_INVALID_PARAMETER, ERROR_FILE_NOT_FOUND, true},
      {name256 + ZT("\\short"), ERROR_INVALID_PARAMETER, ERROR_FILE_NOT_FOUND, true},
      {ZT("\\Leading"), ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
      {ZT("Double\\\\Slash"), ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME, true},
      {ZT("Trailing\\"), ERROR_SUCCESS, ERROR_SUCCESS},
      // Outside input reaches the names as it is: none of it is SQL.
      {ZT("Hostile\\'); DROP TABLE keys; --"), ERROR_SUCCESS, ERROR_SUCCESS},
      {ZT("Hostile\\\" OR 1=1 \""), ERROR_SUCCESS, ERROR_SUCCESS},
      {ZT("Hostile\\%_*?"), ERROR_SUCCESS, ERROR_SUCCESS},
      {ZT("Hostile\\<|prefix|>http://a.example/x?y=1&z=2#f"), ERROR_SUCCESS, ERROR_SUCCESS},
      {ZT("Hostile\\\U0001F600 and \u00df"), ERROR_SUCCESS, ERROR_SUCCESS},
  };
  // The sibling is written before the odd names and read again after them, so a name that was
  // taken as a command or a pattern would show as a lost or changed value.
  CRegKey sibling = CreateKey(ZT("Hostile\\Sibling"));
  ASSERT_EQ(WriteString(sibling, ZT("v"), ZT("intact")), ERROR_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    if (c.wineCreates && zel::test::UnderWine()) continue;
    CRegKey key;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, c.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, Put(key), nullptr),
              c.create);
    // The handle must be set exactly when the create succeeds, so a failed create gives the caller
    // nothing to close.
    EXPECT_EQ(key.m_hKey != nullptr, c.create == ERROR_SUCCESS);
    if (key.m_hKey) {
      // The path is stored as the key's own data. If two of the names were mixed up, the read
      // below would return the other path.
      EXPECT_EQ(WriteString(key, ZT("name"), c.path), ERROR_SUCCESS);
    }
    CRegKey opened;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, c.path.c_str(), 0, KEY_READ, Put(opened)), c.open);
    if (opened.m_hKey) {
      EXPECT_EQ(ReadString(opened, ZT("name")), c.path);
    }
  }
  EXPECT_EQ(ReadString(OpenKey(ZT("Hostile\\Sibling")), ZT("v")), ZT("intact"));
  // The name of 255 characters is alone here, so the refused one of 256 left no key behind.
  EXPECT_EQ(SubkeyNames(OpenKey(ZT("Limits"))), Names{name255});
  // The six are "Sibling" and the five odd names of the table. The slashes in the address are
  // ordinary characters, so that row adds one key and not a chain of them.
  EXPECT_EQ(SubkeyNames(OpenKey(ZT("Hostile"))).size(), 6u);
}

TEST_F(Registry, ValueNameLimitAndDefaultValue) {
  CRegKey key = CreateKey(ZT("Values"));
  // 16383 characters is the longest value name accepted, and one more is refused. This is far
  // above the 255 allowed for a part of a key path.
  const zel::OleString longest(16383, ZT('v')), tooLong(16384, ZT('v'));
  EXPECT_EQ(WriteString(key, longest, ZT("ok")), ERROR_SUCCESS);
  EXPECT_EQ(ReadString(key, longest), ZT("ok"));
  EXPECT_EQ(WriteString(key, tooLong, ZT("no")), ERROR_INVALID_PARAMETER);
  // Value names may hold backslashes.
  EXPECT_EQ(WriteString(key, ZT("a\\b"), ZT("slash")), ERROR_SUCCESS);
  // The backslash does not split a value name as it would a key path, and the name is still found
  // under another case.
  EXPECT_EQ(ReadString(key, ZT("A\\B")), ZT("slash"));

  // A null name and an empty one both mean the default value.
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  // The array includes its terminator, so sizeof gives 8 characters of 2 bytes, 16 bytes in all.
  const OLECHAR text[] = ZT("default");
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, Bytes(text), sizeof text), ERROR_SUCCESS);
  EXPECT_EQ(ReadString(key, ZT("")), ZT("default"));
  // The default value is listed under its empty name and comes before the two named values written
  // above.
  EXPECT_EQ(ValueNames(key).front(), ZT(""));
  // The value was set with a null name and is deleted with an empty one, so the query after it
  // proves that both reach the same value.
  ASSERT_EQ(RegDeleteValueW(key, ZT("")), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key, ZT("never there")), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, DataKeepsItsBytesTypeAndSize) {
  CRegKey key = CreateKey(ZT("Data"));
  const OLECHAR version[] = ZT("20240101");  // 9 characters with the terminator: 18 bytes
  const DWORD one = 1;
  const BYTE blob[] = {0, 1, 2, 0xff};
  // Two characters without a terminator are 4 bytes. The size must come back as 4 and not as 6.
  const OLECHAR unterminated[] = {ZT('a'), ZT('b')};
  struct Case {
    const OLECHAR* name;
    DWORD type;
    const void* data;
    DWORD size;
  };
  const Case cases[] = {
      {ZT("AddonVersion"), REG_SZ, version, sizeof version},
      {ZT("Unterminated"), REG_SZ, unterminated, sizeof unterminated},
      {ZT("Flush Ratings"), REG_DWORD, &one, sizeof one},
      {ZT("Blob"), REG_BINARY, blob, sizeof blob},
      {ZT("Empty"), REG_BINARY, nullptr, 0},
      {ZT("OddSize"), REG_DWORD, blob, 3},  // stored as given, like any other bytes
  };
  // All the values are written before any is read, so a write that disturbed an earlier value
  // would be noticed in the second loop.
  for (const Case& c : cases)
    ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, Bytes(c.data), c.size), ERROR_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    DWORD type = 0, size = 0;
    // With no buffer but a size pointer the query succeeds and reports the size, which is how a
    // caller learns how much room to provide.
    ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    // Eight spare bytes hold a marker, so a write past the data can be seen. "OddSize" has 3
    // bytes, its buffer has 11, and index 3 must still be 0xAA.
    std::vector<BYTE> buffer(c.size + 8, 0xAA);
    // The size is both input and output. It still holds the value's size from the query above and
    // has to state the buffer's capacity before the next call.
    size = static_cast<DWORD>(buffer.size());
    ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, buffer.data(), &size), ERROR_SUCCESS);
    ASSERT_EQ(size, c.size);
    // The size is tested first because "Empty" has a null data pointer, which must not be handed
    // to memcmp even for a length of 0.
    EXPECT_TRUE(c.size == 0 || std::memcmp(buffer.data(), c.data, c.size) == 0);
    // Nothing is added, not even a terminator. Windows leaves that open for a text stored
    // without one ("NOT guaranteed to be null-terminated"; Wine adds one), the stand-in adds
    // none.
    if (zel::test::kStandIn || c.data != unterminated) {
      EXPECT_EQ(buffer[c.size], 0xAA);
    }
  }
}

TEST_F(Registry, QuerySizeRules) {
  CRegKey key = CreateKey(ZT("Sizes"));
  const OLECHAR text[] = ZT("0123456789");  // 22 bytes
  ASSERT_EQ(RegSetValueExW(key, ZT("rating"), 0, REG_SZ, Bytes(text), sizeof text), ERROR_SUCCESS);
  struct Case {
    const char* what;
    bool buffer;
    bool sizePointer;
    DWORD size;
    LSTATUS result;
    DWORD sizeAfter;
  };
  // Whenever a size pointer is given, it receives the full 22 bytes, even if the buffer was too
  // small. At 21 the call fails but tells the caller how much to provide; a buffer without a size
  // pointer is refused because its capacity is unknown.
  const Case cases[] = {
      {"size only", false, true, 0, ERROR_SUCCESS, 22},
      {"size only, any input", false, true, 5, ERROR_SUCCESS, 22},
      {"exact buffer", true, true, 22, ERROR_SUCCESS, 22},
      {"larger buffer", true, true, 100, ERROR_SUCCESS, 22},
      {"one byte short", true, true, 21, ERROR_MORE_DATA, 22},
      {"empty buffer", true, true, 0, ERROR_MORE_DATA, 22},
      {"buffer without size", true, false, 0, ERROR_INVALID_PARAMETER, 0},
      {"existence only", false, false, 0, ERROR_SUCCESS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BYTE buffer[100];
    // The type starts at 0, which is not REG_SZ, so the check below passes only if the call has
    // written it.
    DWORD size = c.size, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, ZT("RATING"), nullptr, &type, c.buffer ? buffer : nullptr,
                               c.sizePointer ? &size : nullptr),
              c.result);
    if (c.sizePointer) {
      EXPECT_EQ(size, c.sizeAfter);
    }
    // The type is reported when the data does not fit as well, so a caller can look at it before
    // providing a larger buffer. After ERROR_INVALID_PARAMETER nothing is expected of it.
    if (c.result == ERROR_SUCCESS || c.result == ERROR_MORE_DATA) {
      EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    }
  }
  DWORD size = 100;
  BYTE buffer[100];
  EXPECT_EQ(RegQueryValueExW(key, ZT("expires"), nullptr, nullptr, buffer, &size),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, EnumerationByIndexInNameOrder) {
  CRegKey key = CreateKey(ZT("Enum"));
  for (const OLECHAR* name : {ZT("beta"), ZT("Alpha"), ZT("gamma"), ZT("ALPHA2"), ZT("_under")})
    ASSERT_TRUE(CreateKey(zel::OleString(ZT("Enum\\")) + name).m_hKey);
  for (const OLECHAR* name : {ZT("rating"), ZT("expires"), ZT("ph-expires")})
    ASSERT_EQ(WriteString(key, name, name), ERROR_SUCCESS);
  // Windows promises no order ("the function may return subkeys in any order", and values
  // likewise); the stand-in's is the folded one: upper-cased names compared by code unit ('_'
  // sorts after the letters). The size rules below go by name.
  const Names keys = SubkeyNames(key), values = ValueNames(key);
  // The keys were created in another order, so this is not the order of creation. "Alpha" comes
  // before "ALPHA2" because, once folded, it is a prefix of it.
  const Names folded = {ZT("Alpha"), ZT("ALPHA2"), ZT("beta"), ZT("gamma"), ZT("_under")};
  const Names foldedValues = {ZT("expires"), ZT("ph-expires"), ZT("rating")};
  if (zel::test::kStandIn) {
    EXPECT_EQ(keys, folded);
    EXPECT_EQ(values, foldedValues);
  } else {
    // Where the order is left open, both sides are sorted the same way, so the lists are compared
    // by content alone.
    auto sorted = [](Names names) {
      std::sort(names.begin(), names.end());
      return names;
    };
    EXPECT_EQ(sorted(keys), sorted(folded));
    EXPECT_EQ(sorted(values), sorted(foldedValues));
  }
  // A name that is not in the list gives the list's size as its index, which is past the end, so
  // the cases that use it would fail rather than hit another key.
  auto indexOf = [](const Names& names, const OLECHAR* name) {
    return static_cast<DWORD>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  const DWORD beta = indexOf(keys, ZT("beta")), alpha = indexOf(keys, ZT("Alpha"));
  const DWORD rating = indexOf(values, ZT("rating"));

  OLECHAR name[8];
  struct Case {
    DWORD index;
    DWORD buffer;
    LSTATUS result;
    // The count expected after the call: the length without terminator on success, and the
    // unchanged input on failure.
    DWORD count;
  };
  // "beta" has 4 characters and fits in 5 but not in 4, since the terminator needs room; "Alpha"
  // needs 6. With five keys, index 5 is the first one past the end, and 99 must give the same
  // answer.
  const Case keyCases[] = {
      {beta, 8, ERROR_SUCCESS, 4},     {beta, 5, ERROR_SUCCESS, 4},
      {beta, 4, ERROR_MORE_DATA, 4},   {1, 0, ERROR_MORE_DATA, 0},
      {5, 8, ERROR_NO_MORE_ITEMS, 8},  {alpha, 6, ERROR_SUCCESS, 5},
      {99, 8, ERROR_NO_MORE_ITEMS, 8},
  };
  for (const Case& c : keyCases) {
    // The trace number joins both inputs: index 5 with a buffer of 8 shows as 508.
    SCOPED_TRACE(c.index * 100 + c.buffer);
    DWORD count = c.buffer;
    EXPECT_EQ(RegEnumKeyExW(key, c.index, name, &count, nullptr, nullptr, nullptr, nullptr),
              c.result);
    EXPECT_EQ(count, c.count);
    if (c.result == ERROR_SUCCESS) {
      EXPECT_EQ(name[count], ZT('\0'));
    }
  }

  // Values report name, type and data with the data's size rules.
  DWORD count = 8, type = 0, size = 0;
  // A null data pointer with a size pointer asks for the size alone, as in RegQueryValueExW. The
  // count and the data size are separate: one is in characters, the other in bytes.
  ASSERT_EQ(RegEnumValueW(key, rating, name, &count, nullptr, &type, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(zel::OleString(name, count), ZT("rating"));
  // The value's data is its own name: "rating" and a terminator are 7 characters, or 14 bytes.
  EXPECT_EQ(size, 14u);
  BYTE small[4];
  // The call above left 6 in the count, which would not hold "rating" with its terminator. The
  // reset makes the small data buffer the one cause of the failure.
  count = 8;
  size = sizeof small;
  EXPECT_EQ(RegEnumValueW(key, rating, name, &count, nullptr, &type, small, &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 14u);
  // Three characters are too few for whichever value comes first, since the shortest name has 6,
  // so this holds in any order.
  count = 3;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &count, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  count = 8;
  EXPECT_EQ(RegEnumValueW(key, 3, name, &count, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, EnumerationFollowsChangesBetweenCalls) {
  CRegKey key = CreateKey(ZT("Walk"));
  for (const OLECHAR* name : {ZT("b"), ZT("d"), ZT("f")})
    ASSERT_TRUE(CreateKey(zel::OleString(ZT("Walk\\")) + name).m_hKey);
  // Returns the name at an index, or "#" and the error number. "#259" in the checks is
  // ERROR_NO_MORE_ITEMS.
  auto at = [&](DWORD index) {
    OLECHAR name[256];
    DWORD count = 256;
    LSTATUS r = RegEnumKeyExW(key, index, name, &count, nullptr, nullptr, nullptr, nullptr);
    return r == ERROR_SUCCESS ? zel::OleString(name, count) : ZT("#") + Widen(std::to_string(r));
  };
  EXPECT_EQ(at(0), ZT("b"));
  EXPECT_EQ(at(1), ZT("d"));
  // A key that sorts first shifts the indexes, as it would on a fresh walk.
  ASSERT_TRUE(CreateKey(ZT("Walk\\a")).m_hKey);
  // The keys are now a, b, d, f, so "d" has moved from index 1 to index 2. A position remembered
  // from the calls before the insert would give "f" here.
  EXPECT_EQ(at(2), ZT("d"));
  EXPECT_EQ(at(3), ZT("f"));
  ASSERT_EQ(RegDeleteKeyW(key, ZT("b")), ERROR_SUCCESS);
  // With "b" gone the keys are a, d, f, and index 3 is past the end although it named "f" a moment
  // ago.
  EXPECT_EQ(at(3), ZT("#259"));
  // The index goes back from 3 to 1, and then the same one is asked for twice. The answer must
  // depend on the index and not on how far an earlier call had walked.
  EXPECT_EQ(at(1), ZT("d"));
  EXPECT_EQ(at(1), ZT("d"));

  // A long walk sees every key once, in order.
  ZelRegistryBeginBatch();
  // No ASSERT inside a batch: leaving early would keep it open.
  for (int i = 0; i < 2000; ++i)
    EXPECT_TRUE(CreateKey(ZT("Many\\k") + Widen(std::to_string(10000 + i))).m_hKey);
  ASSERT_EQ(ZelRegistryEndBatch(), ERROR_SUCCESS);
  Names many = SubkeyNames(OpenKey(ZT("Many")));
  ASSERT_EQ(many.size(), 2000u);
  // Adding 10000 gives every number five digits, k10000 to k11999, so the order by name is also
  // the order by number. Without it "k10" would sort before "k2".
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(many[i], ZT("k") + Widen(std::to_string(10000 + i)));
}

TEST_F(Registry, EnumerationInsideABatchSeesItsOwnChanges) {
  for (const OLECHAR* name : {ZT("A\\1"), ZT("A\\3"), ZT("A\\5"), ZT("B\\x"), ZT("B\\y")})
    ASSERT_TRUE(CreateKey(name).m_hKey);
  // The first handle needs full access because a subkey is created through it inside the batch;
  // the second is just read.
  CRegKey a = OpenKey(ZT("A"), KEY_ALL_ACCESS), b = OpenKey(ZT("B"));
  auto at = [](HKEY key, DWORD index) {
    OLECHAR name[256];
    DWORD count = 256;
    LSTATUS r = RegEnumKeyExW(key, index, name, &count, nullptr, nullptr, nullptr, nullptr);
    return r == ERROR_SUCCESS ? zel::OleString(name, count) : ZT("#") + Widen(std::to_string(r));
  };
  ZelRegistryBeginBatch();
  // Two walks interleaved, a write in the middle of one: every index still names its key.
  EXPECT_EQ(at(a, 0), ZT("1"));
  // The walk of the second key starts between two steps of the first. Neither may take over the
  // other's position, so the next index of "A" must still be "3".
  EXPECT_EQ(at(b, 0), ZT("x"));
  EXPECT_EQ(at(a, 1), ZT("3"));
  EXPECT_EQ(at(b, 1), ZT("y"));
  EXPECT_EQ(at(b, 2), ZT("#259"));
  CRegKey added;
  EXPECT_EQ(
      RegCreateKeyExW(a, ZT("2"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, Put(added), nullptr),
      ERROR_SUCCESS);
  // The new "2" sorts before "3", so "3" moves from index 1 to 2 and "5" from 2 to 3. The batch
  // has to see its own uncommitted key for this to come out right.
  EXPECT_EQ(at(a, 2), ZT("3"));
  EXPECT_EQ(at(a, 3), ZT("5"));
  EXPECT_EQ(at(a, 4), ZT("#259"));
  EXPECT_EQ(ZelRegistryEndBatch(), ERROR_SUCCESS);
  // The same four keys are read once more after the commit, so what the batch saw is also what it
  // stored.
  EXPECT_EQ(SubkeyNames(a), (Names{ZT("1"), ZT("2"), ZT("3"), ZT("5")}));
}

// Inside a batch a walk from index 0 steps one scan: it starts at the default value (the empty
// name sorts first), and two keys' walks interleaved each see all of their own.
TEST_F(Registry, ValueWalksInsideABatchSeeEveryValue) {
  CRegKey a = CreateKey(ZT("Values\\A")), b = CreateKey(ZT("Values\\B"));
  // The names are written out of order and with mixed case. Folded they sort as the empty name, a,
  // B, c, which is the order the walk below expects.
  for (const OLECHAR* name : {ZT("c"), ZT(""), ZT("B"), ZT("a")})
    ASSERT_EQ(WriteString(a, name, ZT("1")), 0);
  for (const OLECHAR* name : {ZT("y"), ZT("x")}) ASSERT_EQ(WriteString(b, name, ZT("2")), 0);
  // As in the key tests, a failure comes back as "#" and its number. The empty string is therefore
  // free to mean the default value and cannot be mistaken for the end.
  auto at = [](HKEY key, DWORD index) {
    OLECHAR name[16];
    DWORD count = 16;
    LSTATUS r = RegEnumValueW(key, index, name, &count, nullptr, nullptr, nullptr, nullptr);
    return r == ERROR_SUCCESS ? zel::OleString(name, count) : ZT("#") + Widen(std::to_string(r));
  };
  ZelRegistryBeginBatch();
  EXPECT_EQ(at(a, 0), ZT(""));
  EXPECT_EQ(at(b, 0), ZT("x"));
  EXPECT_EQ(at(a, 1), ZT("a"));
  EXPECT_EQ(at(a, 2), ZT("B"));
  EXPECT_EQ(at(b, 1), ZT("y"));
  EXPECT_EQ(at(a, 3), ZT("c"));
  EXPECT_EQ(at(a, 4), ZT("#259"));
  // Index 0 starts the walk again, although this key had already been walked to its last value.
  EXPECT_EQ(at(b, 0), ZT("x"));
  EXPECT_EQ(ZelRegistryEndBatch(), ERROR_SUCCESS);
}

TEST_F(Registry, DeleteRules) {
  struct Case {
    const char* what;
    const OLECHAR* target;
    bool tree;
    LSTATUS result;
    // Checked after failures too: a refused delete has to leave both subkeys in place.
    Names left;  // subkeys of "Del" afterwards
  };
  // A plain delete refuses a key with subkeys, while a tree delete takes both a whole branch and a
  // single leaf. The "tree" row spells its path in capitals, so deleting also ignores case.
  const Case cases[] = {
      {"key with subkeys",
       ZT("Del\\Parent"),
       false,
       ERROR_ACCESS_DENIED,
       {ZT("Leaf"), ZT("Parent")}},
      {"leaf", ZT("Del\\Leaf"), false, ERROR_SUCCESS, {ZT("Parent")}},
      {"missing", ZT("Del\\Nobody"), false, ERROR_FILE_NOT_FOUND, {ZT("Leaf"), ZT("Parent")}},
      {"missing tree", ZT("Del\\Nobody"), true, ERROR_FILE_NOT_FOUND, {ZT("Leaf"), ZT("Parent")}},
      {"tree", ZT("DEL\\PARENT"), true, ERROR_SUCCESS, {ZT("Leaf")}},
      {"tree of a leaf", ZT("Del\\Leaf"), true, ERROR_SUCCESS, {ZT("Parent")}},
      // The stand-in's refusal. On Windows a test's hive is an ordinary key mapped in its place,
      // and the system's own is no place to try it.
      {"hive", ZT(""), true, ERROR_ACCESS_DENIED, {ZT("Leaf"), ZT("Parent")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!zel::test::kStandIn && c.target[0] == ZT('\0')) continue;
    // The tree is built again for every row, so no row depends on the one before. The result is
    // ignored because the first time there is nothing to delete.
    SHDeleteKeyW(HKEY_CURRENT_USER, ZT("Del"));
    ASSERT_EQ(WriteString(CreateKey(ZT("Del\\Parent\\Child\\Grandchild")), ZT("v"), ZT("1")),
              ERROR_SUCCESS);
    ASSERT_EQ(WriteString(CreateKey(ZT("Del\\Leaf")), ZT("v"), ZT("2")), ERROR_SUCCESS);
    LSTATUS r = c.tree ? SHDeleteKeyW(HKEY_CURRENT_USER, c.target)
                       : RegDeleteKeyW(HKEY_CURRENT_USER, c.target);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(SubkeyNames(OpenKey(ZT("Del"))), c.left);
  }
  // Nothing of a deleted tree is left behind to come back with a new key of the same name.
  ASSERT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, ZT("Del\\Parent")), ERROR_SUCCESS);
  // The rows end with "Del\\Parent" in place, so the delete just above has a tree to remove. The
  // new key must not inherit the old "Child" branch.
  CRegKey fresh = CreateKey(ZT("Del\\Parent"));
  EXPECT_TRUE(SubkeyNames(fresh).empty());
  EXPECT_TRUE(ValueNames(fresh).empty());
  // An empty subkey name deletes the handle's own key.
  EXPECT_EQ(RegDeleteKeyW(fresh, ZT("")), ERROR_SUCCESS);
  // A null name is an error, unlike the empty one just used, which names the handle's own key.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, HandlesOfDeletedKeysReportIt) {
  CRegKey key = CreateKey(ZT("Gone\\Sub"));
  // The parent gets its own handle because the tree delete removes it as well, and the calls that
  // list, create and open subkeys are tried through it.
  CRegKey parent = CreateKey(ZT("Gone"));
  ASSERT_EQ(WriteString(key, ZT("v"), ZT("1")), ERROR_SUCCESS);
  ASSERT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, ZT("Gone")), ERROR_SUCCESS);
  const OLECHAR text[] = ZT("x");
  OLECHAR name[16];
  DWORD count = 16, size = 0;
  CRegKey sub;
  // Both handles are still open, so the error is ERROR_KEY_DELETED and not ERROR_INVALID_HANDLE.
  // This lets a caller tell a vanished key from a wrong handle.
  EXPECT_EQ(RegQueryValueExW(key, ZT("v"), nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExW(key, ZT("v"), 0, REG_SZ, Bytes(text), sizeof text), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteValueW(key, ZT("v")), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumValueW(key, 0, name, &count, nullptr, nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &count, nullptr, nullptr, nullptr, nullptr),
            ERROR_KEY_DELETED);
  // Creating below a deleted key must fail. Success would bring the parent back or leave a subkey
  // without one.
  EXPECT_EQ(
      RegCreateKeyExW(parent, ZT("Sub"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, Put(sub), nullptr),
      ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyExW(parent, ZT("Sub"), 0, KEY_READ, Put(sub)), ERROR_KEY_DELETED);
  // A new key of the same name is another key: the old handles stay dead.
  CRegKey reborn = CreateKey(ZT("Gone\\Sub"));
  ASSERT_EQ(WriteString(reborn, ZT("v"), ZT("2")), ERROR_SUCCESS);
  // The new key has a value "v", so a handle that looked its key up again by path would find it.
  // The old handle stays tied to the key that was deleted.
  EXPECT_EQ(RegQueryValueExW(key, ZT("v"), nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  // Detach takes the handle out of the wrapper so that it is not closed a second time. Closing
  // still succeeds although the key is gone.
  EXPECT_EQ(RegCloseKey(key.Detach()), ERROR_SUCCESS);
}

TEST_F(Registry, AccessRights) {
  ASSERT_TRUE(CreateKey(ZT("Rights\\Existing")).m_hKey);
  ASSERT_EQ(WriteString(CreateKey(ZT("Rights")), ZT("v"), ZT("1")), ERROR_SUCCESS);
  const OLECHAR text[] = ZT("x");
  struct Case {
    REGSAM access;
    // The expected result of each call through a handle with that access, in the order in which
    // the loop makes the calls.
    LSTATUS query, set, remove, enumerate, createNew, openExisting;
  };
  // Creating a key asks for no right of the handle: "Access for key creation is checked against
  // the security descriptor of the registry key, not the access mask specified when the handle
  // was obtained", and the user's own keys allow it.
  const Case cases[] = {
      {KEY_READ, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS,
       ERROR_SUCCESS, ERROR_SUCCESS},
      {KEY_WRITE, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED,
       ERROR_SUCCESS, ERROR_SUCCESS},
      {KEY_QUERY_VALUE, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
       ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_SUCCESS},
      {GENERIC_READ, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS,
       ERROR_SUCCESS, ERROR_SUCCESS},
      {KEY_ALL_ACCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS,
       ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    CRegKey key = OpenKey(ZT("Rights"), c.access);
    ASSERT_TRUE(key.m_hKey);
    DWORD size = 0, count = 64;
    OLECHAR name[64];
    EXPECT_EQ(RegQueryValueExW(key, ZT("v"), nullptr, nullptr, nullptr, &size), c.query);
    EXPECT_EQ(RegSetValueExW(key, ZT("w"), 0, REG_SZ, Bytes(text), sizeof text), c.set);
    // With a read-only handle the set above was refused, so "w" does not exist, yet the answer is
    // ERROR_ACCESS_DENIED: the right is checked before the value is looked up. With write access
    // "w" was just made and can be deleted.
    EXPECT_EQ(RegDeleteValueW(key, ZT("w")), c.remove);
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &count, nullptr, nullptr, nullptr, nullptr), c.enumerate);
    CRegKey sub;
    EXPECT_EQ(
        RegCreateKeyExW(key, ZT("New"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, Put(sub), nullptr),
        c.createNew);
    EXPECT_EQ(RegCreateKeyExW(key, ZT("Existing"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, Put(sub),
                              nullptr),
              c.openExisting);
    // "New" is removed so that the next round really creates it again. This goes through the hive
    // because the handle under test may lack rights.
    RegDeleteKeyW(HKEY_CURRENT_USER, ZT("Rights\\New"));
  }
  // The same inside a batch that has already created keys there.
  CRegKey reader = OpenKey(ZT("Rights"), KEY_READ), sub;
  ZelRegistryBeginBatch();
  EXPECT_TRUE(CreateKey(ZT("Rights\\Fresh")).m_hKey);
  EXPECT_EQ(
      RegCreateKeyExW(reader, ZT("Existing"), 0, nullptr, 0, KEY_READ, nullptr, Put(sub), nullptr),
      ERROR_SUCCESS);
  // The reader was opened before the batch and has read access alone, yet it may create a key here
  // just as it could outside a batch.
  EXPECT_EQ(RegCreateKeyExW(reader, ZT("New"), 0, nullptr, 0, KEY_READ, nullptr, Put(sub), nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(ZelRegistryEndBatch(), ERROR_SUCCESS);
}

TEST_F(Registry, BadHandles) {
  // A plain HKEY is used because a CRegKey would close the handle itself, and this test needs to
  // close it by hand and then use the dead value.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, ZT("Handles"), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The second close is reported as an error, so a closed handle is forgotten and not quietly
  // accepted.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, ZT("v"), nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(nullptr, ZT("Handles"), 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  // The hives need no closing and may be closed.
  EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, ZT(""), 0, KEY_READ, &key), ERROR_SUCCESS);
  // Opening a hive with an empty path gives back the predefined handle itself. It also shows that
  // the close just above had no effect on the hive.
  EXPECT_EQ(key, HKEY_CURRENT_USER);
}

#if !defined(_WIN32)
// The stand-in's database file and the setting that names it; Windows' registry has neither.
TEST_F(Registry, ReopensWhenTheSettingNamesAnotherDatabase) {
  CRegKey first = CreateKey(ZT("Software\\First"));
  ASSERT_EQ(WriteString(first, ZT("v"), ZT("1")), ERROR_SUCCESS);
  {
    // While this object lives the calls go to its database, and when the block ends they go to the
    // first one again. The checks on both sides of the brace depend on that lifetime.
    TempRegistry other;
    EXPECT_FALSE(OpenKey(ZT("Software\\First")).m_hKey);
    DWORD size = 0;
    // A handle of the other database is of no use here.
    EXPECT_EQ(RegQueryValueExW(first, ZT("v"), nullptr, nullptr, nullptr, &size),
              ERROR_INVALID_HANDLE);
    // Written to the second database alone; the check after the block makes sure that it did not
    // end up in the first.
    EXPECT_EQ(WriteString(CreateKey(ZT("Software\\Second")), ZT("v"), ZT("2")), ERROR_SUCCESS);
  }
  EXPECT_EQ(ReadString(OpenKey(ZT("Software\\First")), ZT("v")), ZT("1"));
  EXPECT_FALSE(OpenKey(ZT("Software\\Second")).m_hKey);
  // Back on the first database, its handles work again.
  EXPECT_EQ(ReadString(first, ZT("v")), ZT("1"));
  // Closing the connection keeps the handles of the same database.
  ZelRegistryClose();
  // The next call opens the connection again by itself, and a handle taken before the close still
  // finds its key.
  EXPECT_EQ(ReadString(first, ZT("v")), ZT("1"));
}

TEST(RegistryLocation, DefaultsToTheUsersConfigFolder) {
  TempRegistry scratch;  // only for its folder and to restore ZEL_REGISTRY
  const char* oldXdg = getenv("XDG_CONFIG_HOME");
  // The text is copied because the pointer from getenv may no longer be valid after setenv. The
  // pointer itself is kept to tell an unset variable from an empty one.
  std::string savedXdg = oldXdg ? oldXdg : "";
  std::string config = scratch.folder() + "/config";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // The default location applies only without this setting, so it has to be removed before the
  // first registry call.
  unsetenv("ZEL_REGISTRY");
  EXPECT_EQ(WriteString(CreateKey(ZT("Software\\Default")), ZT("v"), ZT("1")), ERROR_SUCCESS);
  ZelRegistryClose();
  struct stat folder, file;
  ASSERT_EQ(stat((config + "/zel").c_str(), &folder), 0);
  // The folder must be open to its owner alone. For the file the check below asks only that group
  // and others have no rights at all.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((config + "/zel/registry.db").c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 077, 0u);
  // A variable that was unset before is unset again. Setting it to an empty text would leave a
  // different environment for later tests.
  if (oldXdg)
    setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

TEST(RegistryLocation, UnusableDatabaseFailsEveryCall) {
  TempRegistry scratch;
  const std::string garbage = scratch.folder() + "/garbage.db";
  {
    std::FILE* f = std::fopen(garbage.c_str(), "w");
    ASSERT_TRUE(f);
    // Each line is 22 characters and a newline, 23 bytes, so the file has 200 * 23 = 4600 bytes.
    // The size check at the end relies on this.
    for (int i = 0; i < 200; ++i) std::fputs("this is not a database\n", f);
    std::fclose(f);
  }
  struct Case {
    std::string path;
    LSTATUS result;
  };
  // The two failures have different codes: a path whose folder does not exist cannot be opened,
  // and a file that exists but is no database is reported as bad. The first also shows that a
  // folder named by the setting is not created.
  for (const Case& c : {Case{scratch.folder() + "/missing/registry.db", ERROR_CANTOPEN},
                        Case{garbage, ERROR_BADDB}}) {
    SCOPED_TRACE(c.path);
    // The change takes effect with the next registry call; no ZelRegistryClose is needed in
    // between.
    setenv("ZEL_REGISTRY", c.path.c_str(), 1);
    CRegKey key;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, ZT("Software"), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, Put(key), nullptr),
              c.result);
    // The open fails with the same code as the create, so a caller does not mistake an unusable
    // registry for a missing key.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, ZT("Software"), 0, KEY_READ, Put(key)), c.result);
  }
  // Nothing was written over the file, and a good database works again at once.
  struct stat st;
  ASSERT_EQ(stat(garbage.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 200 * 23);
  setenv("ZEL_REGISTRY", scratch.path().c_str(), 1);
  EXPECT_EQ(WriteString(CreateKey(ZT("Software")), ZT("v"), ZT("1")), ERROR_SUCCESS);
}

#endif

TEST_F(Registry, ThreadsWriteAndReadTogether) {
  constexpr int kThreads = 8, kKeys = 100;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The number is captured by value because the loop goes on changing it. The counter is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kKeys; ++i) {
        zel::OleString path =
            ZT("Threads\\t") + Widen(std::to_string(t)) + ZT("\\k") + Widen(std::to_string(i));
        CRegKey key = CreateKey(path);
        // The checks run from left to right and stop at the first failure, so nothing is written
        // through a null handle. Each key stores its own path, so data from another thread's key
        // would be noticed.
        if (!key.m_hKey || WriteString(key, ZT("v"), path) != ERROR_SUCCESS ||
            ReadString(OpenKey(path), ZT("v")) != path)
          ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // The threads race to create the shared parent. Exactly 8 subkeys means that they all ended up
  // under one "Threads" key.
  EXPECT_EQ(SubkeyNames(OpenKey(ZT("Threads"))).size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(SubkeyNames(OpenKey(ZT("Threads\\t7"))).size(), static_cast<size_t>(kKeys));
}

TEST_F(Registry, BatchIsSeenWholeOrNotAtAll) {
  ZEL_STAND_IN_ONLY("on Windows the system commits each call and a batch only groups them");
  constexpr int kValues = 500;
  CRegKey key = CreateKey(ZT("Batch"));
  std::atomic<bool> done{false};
  std::atomic<int> partial{0}, looks{0};
  // The observer opens and lists the key again and again from its own thread. The writer's batch
  // belongs to the writing thread, so this one may see 0 or 500 values and counts anything in
  // between.
  std::thread observer([&] {
    while (!done) {
      size_t n = ValueNames(OpenKey(ZT("Batch"))).size();
      if (n != 0 && n != kValues) ++partial;
      ++looks;
    }
  });
  ZelRegistryBeginBatch();
  ZelRegistryBeginBatch();  // nested: only the outer end commits
  for (int i = 0; i < kValues; ++i)
    EXPECT_EQ(WriteString(key, ZT("v") + Widen(std::to_string(i)), ZT("x")), ERROR_SUCCESS);
  EXPECT_EQ(ZelRegistryEndBatch(), ERROR_SUCCESS);
  // After the inner end the batch is still open: the writing thread already reads 500 values while
  // the observer must still read none.
  EXPECT_EQ(ValueNames(key).size(), static_cast<size_t>(kValues));  // the batch sees itself
  // Noted before the outer end, so the wait below counts looks that finish from here on.
  int before = looks;
  EXPECT_EQ(ZelRegistryEndBatch(), ERROR_SUCCESS);
  while (looks < before + 2) std::this_thread::yield();  // one full look after the end
  // Stopping the observer and joining it comes before the partial count is read, so that no look
  // can still change it.
  done = true;
  observer.join();
  EXPECT_EQ(partial, 0);
  EXPECT_EQ(ValueNames(key).size(), static_cast<size_t>(kValues));
  // Both begins have had their end, so one more has nothing to close and reports an error.
  EXPECT_EQ(ZelRegistryEndBatch(), ERROR_INVALID_FUNCTION);
}

}  // namespace
