// The registry's SQLite connection: opening, schema, cached statements, transactions.
#include "Database.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zel/nodestructor.h>
#include <zel/text.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>

#include "Paths.h"

namespace zel::registry {
namespace {

// Concurrent writers of other processes wait this long for each other before a call fails: one
// budget for a call outside a batch, one for a whole batch (ZEL_REGISTRY_BUSY_TIMEOUT_MS
// overrides it).
constexpr int kBusyTimeoutMs = 30000;

int BusyTimeoutMs() {
  const char* text = std::getenv("ZEL_REGISTRY_BUSY_TIMEOUT_MS");
  if (!text || !*text) return kBusyTimeoutMs;
  char* end = nullptr;
  long ms = std::strtol(text, &end, 10);
  return *end == '\0' && ms > 0 && ms <= 3600000 ? static_cast<int>(ms) : kBusyTimeoutMs;
}
constexpr int kSchemaVersion = 1;
// The journal a connection leaves as it is when it closes; SQLite's own checkpoints keep it near
// this size (1000 pages of 4 KiB) unless one transaction alone writes more.
constexpr off_t kJournalKeptBytes = off_t{4} << 20;

// Key and value names are kept twice: as given (UTF-16 in native order) and folded (upper-cased
// UTF-16, big-endian, so that byte order is code-unit order). Lookups, uniqueness and the
// enumeration order all use the folded form.
constexpr const char* kSchema =
    "CREATE TABLE keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name BLOB NOT NULL,"
    " folded BLOB NOT NULL,"
    " mtime INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX keys_by_name ON keys(parent, folded);"
    "CREATE TABLE vals("
    " key INTEGER NOT NULL,"
    " folded BLOB NOT NULL,"
    " name BLOB NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, folded)) WITHOUT ROWID;";

#define ZEL_TREE                                     \
  "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL " \
  "SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "

struct StatementSql {
  Database::Statement which;
  const char* sql;
};
constexpr StatementSql kSql[] = {
    {Database::kFindChild, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2"},
    {Database::kParentOf, "SELECT parent FROM keys WHERE id = ?1"},
    {Database::kNameOf, "SELECT name FROM keys WHERE id = ?1"},
    {Database::kInsertKey,
     "INSERT INTO keys(parent, name, folded, mtime) VALUES (?1, ?2, ?3, ?4) "
     "ON CONFLICT(parent, folded) DO NOTHING"},
    {Database::kTouchKey, "UPDATE keys SET mtime = ?2 WHERE id = ?1"},
    {Database::kHasChild, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1"},
    {Database::kChildAt,
     "SELECT id, name, folded, mtime FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET "
     "?2"},
    {Database::kChildAfter,
     "SELECT id, name, folded, mtime FROM keys WHERE parent = ?1 AND folded > ?2 "
     "ORDER BY folded LIMIT 1"},
    {Database::kChildFrom,
     "SELECT id, name, folded, mtime FROM keys WHERE parent = ?1 AND folded >= ?2 "
     "ORDER BY folded LIMIT 1"},
    {Database::kChildRest,
     "SELECT id, name, folded, mtime FROM keys WHERE parent = ?1 AND folded > ?2 ORDER BY folded"},
    {Database::kDeleteKeyValues, "DELETE FROM vals WHERE key = ?1"},
    {Database::kDeleteKey, "DELETE FROM keys WHERE id = ?1"},
    {Database::kDeleteTreeValues, ZEL_TREE "DELETE FROM vals WHERE key IN tree"},
    {Database::kDeleteTreeKeys, ZEL_TREE "DELETE FROM keys WHERE id IN tree"},
    {Database::kGetValue, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2"},
    {Database::kSetValue,
     "INSERT INTO vals(key, folded, name, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
     "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data"},
    {Database::kDeleteValue, "DELETE FROM vals WHERE key = ?1 AND folded = ?2"},
    {Database::kValueAt,
     "SELECT name, folded, type, data FROM vals WHERE key = ?1 ORDER BY folded LIMIT 1 OFFSET ?2"},
    {Database::kValueAfter,
     "SELECT name, folded, type, data FROM vals WHERE key = ?1 AND folded > ?2 "
     "ORDER BY folded LIMIT 1"},
    {Database::kValueFrom,
     "SELECT name, folded, type, data FROM vals WHERE key = ?1 AND folded >= ?2 "
     "ORDER BY folded LIMIT 1"},
    {Database::kValueRest,
     "SELECT name, folded, type, data FROM vals WHERE key = ?1 AND folded > ?2 ORDER BY folded"},
    {Database::kBegin, "BEGIN IMMEDIATE"},
    {Database::kBeginRead, "BEGIN"},
    {Database::kCommit, "COMMIT"},
    {Database::kRollback, "ROLLBACK"},
};
constexpr bool InOrder() {
  if (sizeof(kSql) / sizeof(kSql[0]) != Database::kStatementCount) return false;
  for (int i = 0; i < Database::kStatementCount; ++i)
    if (kSql[i].which != i) return false;
  return true;
}
static_assert(InOrder(), "statements out of order");

#undef ZEL_TREE

// ZelRegistryLimitWaits: the steady-clock time (in its ticks) past which no call waits, 0 for
// none.
std::atomic<std::chrono::steady_clock::rep> waitLimit{0};

// Counts forks in the child, so that a connection inherited from the parent is never used.
std::atomic<uint64_t> forks{0};
const int kForkHandler = pthread_atfork(nullptr, nullptr, [] { ++forks; });

struct Root {
  RootId id;
  const OLECHAR* name;
};
constexpr Root kRoots[] = {{kClassesRoot, ZT("HKEY_CLASSES_ROOT")},
                           {kCurrentUser, ZT("HKEY_CURRENT_USER")},
                           {kLocalMachine, ZT("HKEY_LOCAL_MACHINE")},
                           {kUsers, ZT("HKEY_USERS")}};

std::string BigEndian(zel::OleStringView s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (OLECHAR c : s) {
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xff));
  }
  return out;
}

int ExecSql(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int ReadText(sqlite3* db, const char* sql, std::string* value) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      *value = text ? reinterpret_cast<const char*>(text) : "";
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(stmt);
  return rc;
}

int CreateSchema(sqlite3* db) {
  int rc = ExecSql(db, kSchema);
  if (rc != SQLITE_OK) return rc;
  sqlite3_stmt* stmt = nullptr;
  rc = sqlite3_prepare_v2(
      db, "INSERT INTO keys(id, parent, name, folded, mtime) VALUES (?, 0, ?, ?, 0)", -1, &stmt,
      nullptr);
  for (const Root& root : kRoots) {
    if (rc != SQLITE_OK) break;
    zel::OleStringView name(root.name);
    std::string folded = BigEndian(name);
    sqlite3_bind_int64(stmt, 1, root.id);
    sqlite3_bind_blob(stmt, 2, name.data(), static_cast<int>(name.size() * 2), SQLITE_STATIC);
    sqlite3_bind_blob(stmt, 3, folded.data(), static_cast<int>(folded.size()), SQLITE_STATIC);
    rc = sqlite3_step(stmt) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) return rc;
  return ExecSql(db, "PRAGMA user_version = 1");
}

// What a file holds before anything is written to it.
struct Shape {
  int64_t version = 0;
  int64_t objects = 0;  // tables and indexes
  int64_t ours = 0;     // of the registry's two tables
};

// SQLITE_OK with the shape, or the error that reading the file gave. One statement, so one
// snapshot: read piece by piece, another process's schema committed in between looked like
// another program's tables.
int ReadShape(sqlite3* db, Shape* shape) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db,
                              "SELECT (SELECT user_version FROM pragma_user_version), "
                              "(SELECT count(*) FROM sqlite_master), "
                              "(SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                              "name IN ('keys', 'vals'))",
                              -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      shape->version = sqlite3_column_int64(stmt, 0);
      shape->objects = sqlite3_column_int64(stmt, 1);
      shape->ours = sqlite3_column_int64(stmt, 2);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(stmt);
  return rc;
}

// Why a file is not ours to use, or empty when it is (or is empty and may become ours).
std::string Foreign(const Shape& shape) {
  const int64_t version = shape.version, objects = shape.objects;
  if (version == kSchemaVersion)
    return shape.ours == 2 ? std::string()
                           : "not a registry database (its tables are another program's)";
  if (version != 0)
    return "not a registry database of this version (schema version " + std::to_string(version) +
           ")";
  if (objects != 0) return "not a registry database (it holds another program's tables)";
  return {};
}

// Brings a freshly opened connection into shape: WAL journal, schema present and of our version.
// A database already set up is only read, so that opening does not wait for another process's
// open batch. A file that is not ours is left exactly as it is, its journal mode too; why is
// then the reason.
LSTATUS Prepare(sqlite3* db, std::string* why) {
  Shape shape;
  int rc = ReadShape(db, &shape);
  if (rc != SQLITE_OK) return StatusFromSqlite(rc, ERROR_CANTOPEN);
  *why = Foreign(shape);
  if (!why->empty()) return ERROR_BADDB;
  std::string mode;
  rc = ReadText(db, "PRAGMA journal_mode", &mode);
  if (rc == SQLITE_OK && mode != "wal") rc = ReadText(db, "PRAGMA journal_mode = WAL", &mode);
  if (rc != SQLITE_OK) return StatusFromSqlite(rc, ERROR_CANTOPEN);
  if (mode != "wal") return ERROR_CANTOPEN;
  // NORMAL keeps every commit once it is in the journal: a crashed process loses nothing.
  rc = ExecSql(db, "PRAGMA synchronous = NORMAL");
  if (rc != SQLITE_OK) return StatusFromSqlite(rc, ERROR_CANTOPEN);
  if (shape.version == kSchemaVersion) return ERROR_SUCCESS;
  // A new database: the first process to get here creates the schema.
  rc = ExecSql(db, "BEGIN IMMEDIATE");
  if (rc == SQLITE_OK) rc = ReadShape(db, &shape);
  if (rc == SQLITE_OK && !(*why = Foreign(shape)).empty()) {
    ExecSql(db, "ROLLBACK");
    return ERROR_BADDB;
  }
  const int64_t version = shape.version;
  if (rc == SQLITE_OK && version == 0) rc = CreateSchema(db);
  if (rc == SQLITE_OK) rc = ExecSql(db, "COMMIT");
  if (rc != SQLITE_OK) {
    ExecSql(db, "ROLLBACK");
    return StatusFromSqlite(rc, ERROR_CANTOPEN);
  }
  return version == 0 || version == kSchemaVersion ? ERROR_SUCCESS : ERROR_BADDB;
}

}  // namespace

Query& Query::BindBytes(int index, const void* data, size_t size) {
  // An empty blob, not NULL: names and data are NOT NULL columns.
  if (size == 0)
    sqlite3_bind_zeroblob(stmt_, index, 0);
  else
    sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_STATIC);
  return *this;
}

std::string_view Query::Bytes(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (!data || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<size_t>(size)};
}

std::string DatabasePath(bool makeFolder) {
  if (const char* path = std::getenv("ZEL_REGISTRY"); path && *path) return path;
  std::string folder = ConfigHome();
  if (folder.empty()) return {};
  folder += "/zel";
  if (makeFolder) MakePrivateFolder(folder);
  return folder + "/registry.db";
}

LSTATUS StatusFromSqlite(int rc, LSTATUS onError) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return ERROR_ACCESS_DENIED;
    default:
      return onError;
  }
}

Database::~Database() { Close(); }

void LimitWaits(std::optional<std::chrono::steady_clock::time_point> until) {
  waitLimit =
      until ? std::max<std::chrono::steady_clock::rep>(until->time_since_epoch().count(), 1) : 0;
}

int Database::OnBusy(void* self, int attempt) {
  auto* database = static_cast<Database*>(self);
  std::chrono::steady_clock::time_point deadline = database->busyDeadline_;
  if (const auto limit = waitLimit.load(); limit != 0)
    deadline =
        std::min(deadline,
                 std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(limit)));
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  deadline - std::chrono::steady_clock::now())
                  .count();
  if (left <= 0) return 0;
  // Short waits first: most writes of other processes take a few milliseconds.
  constexpr int kSteps[] = {1, 2, 5, 10, 20, 50, 100};
  const int step = kSteps[std::min<size_t>(static_cast<size_t>(attempt), std::size(kSteps) - 1)];
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(step, left)));
  return 1;
}

LSTATUS Database::Ensure() {
  if (ended_) return ERROR_CANTOPEN;
  // A call of its own gets a fresh budget; the calls inside a batch share the batch's.
  if (batchDepth_ == 0)
    busyDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs());
  if (db_ && forks_ != forks.load()) {
    // A connection must not cross fork(): the child leaves the parent's copy alone and opens its
    // own. Closing it here could checkpoint or remove the journal under the parent's feet.
    db_ = nullptr;
    for (sqlite3_stmt*& stmt : statements_) stmt = nullptr;
    for (Scan& scan : scans_) scan.active = false;
    batchDepth_ = 0;
  }
  if (batchDepth_ > 0) return db_ ? ERROR_SUCCESS : ERROR_CANTWRITE;
  const char* configured = std::getenv("ZEL_REGISTRY");
  bool isDefault = !(configured && *configured);
  std::string fallback;
  if (isDefault) {
    fallback = DatabasePath(false);
    if (fallback.empty()) return ERROR_CANTOPEN;
  }
  const std::string_view path = isDefault ? std::string_view(fallback) : configured;
  if (db_ && path == path_) return ERROR_SUCCESS;
  if (path != path_) {
    Close();
    path_ = path;
    auto [it, added] = generations_.try_emplace(path_, generations_.size() + 1);
    generation_ = it->second;
    reported_ = false;
  }
  return Open(path_, isDefault);
}

LSTATUS Database::Open(const std::string& path, bool isDefault) {
  if (isDefault) MakePrivateFolder(path.substr(0, path.rfind('/')));
  // Created here so that the database (and the journal files SQLite derives from it) are the
  // user's alone.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    if (!reported_)
      std::fprintf(stderr, "registry: cannot open %s: %s\n", path.c_str(), std::strerror(error));
    reported_ = true;
    return error == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
  }
  ::close(fd);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) sqlite3_busy_handler(db, &Database::OnBusy, this);
  std::string why;
  LSTATUS result = rc == SQLITE_OK ? Prepare(db, &why) : StatusFromSqlite(rc, ERROR_CANTOPEN);
  // The last connection to close a registry leaves its journal as it is: writing the journal
  // into the file would wait for the disk at every process's end, and the next connection reads
  // the journal as well. A file that is not ours keeps the default and is left as it was found.
  if (result == ERROR_SUCCESS) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (result != ERROR_SUCCESS) {
    if (!reported_)
      std::fprintf(stderr, "registry: cannot use %s: %s\n", path.c_str(),
                   !why.empty() ? why.c_str()
                   : db         ? sqlite3_errmsg(db)
                                : "out of memory");
    reported_ = true;
    FinalizeAll();
    sqlite3_close_v2(db);
    return result;
  }
  db_ = db;
  forks_ = forks.load();
  return ERROR_SUCCESS;
}

void Database::EndScan(ScanKind kind) {
  if (!scans_[kind].active) return;
  scans_[kind].active = false;
  sqlite3_reset(statements_[kind == kSubkeyScan ? kChildRest : kValueRest]);
}

void Database::FinalizeAll() {
  for (Scan& scan : scans_) scan.active = false;
  for (sqlite3_stmt*& stmt : statements_) sqlite3_finalize(std::exchange(stmt, nullptr));
}

void Database::Close() {
  if (!db_ || batchDepth_ > 0) return;
  if (forks_ == forks.load()) {
    // A journal grown past a few megabytes (a save of a long history) goes into the file and is
    // emptied, so that the next process to open the registry does not read it whole first; the
    // usual small one stays as it is, at no wait for the disk.
    struct stat journal {};
    if (::stat((path_ + "-wal").c_str(), &journal) == 0 && journal.st_size > kJournalKeptBytes)
      sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    FinalizeAll();
    sqlite3_close_v2(db_);
  }
  db_ = nullptr;
}

sqlite3_stmt* Database::Get(Statement which) {
  // Made at first use: a process that makes a few calls compiles only the statements they need.
  // One that cannot be made (out of memory) stays null, and its calls fail.
  if (!statements_[which] && db_)
    sqlite3_prepare_v3(db_, kSql[which].sql, -1, SQLITE_PREPARE_PERSISTENT, &statements_[which],
                       nullptr);
  return statements_[which];
}

LSTATUS Database::Flush() {
  if (!db_) return ERROR_CANTWRITE;
  // Inside a batch the journal is not written into the file; what a checkpoint cannot take over
  // (another process reads it) stays in the journal: the journal itself goes to the disk as well.
  if (batchDepth_ == 0) {
    int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) return StatusFromSqlite(rc, ERROR_CANTWRITE);
  }
  for (const std::string& file : {path_ + "-wal", path_}) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return ERROR_CANTWRITE;
    }
    const bool synced = ::fdatasync(fd) == 0;
    ::close(fd);
    if (!synced) return ERROR_CANTWRITE;
  }
  return ERROR_SUCCESS;
}

DataVersion Database::Version() {
  DataVersion v{generation_, localWrites_, 0};
  if (db_) {
    unsigned int fileVersion = 0;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &fileVersion);
    v.fileVersion = fileVersion;
  }
  return v;
}

LSTATUS Database::Exec(Statement which, LSTATUS onError) {
  Query query(Get(which));
  return StatusFromSqlite(query.Step(), onError);
}

void Database::BeginBatch() {
  if (batchDepth_ > 0) {
    ++batchDepth_;
    return;
  }
  // Reading first: taking the write lock waits for the first write.
  bool ok = Ensure() == ERROR_SUCCESS && Exec(kBeginRead, ERROR_CANTREAD) == ERROR_SUCCESS;
  batchDepth_ = 1;
  batchBroken_ = !ok;
  batchWriting_ = false;
}

void Database::StartBatchWrites() {
  batchWriting_ = true;
  if (batchBroken_) return;
  // A read transaction cannot safely become a write one once another process has written since
  // its snapshot; so the reads end here and the write transaction starts afresh.
  ForgetTouched();
  if (Exec(kCommit, ERROR_CANTREAD) != ERROR_SUCCESS ||
      Exec(kBegin, ERROR_CANTWRITE) != ERROR_SUCCESS)
    batchBroken_ = true;
}

LSTATUS Database::EndBatch() {
  if (batchDepth_ == 0) return ERROR_INVALID_FUNCTION;
  if (--batchDepth_ > 0) return batchBroken_ ? ERROR_CANTWRITE : ERROR_SUCCESS;
  EndScans();
  LSTATUS result = batchBroken_ ? ERROR_CANTWRITE : Exec(kCommit, ERROR_CANTWRITE);
  if (db_ && !sqlite3_get_autocommit(db_)) Exec(kRollback, ERROR_CANTWRITE);
  batchBroken_ = false;
  batchWriting_ = false;
  return result;
}

// The lock and the database object are never destroyed, so that a module's static destructor
// that still saves to the registry finds them; the connection itself is closed at exit (the
// journal written back into the file), and calls after that fail.
std::recursive_mutex& RegistryMutex() {
  static zel::NoDestructor<std::recursive_mutex> mutex;
  return *mutex;
}

Database& TheDatabase() {
  static zel::NoDestructor<Database> database;
  struct CloseAtExit {
    ~CloseAtExit() {
      std::lock_guard<std::recursive_mutex> lock(RegistryMutex());
      TheDatabase().CloseForExit();
    }
  };
  static CloseAtExit closer;
  return *database;
}

}  // namespace zel::registry
