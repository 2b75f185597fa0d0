// The rows of the rating cache's registry copy (one key per entry under one parent, three text
// values in each) kept in SQLite used directly: what the registry's costs are held against. The
// schema has the registry's shape (keys by parent and name, values by key and name), the
// journal settings too; names and texts are UTF-16 blobs with their terminators, as stored.
#pragma once
#include <sqlite3.h>
#include <zel/text.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct RawRow {
  zel::OleString key;
  zel::OleString values[3];  // "rating", "expires", "ph-expires"
};

class RawRows {
 public:
  static constexpr const OLECHAR* kValueNames[3] = {ZT("rating"), ZT("expires"), ZT("ph-expires")};

  explicit RawRows(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    Exec(
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
        "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
        " name BLOB NOT NULL);"
        "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, name);"
        "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name BLOB NOT NULL,"
        " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, name)) WITHOUT ROWID;");
    insertKey_ = Prepare("INSERT INTO keys(parent, name) VALUES (1, ?)");
    insertValue_ = Prepare("INSERT INTO vals(key, name, type, data) VALUES (?, ?, 1, ?)");
    findKey_ = Prepare("SELECT id FROM keys WHERE parent = 1 AND name = ?");
    deleteValues_ = Prepare("DELETE FROM vals WHERE key = ?");
    deleteKey_ = Prepare("DELETE FROM keys WHERE id = ?");
    scanKeys_ = Prepare("SELECT id, name FROM keys WHERE parent = 1 ORDER BY name");
    readValue_ = Prepare("SELECT type, data FROM vals WHERE key = ? AND name = ?");
  }
  // Closed once the statements, members that end after this body, are finalized.
  ~RawRows() { sqlite3_close_v2(db_); }
  RawRows(const RawRows&) = delete;
  RawRows& operator=(const RawRows&) = delete;

  void Clear() { Exec("DELETE FROM vals; DELETE FROM keys;"); }

  // Inserts the rows in one transaction.
  void Write(const std::vector<RawRow>& rows) {
    Exec("BEGIN");
    for (const RawRow& row : rows) Insert(row);
    Exec("COMMIT");
  }

  // Replaces each row's key and values, in one transaction: the old ones deleted, the new
  // inserted.
  void Replace(const std::vector<RawRow>& rows) {
    Exec("BEGIN");
    for (const RawRow& row : rows) {
      sqlite3_stmt* find = findKey_.get();
      Bind(find, 1, row.key.data(), row.key.size() * 2);
      if (sqlite3_step(find) == SQLITE_ROW) {
        const sqlite3_int64 id = sqlite3_column_int64(find, 0);
        for (sqlite3_stmt* stmt : {deleteValues_.get(), deleteKey_.get()}) {
          sqlite3_bind_int64(stmt, 1, id);
          sqlite3_step(stmt);
          sqlite3_reset(stmt);
        }
      }
      sqlite3_reset(find);
      Insert(row);
    }
    Exec("COMMIT");
  }

  // Reads every row in key order as one transaction: the keys in one ordered query, each value
  // by a lookup. The bytes read.
  size_t Read() {
    Exec("BEGIN");
    size_t found = 0;
    sqlite3_stmt* keys = scanKeys_.get();
    sqlite3_stmt* value = readValue_.get();
    while (sqlite3_step(keys) == SQLITE_ROW) {
      const sqlite3_int64 id = sqlite3_column_int64(keys, 0);
      found += static_cast<size_t>(sqlite3_column_bytes(keys, 1));
      for (const OLECHAR* name : kValueNames) {
        zel::OleStringView n(name);
        sqlite3_bind_int64(value, 1, id);
        Bind(value, 2, n.data(), n.size() * 2);
        if (sqlite3_step(value) == SQLITE_ROW && sqlite3_column_blob(value, 1))
          found += static_cast<size_t>(sqlite3_column_bytes(value, 1));
        sqlite3_reset(value);
      }
    }
    sqlite3_reset(keys);
    Exec("COMMIT");
    return found;
  }

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

  Statement Prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    return Statement(stmt);
  }
  void Exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  static void Bind(sqlite3_stmt* stmt, int index, const void* data, size_t bytes) {
    sqlite3_bind_blob64(stmt, index, data, bytes, SQLITE_STATIC);
  }

  void Insert(const RawRow& row) {
    sqlite3_stmt* key = insertKey_.get();
    sqlite3_stmt* value = insertValue_.get();
    Bind(key, 1, row.key.data(), row.key.size() * 2);
    sqlite3_step(key);
    sqlite3_reset(key);
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
    for (int v = 0; v < 3; ++v) {
      zel::OleStringView name(kValueNames[v]);
      sqlite3_bind_int64(value, 1, id);
      Bind(value, 2, name.data(), name.size() * 2);
      Bind(value, 3, row.values[v].c_str(), (row.values[v].size() + 1) * 2);
      sqlite3_step(value);
      sqlite3_reset(value);
    }
  }

  sqlite3* db_ = nullptr;
  Statement insertKey_, insertValue_, findKey_, deleteValues_, deleteKey_, scanKeys_, readValue_;
};
