// The registry's storage: one SQLite connection per process, shared by all its threads and
// serialised by RegistryMutex(). Internal to the registry piece.
#pragma once
#include <sqlite3.h>
#include <winreg.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zel::registry {

// Root keys have these fixed ids; ordinary keys get ids above them that are never reused, so a
// handle to a deleted key can never come to name a newer one.
enum RootId : int64_t {
  kClassesRoot = 1,
  kCurrentUser = 2,
  kLocalMachine = 3,
  kUsers = 4,
};

// Where the registry lives: $ZEL_REGISTRY, else ${XDG_CONFIG_HOME:-~/.config}/zel/registry.db.
// With makeFolder the default folder is created (mode 0700). Empty when no home can be found.
std::string DatabasePath(bool makeFolder);

// Identifies a state of the stored data: any write of this process or a committed write of
// another one gives a different value. Cursors of enumerations are valid while it stays.
struct DataVersion {
  uint64_t generation = 0;
  uint64_t localWrites = 0;
  uint32_t fileVersion = 0;
  bool operator==(const DataVersion&) const = default;
};

// Binds, steps and resets one cached statement. Blobs are bound without copying: they must
// outlive the query.
class Query {
 public:
  explicit Query(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Query() {
    if (!keep_) sqlite3_reset(stmt_);
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& Bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Query& Bind(int index, std::string_view bytes) {
    return BindBytes(index, bytes.data(), bytes.size());
  }
  Query& BindBytes(int index, const void* data, size_t size);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return sqlite3_step(stmt_); }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string_view Bytes(int column) const;
  // Leaves the statement where it stands, for a scan that the next call continues.
  void Keep() { keep_ = true; }

 private:
  sqlite3_stmt* stmt_;
  bool keep_ = false;
};

// ZelRegistryLimitWaits: no call waits for other processes' writers past until; none lifts it.
void LimitWaits(std::optional<std::chrono::steady_clock::time_point> until);

class Database {
 public:
  enum Statement {
    kFindChild,
    kParentOf,
    kNameOf,
    kInsertKey,
    kTouchKey,
    kHasChild,
    kChildAt,
    kChildAfter,
    kChildFrom,
    kChildRest,
    kDeleteKeyValues,
    kDeleteKey,
    kDeleteTreeValues,
    kDeleteTreeKeys,
    kGetValue,
    kSetValue,
    kDeleteValue,
    kValueAt,
    kValueAfter,
    kValueFrom,
    kValueRest,
    kBegin,
    kBeginRead,
    kCommit,
    kRollback,
    kStatementCount
  };

  ~Database();

  // Makes sure the database that ZEL_REGISTRY names now is open, reopening it when the setting
  // changed since the last call (never inside a batch). Call under RegistryMutex().
  LSTATUS Ensure();
  // Closes the connection; the next Ensure opens the database again.
  void Close();
  // Closes the connection for good, at the process's exit: every later call fails with
  // ERROR_CANTOPEN (a module's static destructor may still try to save).
  void CloseForExit() {
    Close();
    ended_ = true;
  }

  sqlite3_stmt* Get(Statement which);
  // Puts every committed write on the disk (RegFlushKey); a batch's own come with its end.
  LSTATUS Flush();
  sqlite3* handle() const { return db_; }

  // Inside a batch, an enumeration keeps its statement open between calls (kChildRest or
  // kValueRest), so that the next index is one more step. Any write ends the scans.
  enum ScanKind { kSubkeyScan, kValueScan, kScanCount };
  struct Scan {
    bool active = false;
    int64_t key = 0;
    DWORD index = 0;
    DataVersion version;
  };
  Scan& scan(ScanKind kind) { return scans_[kind]; }
  void EndScan(ScanKind kind);
  void EndScans() {
    EndScan(kSubkeyScan);
    EndScan(kValueScan);
  }

  // Keys already checked and stamped by the current write transaction need neither again,
  // until a deletion.
  bool Touched(int64_t id) const { return touched_.count(id) > 0; }
  void MarkTouched(int64_t id) { touched_.insert(id); }
  // A fresh set rather than clear(): clear() wipes every bucket the set ever grew, and after a
  // batch that touched many keys each later deletion would pay for all of them.
  void ForgetTouched() {
    if (!touched_.empty()) std::unordered_set<int64_t>().swap(touched_);
  }
  // Tells databases apart: each file the setting has named gets its own number, so handles
  // opened on one are refused while another is current and work again when it comes back.
  uint64_t generation() const { return generation_; }
  DataVersion Version();

  // Runs body, which makes the writes of one call, in a transaction of its own or inside the
  // open batch. Outside a batch a failing body leaves nothing behind.
  template <class Body>
  LSTATUS Write(Body&& body) {
    EndScans();
    if (batchDepth_ > 0) {
      if (!batchWriting_) StartBatchWrites();
      if (batchBroken_) return ERROR_CANTWRITE;
      LSTATUS result = body();
      ++localWrites_;
      if (sqlite3_get_autocommit(db_)) {
        // SQLite gave up the transaction (disk full, I/O error): the batch is lost.
        batchBroken_ = true;
        return ERROR_CANTWRITE;
      }
      return result;
    }
    LSTATUS result = Exec(kBegin, ERROR_CANTWRITE);
    if (result != ERROR_SUCCESS) return result;
    ForgetTouched();
    result = body();
    ++localWrites_;
    if (result == ERROR_SUCCESS) result = Exec(kCommit, ERROR_CANTWRITE);
    if (result != ERROR_SUCCESS && !sqlite3_get_autocommit(db_)) Exec(kRollback, ERROR_CANTWRITE);
    return result;
  }

  // A batch reads from one snapshot of the data and, from its first write on, holds the
  // database's write lock until it ends.
  void BeginBatch();
  LSTATUS EndBatch();
  int batchDepth() const { return batchDepth_; }
  // True while a batch holds the write transaction.
  bool batchWriting() const { return batchDepth_ > 0 && batchWriting_; }

 private:
  LSTATUS Open(const std::string& path, bool isDefault);
  void StartBatchWrites();
  LSTATUS Exec(Statement which, LSTATUS onError);
  void FinalizeAll();

  // How long a call may still wait for other processes' writers (sqlite3_busy_handler).
  static int OnBusy(void* self, int attempt);

  sqlite3* db_ = nullptr;
  bool ended_ = false;  // closed for good by CloseForExit
  std::chrono::steady_clock::time_point busyDeadline_;
  uint64_t forks_ = 0;
  std::string path_;
  bool reported_ = false;
  uint64_t generation_ = 0;
  std::unordered_map<std::string, uint64_t> generations_;
  uint64_t localWrites_ = 0;
  sqlite3_stmt* statements_[kStatementCount] = {};
  int batchDepth_ = 0;
  bool batchBroken_ = false;
  bool batchWriting_ = false;
  Scan scans_[kScanCount];
  std::unordered_set<int64_t> touched_;
};

// Serialises every registry call of the process. A batch holds it from its beginning to its
// end, so other threads wait for the batch.
std::recursive_mutex& RegistryMutex();
Database& TheDatabase();

// Maps an SQLite result to a registry status; onError for failures without a closer match.
LSTATUS StatusFromSqlite(int rc, LSTATUS onError);

}  // namespace zel::registry
