/*
 * Points ZEL_REGISTRY at a database in a fresh folder for the lifetime of one object, and lets
 * another hold a SQLite write lock on a database.
 */
#include "support/TempRegistry.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <winreg.h>
#include <zel/registry.h>
#include <zel/text.h>

#include <filesystem>
#include <system_error>
#include <utility>

TempRegistry::TempRegistry() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zel-registry-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  folder_ = pattern;
  path_ = folder_ + "/registry.db";
  if (const char* old = getenv("ZEL_REGISTRY")) previous_ = old;
  setenv("ZEL_REGISTRY", path_.c_str(), 1);
}

TempRegistry::~TempRegistry() {
  // Comes first, while the variable still names this database and its folder still exists.
  ZelRegistryClose();
  if (previous_)
    setenv("ZEL_REGISTRY", previous_->c_str(), 1);
  else
    unsetenv("ZEL_REGISTRY");
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

RegistryWriteLock::RegistryWriteLock(const std::string& databasePath) {
  EXPECT_EQ(sqlite3_open(databasePath.c_str(), &db_), SQLITE_OK);
  // Takes the write lock at once, without changing any data; ROLLBACK in the destructor gives it
  // up.
  EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
}

RegistryWriteLock::~RegistryWriteLock() {
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}
