// The registry functions: handles, key paths, values and enumeration over the database.
#include <shlwapi.h>
#include <winreg.h>
#include <zel/nodestructor.h>
#include <zel/registry.h>
#include <zel/text.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "../kernel/CaseFold.h"
#include "Database.h"

namespace zel::registry {
namespace {

constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;

// Where the last enumeration call of a handle stopped. The next index continues from the name
// found there instead of counting rows from the start, which keeps a walk over many subkeys
// linear. Only valid while the data has not changed.
struct Cursor {
  bool valid = false;
  DWORD index = 0;
  DataVersion version;
  int64_t id = 0;
  std::string folded;
};

struct Key {
  int64_t id = 0;
  REGSAM access = 0;
  uint64_t generation = 0;
  Cursor subkeys;
  Cursor values;
};

// Folded names, big-endian, so that the bytes sort by code unit.
std::string Fold(zel::OleStringView name) {
  std::string out(name.size() * 2, '\0');
  for (size_t i = 0; i < name.size(); ++i) {
    OLECHAR c = zel::kernel::OrdinalUpper(name[i]);
    out[2 * i] = static_cast<char>(c >> 8);
    out[2 * i + 1] = static_cast<char>(c & 0xff);
  }
  return out;
}

zel::OleStringView View(LPCWSTR text) { return text ? zel::OleStringView(text) : ZT(""); }

int64_t Now() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

REGSAM MapAccess(REGSAM sam) {
  REGSAM access = sam & KEY_ALL_ACCESS;
  if (sam & GENERIC_READ) access |= KEY_READ;
  if (sam & GENERIC_WRITE) access |= KEY_WRITE;
  if (sam & kGenericExecute) access |= KEY_EXECUTE;
  if (sam & (GENERIC_ALL | kMaximumAllowed)) access |= KEY_ALL_ACCESS;
  return access;
}

int PredefinedIndex(HKEY h) {
  if (h == HKEY_CLASSES_ROOT) return 0;
  if (h == HKEY_CURRENT_USER) return 1;
  if (h == HKEY_LOCAL_MACHINE) return 2;
  if (h == HKEY_USERS) return 3;
  return -1;
}

class HandleTable {
 public:
  HKEY Add(int64_t id, REGSAM access, uint64_t generation) {
    uintptr_t value = next_;
    next_ += 4;
    Key& key = keys_[value];
    key.id = id;
    key.access = access;
    key.generation = generation;
    return reinterpret_cast<HKEY>(value);
  }

  // The key behind a handle, or null for a handle that is unknown, closed or belongs to a
  // database that is no longer the current one.
  Key* Find(HKEY h, uint64_t generation) {
    if (int hive = PredefinedIndex(h); hive >= 0) {
      Key& key = hives_[hive];
      if (key.generation != generation) key = Key{kRoots[hive], KEY_ALL_ACCESS, generation};
      return &key;
    }
    auto it = keys_.find(reinterpret_cast<uintptr_t>(h));
    return it == keys_.end() || it->second.generation != generation ? nullptr : &it->second;
  }

  bool Remove(HKEY h) { return keys_.erase(reinterpret_cast<uintptr_t>(h)) > 0; }

 private:
  static constexpr int64_t kRoots[4] = {kClassesRoot, kCurrentUser, kLocalMachine, kUsers};
  std::unordered_map<uintptr_t, Key> keys_;
  uintptr_t next_ = 0x1000;
  Key hives_[4];
};

HandleTable& Handles() {
  static zel::NoDestructor<HandleTable> table;
  return *table;
}

bool IsRoot(int64_t id) { return id >= kClassesRoot && id <= kUsers; }

// One registry call: holds the registry lock and has the current database open (status).
struct Call {
  std::lock_guard<std::recursive_mutex> lock{RegistryMutex()};
  Database& db = TheDatabase();
  LSTATUS status = db.Ensure();

  // The key behind h, when the database is open, the handle valid and its access covers
  // needed.
  LSTATUS Use(HKEY h, REGSAM needed, Key** key) {
    if (status != ERROR_SUCCESS) return status;
    *key = Handles().Find(h, db.generation());
    if (!*key) return ERROR_INVALID_HANDLE;
    return ((*key)->access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  }

  // ERROR_SUCCESS with the parent of an existing key, ERROR_KEY_DELETED when it is gone.
  LSTATUS ParentOf(int64_t id, int64_t* parent) {
    Query q(db.Get(Database::kParentOf));
    int rc = q.Bind(1, id).Step();
    if (rc == SQLITE_ROW) {
      *parent = q.Int(0);
      return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : StatusFromSqlite(rc, ERROR_CANTREAD);
  }

  LSTATUS Alive(int64_t id) {
    int64_t parent;
    return IsRoot(id) ? ERROR_SUCCESS : ParentOf(id, &parent);
  }

  LSTATUS FindChild(int64_t parent, std::string_view folded, int64_t* id) {
    Query q(db.Get(Database::kFindChild));
    int rc = q.Bind(1, parent).Bind(2, folded).Step();
    if (rc == SQLITE_ROW) {
      *id = q.Int(0);
      return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : StatusFromSqlite(rc, ERROR_CANTREAD);
  }

  // Records a change of the key (once per transaction); ERROR_KEY_DELETED when it no longer
  // exists. Runs inside a write.
  LSTATUS Touch(int64_t id) {
    if (db.Touched(id)) return ERROR_SUCCESS;
    Query q(db.Get(Database::kTouchKey));
    int rc = q.Bind(1, id).Bind(2, Now()).Step();
    if (rc != SQLITE_DONE) return StatusFromSqlite(rc, ERROR_CANTWRITE);
    if (sqlite3_changes(db.handle()) == 0) return ERROR_KEY_DELETED;
    db.MarkTouched(id);
    return ERROR_SUCCESS;
  }

  LSTATUS Step(Database::Statement which, int64_t id, LSTATUS onError) {
    Query q(db.Get(which));
    return StatusFromSqlite(q.Bind(1, id).Step(), onError);
  }

  // Follows an existing path below from.
  LSTATUS OpenPath(Key& from, const std::vector<zel::OleStringView>& parts, int64_t* id) {
    int64_t current = from.id;
    if (parts.empty()) {
      *id = current;
      return Alive(current);
    }
    for (size_t i = 0; i < parts.size(); ++i) {
      if (parts[i].size() > kMaxKeyName)
        return i == 0 ? NotFoundBelow(from.id) : ERROR_FILE_NOT_FOUND;
      std::string folded = Fold(parts[i]);
      // Opening the subkey that enumeration just reported needs no lookup.
      const Cursor& cursor = from.subkeys;
      if (i == 0 && parts.size() == 1 && cursor.valid && cursor.folded == folded &&
          cursor.version == db.Version()) {
        current = cursor.id;
        continue;
      }
      LSTATUS r = FindChild(current, folded, &current);
      if (r == ERROR_FILE_NOT_FOUND && i == 0) return NotFoundBelow(from.id);
      if (r != ERROR_SUCCESS) return r;
    }
    *id = current;
    return ERROR_SUCCESS;
  }

  LSTATUS NotFoundBelow(int64_t id) { return NoRow(SQLITE_DONE, id, ERROR_FILE_NOT_FOUND); }

  // The status of a lookup in key id that found no row (rc): missing, unless the statement
  // failed or the key itself is gone.
  LSTATUS NoRow(int rc, int64_t id, LSTATUS missing) {
    if (rc != SQLITE_DONE) return StatusFromSqlite(rc, ERROR_CANTREAD);
    LSTATUS r = Alive(id);
    return r == ERROR_SUCCESS ? missing : r;
  }

  // Follows a path below from, creating the keys that are missing. Runs inside a write.
  LSTATUS CreatePath(Key& from, const std::vector<zel::OleStringView>& parts, int64_t* id,
                     bool* created) {
    *created = false;
    int64_t current = from.id;
    if (parts.empty()) {
      *id = current;
      return Alive(current);
    }
    for (zel::OleStringView part : parts) {
      std::string folded = Fold(part);
      int64_t child = 0;
      // No right of the handle is asked for: Windows checks the creation of a key against the
      // key's security, not the handle's access mask, and the user's keys allow it.
      // Below a key this transaction has already written to, the insert itself tells whether
      // the key is new; elsewhere look first, so that merely opening keys changes nothing.
      LSTATUS r = db.Touched(current) ? ERROR_FILE_NOT_FOUND : FindChild(current, folded, &child);
      if (r == ERROR_FILE_NOT_FOUND) {
        r = Touch(current);
        if (r != ERROR_SUCCESS) return r;
        Query q(db.Get(Database::kInsertKey));
        q.Bind(1, current)
            .BindBytes(2, part.data(), part.size() * 2)
            .Bind(3, folded)
            .Bind(4, Now());
        int rc = q.Step();
        if (rc != SQLITE_DONE) return StatusFromSqlite(rc, ERROR_CANTWRITE);
        if (sqlite3_changes(db.handle()) > 0) {
          child = sqlite3_last_insert_rowid(db.handle());
          db.MarkTouched(child);
          *created = true;
        } else {
          r = FindChild(current, folded, &child);
        }
      }
      if (r != ERROR_SUCCESS) return r;
      current = child;
    }
    *id = current;
    return ERROR_SUCCESS;
  }
};

// Splits a relative key path. A single trailing backslash is allowed; a leading one or an empty
// name between two is not.
LSTATUS SplitPath(zel::OleStringView path, std::vector<zel::OleStringView>* parts) {
  if (!path.empty() && path[0] == ZT('\\')) return ERROR_BAD_PATHNAME;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(ZT('\\'), start);
    if (end == zel::OleStringView::npos) end = path.size();
    if (end == start) return ERROR_BAD_PATHNAME;
    parts->push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

// Copies value data by the registry's size rules: a null buffer asks for the size, a small one
// gets ERROR_MORE_DATA and the size needed.
LSTATUS CopyData(std::string_view data, LPBYTE out, LPDWORD size) {
  if (!size) return ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(data.size());
  if (out) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(out, data.data(), needed);
  }
  *size = needed;
  return ERROR_SUCCESS;
}

// Copies a stored name (its UTF-16 bytes, not necessarily aligned) into a caller's buffer of
// *count characters; on success *count is its length.
LSTATUS CopyName(std::string_view bytes, LPWSTR out, LPDWORD count) {
  const size_t length = bytes.size() / 2;
  if (length + 1 > *count) return ERROR_MORE_DATA;
  if (length) std::memcpy(out, bytes.data(), length * 2);
  out[length] = ZT('\0');
  *count = static_cast<DWORD>(length);
  return ERROR_SUCCESS;
}

// Positions a statement on the row at index of an enumeration. It continues from the cursor
// when the data has not changed since it was set: inside a batch by one more step of the open
// scan, else by a lookup of the name after the cursor's. After SQLITE_ROW the caller moves the
// cursor with Advance.
class Enumeration {
 public:
  Enumeration(Call& call, Cursor& cursor, Database::ScanKind kind, int64_t id, DWORD index)
      : cursor_(cursor),
        kind_(kind),
        version_(call.db.Version()),
        index_(index),
        at_(kind == Database::kSubkeyScan ? Database::kChildAt : Database::kValueAt),
        query_(call.db.Get(Pick(call.db, kind, id))) {
    if (which_ == at_) {
      query_.Bind(1, id).Bind(2, static_cast<int64_t>(index));
    } else if (which_ != Rest()) {
      start_ = cursor.folded;
      query_.Bind(1, id).Bind(2, start_);
    } else if (!continuing_) {
      query_.Bind(1, id);
      if (fromStart_)
        query_.Bind(2, int64_t{0});  // every blob sorts after every number: all the rows
      else
        // Copied: the open scan outlives this call.
        sqlite3_bind_blob64(call.db.Get(which_), 2, cursor.folded.data(), cursor.folded.size(),
                            SQLITE_TRANSIENT);
    }
    if (which_ == Rest()) query_.Keep();
    rc_ = query_.Step();
    if (rc_ != SQLITE_ROW) {
      cursor_.valid = false;
      if (which_ == Rest()) call.db.EndScan(kind_);
    }
  }

  int rc() const { return rc_; }
  Query& row() { return query_; }

  void Advance(int64_t id, std::string_view folded) {
    cursor_.valid = true;
    cursor_.index = index_;
    cursor_.version = version_;
    cursor_.id = id;
    cursor_.folded.assign(folded);
  }

 private:
  Database::Statement Rest() const {
    return at_ == Database::kChildAt ? Database::kChildRest : Database::kValueRest;
  }

  // at_ + 1 continues after the cursor's name, at_ + 2 starts at it (a repeated index). Inside
  // a batch a walk that starts at index 0 opens its scan at once.
  Database::Statement Pick(Database& db, Database::ScanKind kind, int64_t id) {
    which_ = at_;
    if (!cursor_.valid || !(cursor_.version == version_)) {
      if (index_ != 0 || db.batchDepth() == 0) return which_;
      fromStart_ = true;
    } else {
      if (index_ == cursor_.index) return which_ = static_cast<Database::Statement>(at_ + 2);
      if (index_ != cursor_.index + 1) return which_;
      which_ = static_cast<Database::Statement>(at_ + 1);
      if (db.batchDepth() == 0) return which_;
    }
    Database::Scan& scan = db.scan(kind);
    continuing_ = !fromStart_ && scan.active && scan.key == id && scan.index == cursor_.index &&
                  scan.version == version_;
    if (!continuing_) {
      db.EndScan(kind);
      scan.active = true;
      scan.key = id;
      scan.version = version_;
    }
    scan.index = index_;
    return which_ = Rest();
  }

  Cursor& cursor_;
  Database::ScanKind kind_;
  DataVersion version_;
  DWORD index_;
  Database::Statement at_;
  Database::Statement which_ = Database::kChildAt;
  bool continuing_ = false;
  bool fromStart_ = false;
  std::string start_;
  Query query_;
  int rc_ = SQLITE_DONE;
};

static_assert(Database::kChildAfter == Database::kChildAt + 1 &&
              Database::kChildFrom == Database::kChildAt + 2 &&
              Database::kValueAfter == Database::kValueAt + 1 &&
              Database::kValueFrom == Database::kValueAt + 2);

}  // namespace
}  // namespace zel::registry

using namespace zel::registry;

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                        DWORD dwOptions, REGSAM samDesired,
                        const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
  if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::vector<zel::OleStringView> parts;
  LSTATUS r = SplitPath(lpSubKey, &parts);
  if (r != ERROR_SUCCESS) return r;
  for (zel::OleStringView part : parts)
    if (part.size() > kMaxKeyName) return ERROR_INVALID_PARAMETER;
  Call call;
  Key* from = nullptr;
  if (LSTATUS r = call.Use(hKey, 0, &from); r != ERROR_SUCCESS) return r;
  if (parts.empty() && PredefinedIndex(hKey) >= 0) {
    *phkResult = hKey;
    if (lpdwDisposition) *lpdwDisposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  int64_t id = 0;
  bool created = false;
  // Most creates open a key that exists: that needs no write lock.
  r = call.db.batchWriting() ? ERROR_FILE_NOT_FOUND : call.OpenPath(*from, parts, &id);
  if (r == ERROR_FILE_NOT_FOUND)
    r = call.db.Write([&]() -> LSTATUS { return call.CreatePath(*from, parts, &id, &created); });
  if (r != ERROR_SUCCESS) return r;
  *phkResult = Handles().Add(id, MapAccess(samDesired), call.db.generation());
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  return RegCreateKeyExW(hKey, lpSubKey ? lpSubKey : ZT(""), 0, nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_ALL_ACCESS, nullptr, phkResult, nullptr);
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  std::vector<zel::OleStringView> parts;
  LSTATUS r = SplitPath(View(lpSubKey), &parts);
  if (r != ERROR_SUCCESS) return r;
  Call call;
  Key* from = nullptr;
  if (LSTATUS r = call.Use(hKey, 0, &from); r != ERROR_SUCCESS) return r;
  if (parts.empty() && PredefinedIndex(hKey) >= 0) {
    *phkResult = hKey;
    return ERROR_SUCCESS;
  }
  int64_t id = 0;
  r = call.OpenPath(*from, parts, &id);
  if (r != ERROR_SUCCESS) return r;
  *phkResult = Handles().Add(id, MapAccess(samDesired), call.db.generation());
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
  if (PredefinedIndex(hKey) >= 0) return ERROR_SUCCESS;
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  return Handles().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                      LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                      FILETIME* lpftLastWriteTime) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  Call call;
  Key* key = nullptr;
  if (LSTATUS r = call.Use(hKey, KEY_ENUMERATE_SUB_KEYS, &key); r != ERROR_SUCCESS) return r;
  Enumeration e(call, key->subkeys, Database::kSubkeyScan, key->id, dwIndex);
  if (e.rc() != SQLITE_ROW) return call.NoRow(e.rc(), key->id, ERROR_NO_MORE_ITEMS);
  Query& row = e.row();
  e.Advance(row.Int(0), row.Bytes(2));
  LSTATUS r = CopyName(row.Bytes(1), lpName, lpcchName);
  if (r != ERROR_SUCCESS) return r;
  if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = ZT('\0');
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) {
    uint64_t t = static_cast<uint64_t>(row.Int(3));
    lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(t);
    lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(t >> 32);
  }
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  Call call;
  Key* key = nullptr;
  if (LSTATUS r = call.Use(hKey, KEY_QUERY_VALUE, &key); r != ERROR_SUCCESS) return r;
  Enumeration e(call, key->values, Database::kValueScan, key->id, dwIndex);
  if (e.rc() != SQLITE_ROW) return call.NoRow(e.rc(), key->id, ERROR_NO_MORE_ITEMS);
  Query& row = e.row();
  e.Advance(0, row.Bytes(1));
  LSTATUS r = CopyName(row.Bytes(0), lpValueName, lpcchValueName);
  if (r != ERROR_SUCCESS) return r;
  if (lpType) *lpType = static_cast<DWORD>(row.Int(2));
  return CopyData(row.Bytes(3), lpData, lpcbData);
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  Call call;
  Key* key = nullptr;
  if (LSTATUS r = call.Use(hKey, KEY_QUERY_VALUE, &key); r != ERROR_SUCCESS) return r;
  std::string folded = Fold(View(lpValueName));
  Query q(call.db.Get(Database::kGetValue));
  int rc = q.Bind(1, key->id).Bind(2, folded).Step();
  if (rc != SQLITE_ROW) return call.NoRow(rc, key->id, ERROR_FILE_NOT_FOUND);
  if (lpType) *lpType = static_cast<DWORD>(q.Int(0));
  return CopyData(q.Bytes(1), lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  zel::OleStringView name = View(lpValueName);
  if (name.size() > kMaxValueName) return ERROR_INVALID_PARAMETER;
  Call call;
  Key* key = nullptr;
  if (LSTATUS r = call.Use(hKey, KEY_SET_VALUE, &key); r != ERROR_SUCCESS) return r;
  std::string folded = Fold(name);
  return call.db.Write([&]() -> LSTATUS {
    LSTATUS r = call.Touch(key->id);
    if (r != ERROR_SUCCESS) return r;
    Query q(call.db.Get(Database::kSetValue));
    q.Bind(1, key->id).Bind(2, folded).BindBytes(3, name.data(), name.size() * 2);
    q.Bind(4, static_cast<int64_t>(dwType)).BindBytes(5, lpData, cbData);
    return StatusFromSqlite(q.Step(), ERROR_CANTWRITE);
  });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  Call call;
  Key* key = nullptr;
  if (LSTATUS r = call.Use(hKey, KEY_SET_VALUE, &key); r != ERROR_SUCCESS) return r;
  std::string folded = Fold(View(lpValueName));
  return call.db.Write([&]() -> LSTATUS {
    Query q(call.db.Get(Database::kDeleteValue));
    int rc = q.Bind(1, key->id).Bind(2, folded).Step();
    if (rc != SQLITE_DONE) return StatusFromSqlite(rc, ERROR_CANTWRITE);
    if (sqlite3_changes(call.db.handle()) == 0) return call.NotFoundBelow(key->id);
    return call.Touch(key->id);
  });
}

namespace {

// Deletes the key at lpSubKey below hKey: alone (it must have no subkeys) or with its subtree.
LSTATUS DeleteKey(HKEY hKey, LPCWSTR lpSubKey, bool tree) {
  std::vector<zel::OleStringView> parts;
  LSTATUS r = SplitPath(View(lpSubKey), &parts);
  if (r != ERROR_SUCCESS) return r;
  Call call;
  Key* from = nullptr;
  if (LSTATUS r = call.Use(hKey, 0, &from); r != ERROR_SUCCESS) return r;
  return call.db.Write([&]() -> LSTATUS {
    int64_t target = 0, parent = 0;
    LSTATUS r = call.OpenPath(*from, parts, &target);
    if (r != ERROR_SUCCESS) return r;
    if (IsRoot(target)) return ERROR_ACCESS_DENIED;
    r = call.ParentOf(target, &parent);
    if (r != ERROR_SUCCESS) return r;
    if (!tree) {
      Query q(call.db.Get(Database::kHasChild));
      int rc = q.Bind(1, target).Step();
      if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
      if (rc != SQLITE_DONE) return StatusFromSqlite(rc, ERROR_CANTREAD);
    }
    call.db.ForgetTouched();
    r = call.Step(tree ? Database::kDeleteTreeValues : Database::kDeleteKeyValues, target,
                  ERROR_CANTWRITE);
    if (r == ERROR_SUCCESS)
      r = call.Step(tree ? Database::kDeleteTreeKeys : Database::kDeleteKey, target,
                    ERROR_CANTWRITE);
    return r == ERROR_SUCCESS ? call.Touch(parent) : r;
  });
}

}  // namespace

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(hKey, lpSubKey, false);
}

LSTATUS SHDeleteKeyW(HKEY hkey, LPCWSTR pszSubKey) { return DeleteKey(hkey, pszSubKey, true); }

LSTATUS RegFlushKey(HKEY hKey) {
  Call call;
  Key* key = nullptr;
  if (LSTATUS r = call.Use(hKey, 0, &key); r != ERROR_SUCCESS) return r;
  return call.db.Flush();
}

LSTATUS ZelRegQueryKeyName(HKEY hKey, LPWSTR lpName, LPDWORD lpcchName) {
  if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
  Call call;
  Key* key = nullptr;
  if (LSTATUS r = call.Use(hKey, 0, &key); r != ERROR_SUCCESS) return r;
  Query q(call.db.Get(Database::kNameOf));
  int rc = q.Bind(1, key->id).Step();
  if (rc != SQLITE_ROW)
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : StatusFromSqlite(rc, ERROR_CANTREAD);
  const std::string_view name = q.Bytes(0);
  if (name.size() / 2 + 1 > *lpcchName) {
    *lpcchName = static_cast<DWORD>(name.size() / 2 + 1);
    return ERROR_MORE_DATA;
  }
  return CopyName(name, lpName, lpcchName);
}

void ZelRegistryBeginBatch() {
  // Stays locked until the matching end: other threads wait for the batch. A begin that runs out
  // of memory lets it go.
  std::unique_lock<std::recursive_mutex> lock(RegistryMutex());
  TheDatabase().BeginBatch();
  lock.release();
}

LSTATUS ZelRegistryEndBatch() {
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  if (TheDatabase().batchDepth() == 0) return ERROR_INVALID_FUNCTION;
  LSTATUS r = TheDatabase().EndBatch();
  RegistryMutex().unlock();
  return r;
}

void ZelRegistryLimitWaits(DWORD milliseconds) {
  zel::registry::LimitWaits(milliseconds == INFINITE
                                ? std::nullopt
                                : std::optional(std::chrono::steady_clock::now() +
                                                std::chrono::milliseconds(milliseconds)));
}

void ZelRegistryClose() {
  std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
  TheDatabase().Close();
}
