/*
 * Checks when a named mutex counts as new or existing, within one process, between processes and
 * in the folder that backs the names. This program is its own helper: with ZEL_TEST_MUTEX_CHILD
 * set, a static initialiser plays the helper and exits, so no test runs in the child. Holder
 * starts such a child and talks to it through its stdin and stdout. Create pairs each handle with
 * the last error, since a valid handle alone doesn't tell new from existing.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/Process.h"
#include "support/ScratchFolder.h"
#include "support/Text.h"

namespace {

// Started again as a helper, this test program creates the mutex named by ZEL_TEST_MUTEX_CHILD,
// reports "new", "exists" or "failed" on stdout, and holds it until stdin closes.
const bool helperRan = [] {
  const char* name = getenv("ZEL_TEST_MUTEX_CHILD");
  // An ordinary test run has no such variable and carries on to the tests.
  if (!name) return false;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, Widen(name).c_str());
  const char* report = !mutex                                   ? "failed\n"
                       : GetLastError() == ERROR_ALREADY_EXISTS ? "exists\n"
                                                                : "new\n";
  // Written straight to the descriptor, since buffered output could stay unsent while the helper
  // waits below.
  if (write(STDOUT_FILENO, report, strlen(report)) < 0) _exit(1);
  char c;
  // Blocks until the parent closes its end, when read returns 0; bytes that arrive are ignored.
  while (read(STDIN_FILENO, &c, 1) > 0) {
  }
  // Leaves at once, before the test runner could start in the helper.
  _exit(0);
}();

// A helper process holding the named mutex; Report() is what it found.
class Holder {
 public:
  explicit Holder(const std::string& name)
      : child_({SelfExe()}, {"ZEL_TEST_MUTEX_CHILD=" + name}) {}

  std::string Report() {
    std::string line;
    // Once the line is here, the helper has made its attempt, so tests call this before acting on
    // the name themselves. No line gives an empty string, which matches none of the reports.
    return child_.ReadLine(&line) ? line : "";
  }
  // Lets the helper exit normally, closing its handle.
  void Release() {
    child_.CloseInput();
    // The wait keeps the caller's next Create from racing with a helper that is still exiting.
    EXPECT_TRUE(child_.Wait());
  }
  // Ends the helper without giving it a chance to close anything.
  void Kill() {
    child_.Kill();
    EXPECT_TRUE(child_.Wait());
  }

 private:
  ChildProcess child_;
};

// A name no other test run uses.
std::string FreshName() {
  static std::atomic<int> counter{0};
  // The process id separates runs at the same time, the counter the calls within one: process 4711
  // gets ZELTest-4711-0, then ZELTest-4711-1.
  return "ZELTest-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

HANDLE Create(const std::string& name, DWORD* error) {
  SetLastError(ERROR_ALREADY_EXISTS);  // must not survive a creation that finds the mutex new
  HANDLE h = CreateMutexW(nullptr, FALSE, Widen(name).c_str());
  *error = GetLastError();
  return h;
}

TEST(MutexTest, SameProcess) {
  std::string name = FreshName();
  DWORD error;
  HANDLE first = Create(name, &error);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE second = Create(name, &error);
  ASSERT_NE(second, nullptr);
  // Each creation yields a handle of its own to the same mutex, which lasts until the last of them
  // is closed.
  EXPECT_NE(second, first);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The "Local\" prefix makes no difference: it leads to the same mutex as the bare name.
  HANDLE local = Create("Local\\" + name, &error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE other = Create(name + "x", &error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));

  EXPECT_TRUE(CloseHandle(first));
  HANDLE third = Create(name, &error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));  // second and local still open
  for (HANDLE h : {second, local, third, other}) EXPECT_TRUE(CloseHandle(h));
  // With second, local and third closed as well, nothing holds the name and it is new again.
  HANDLE fresh = Create(name, &error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(CloseHandle(fresh));

  SetLastError(0);
  EXPECT_FALSE(CloseHandle(first));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(MutexTest, UnnamedAndOverlongNames) {
  DWORD error;
  // An empty name means unnamed, as null does, so the two mutexes are unrelated.
  HANDLE a = Create("", &error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE b = CreateMutexW(nullptr, TRUE, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(b));
  EXPECT_EQ(Create(std::string(MAX_PATH + 1, 'n'), &error), nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST(MutexTest, OtherProcesses) {
  std::string name = FreshName();
  DWORD error;
  HANDLE mine = Create(name, &error);
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
  {
    // The scope ends this helper before the name is expected to be new below.
    Holder helper(name);
    EXPECT_EQ(helper.Report(), "exists");
  }
  EXPECT_TRUE(CloseHandle(mine));

  Holder first(name);
  // Reading this report before starting the second helper fixes which of them comes first.
  EXPECT_EQ(first.Report(), "new");
  Holder second(name);
  EXPECT_EQ(second.Report(), "exists");
  mine = Create(name, &error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(CloseHandle(mine));

  // Holders that exit, even killed, hold it no more.
  first.Kill();
  second.Release();
  mine = Create(name, &error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(CloseHandle(mine));
}

class MutexFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_RUNTIME_DIR");
    if (old) saved_ = old;
    // Remembers whether the variable was set at all, so that an unset one isn't restored as an
    // empty one.
    hadOld_ = old != nullptr;
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) {
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }

  ScratchFolder runtime_;
  // The folder expected under the runtime directory, for example zel-1000 for user id 1000. It
  // uses runtime_, which must stay declared before it.
  std::string folder_ = runtime_ / ("zel-" + std::to_string(geteuid()));
  std::string saved_;
  bool hadOld_ = false;
};

TEST_F(MutexFolderTest, NamesStayInsideThePrivateFolder) {
  DWORD error;
  // A name with "..", slashes and a backslash: as a path it would climb out of the folder, but it
  // must end up as one plain entry.
  HANDLE h = Create("../" + FreshName() + "/\\..", &error);
  ASSERT_NE(h, nullptr);
  struct stat st;
  // lstat doesn't follow links, so a symbolic link to a folder would not pass as one.
  ASSERT_EQ(lstat(folder_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  size_t inside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename().string().find('/'), std::string::npos);
    ++inside;
  }
  EXPECT_EQ(inside, 2u);  // the guard and the mutex
  size_t beside = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(runtime_.path())) {
    ++beside;
  }
  EXPECT_EQ(beside, 1u);  // the private folder alone
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(MutexFolderTest, FolderOpenToOthersIsRefused) {
  ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
  // mkdir's mode is reduced by the umask; chmod makes sure that group and others really have
  // access.
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  DWORD error;
  EXPECT_EQ(Create(FreshName(), &error), nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));

  ASSERT_EQ(rmdir(folder_.c_str()), 0);
  std::string elsewhere = runtime_ / "elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  // The target by itself is private with mode 0700, so the refusal must come from the link.
  ASSERT_EQ(symlink(elsewhere.c_str(), folder_.c_str()), 0);
  EXPECT_EQ(Create(FreshName(), &error), nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
