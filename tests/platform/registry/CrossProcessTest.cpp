// The registry shared by processes: a second process (this test program again, in a child mode)
// runs registry commands that the test sends it, one per line, fields separated by tabs.
#include <gtest/gtest.h>
#include <shlwapi.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <windows.h>
#include <zel/registry.h>
#include <zel/text.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempRegistry.h"
#include "support/Text.h"

namespace {

using zel::test::ScopedEnv;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

void Reply(const std::string& text) {
  std::string line = text + "\n";
  (void)!write(1, line.data(), line.size());
}

std::string Status(LSTATUS r) { return r == ERROR_SUCCESS ? "ok" : "error " + std::to_string(r); }

// Commands (replies in brackets):
//   set KEY NAME VALUE   writes a REG_SZ value under HKCU\KEY [ok | error N]
//   get KEY NAME         [value TEXT | missing]
//   keys KEY             [keys NAME...]
//   begin / end          opens / ends a batch [ok | error N]
//   flood KEY            writes values "0", "1", ... forever, answering each number once written
//   setdie KEY NAME VALUE  writes, then kills itself at once with SIGKILL
//   fill KEY PREFIX N    writes N values PREFIX0... [ok | error N]
int RunChild() {
  std::string pending;
  char chunk[4096];
  for (;;) {
    size_t nl;
    while ((nl = pending.find('\n')) == std::string::npos) {
      ssize_t n = read(0, chunk, sizeof chunk);
      if (n <= 0) return 0;
      pending.append(chunk, static_cast<size_t>(n));
    }
    std::vector<std::string> f = Fields(pending.substr(0, nl));
    pending.erase(0, nl + 1);
    const std::string& op = f[0];
    zel::OleString key = f.size() > 1 ? Widen(f[1]) : ZT("");
    if (op == "set" || op == "setdie") {
      LSTATUS r = WriteString(CreateKey(key), Widen(f[2]), Widen(f[3]));
      if (op == "setdie") raise(SIGKILL);
      Reply(Status(r));
    } else if (op == "get") {
      auto value = ReadString(OpenKey(key), Widen(f[2]));
      Reply(value ? "value\t" + Narrow(*value) : "missing");
    } else if (op == "keys") {
      std::string line = "keys";
      for (const zel::OleString& name : SubkeyNames(OpenKey(key))) line += "\t" + Narrow(name);
      Reply(line);
    } else if (op == "begin") {
      ZelRegistryBeginBatch();
      Reply("ok");
    } else if (op == "end") {
      Reply(Status(ZelRegistryEndBatch()));
    } else if (op == "flood") {
      CRegKey k = CreateKey(key);
      for (int i = 0;; ++i) {
        zel::OleString n = Widen(std::to_string(i));
        if (WriteString(k, n, n) != ERROR_SUCCESS) return 1;
        Reply(std::to_string(i));
      }
    } else if (op == "fill") {
      CRegKey k = CreateKey(key);
      LSTATUS r = ERROR_SUCCESS;
      for (int i = 0, n = std::atoi(f[3].c_str()); i < n && r == ERROR_SUCCESS; ++i)
        r = WriteString(k, Widen(f[2] + std::to_string(i)), ZT("x"));
      Reply(Status(r));
    } else {
      Reply("unknown");
    }
  }
}

// Runs before the tests: in the child mode the program serves commands and never runs them.
const bool kChildMode = [] {
  if (!std::getenv("ZEL_REGISTRY_CHILD")) return false;
  std::_Exit(RunChild());
}();

class Other {
 public:
  Other() : child_({SelfExe()}, {"ZEL_REGISTRY_CHILD=1"}) {}
  // Sends one command and returns its reply ("" when none came in time).
  std::string Ask(const std::string& command) {
    child_.Write(command + "\n");
    std::string line;
    return child_.ReadLine(&line) ? line : "";
  }
  ChildProcess& process() { return child_; }

 private:
  ChildProcess child_;
};

class CrossProcess : public TempRegistryTest {};

TEST_F(CrossProcess, EachSeesTheOthersWritesAtOnce) {
  Other other;
  ASSERT_EQ(WriteString(CreateKey(ZT("Software\\Shared\\FromTest")), ZT("v"), ZT("one")),
            ERROR_SUCCESS);
  EXPECT_EQ(other.Ask("get\tSoftware\\Shared\\FromTest\tV"), "value\tone");
  EXPECT_EQ(other.Ask("set\tSoftware\\Shared\\FromChild\tw\ttwo"), "ok");
  EXPECT_EQ(ReadString(OpenKey(ZT("Software\\Shared\\FromChild")), ZT("W")), ZT("two"));
  EXPECT_EQ(other.Ask("keys\tSoftware\\Shared"), "keys\tFromChild\tFromTest");
  EXPECT_EQ(SubkeyNames(OpenKey(ZT("Software\\Shared"))),
            (std::vector<zel::OleString>{ZT("FromChild"), ZT("FromTest")}));
  // Changes made while the other side holds an open handle show through it too.
  CRegKey held = OpenKey(ZT("Software\\Shared\\FromChild"));
  EXPECT_EQ(other.Ask("set\tSoftware\\Shared\\FromChild\tw\tthree"), "ok");
  EXPECT_EQ(ReadString(held, ZT("w")), ZT("three"));
  ASSERT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, ZT("Software\\Shared\\FromTest")), ERROR_SUCCESS);
  EXPECT_EQ(other.Ask("keys\tSoftware\\Shared"), "keys\tFromChild");
}

TEST_F(CrossProcess, EveryReturnedWriteSurvivesAKill) {
  {
    Other writer;
    EXPECT_EQ(writer.Ask("setdie\tSoftware\\Crash\tlast words\tsaid"), "");
    auto status = writer.process().Wait();
    ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  }
  EXPECT_EQ(ReadString(OpenKey(ZT("Software\\Crash")), ZT("last words")), ZT("said"));

  // Killed from outside at some point of a stream of writes: each one it reported is there.
  Other writer;
  writer.process().Write("flood\tSoftware\\Flood\n");
  std::string line;
  int reported = -1;
  while (reported < 200 && writer.process().ReadLine(&line)) reported = std::stoi(line);
  writer.process().Kill();
  ASSERT_TRUE(writer.process().Wait());
  ASSERT_EQ(reported, 200);
  CRegKey flood = OpenKey(ZT("Software\\Flood"));
  for (int i = 0; i <= reported; ++i) {
    zel::OleString n = Widen(std::to_string(i));
    ASSERT_EQ(ReadString(flood, n), n);
  }
}

TEST_F(CrossProcess, BatchIsInvisibleToOthersUntilItEnds) {
  ASSERT_TRUE(CreateKey(ZT("Software\\Existing")).m_hKey);
  Other other;
  ASSERT_EQ(other.Ask("begin"), "ok");
  ASSERT_EQ(other.Ask("set\tSoftware\\Batch\\A\trating\t1"), "ok");
  ASSERT_EQ(other.Ask("set\tSoftware\\Batch\\B\trating\t2"), "ok");
  // Reading is not held up by the open batch, nor is opening a key through a create.
  EXPECT_FALSE(OpenKey(ZT("Software\\Batch")).m_hKey);
  EXPECT_EQ(SubkeyNames(OpenKey(ZT("Software"))), std::vector<zel::OleString>{ZT("Existing")});
  CRegKey existing;
  DWORD disposition = 0;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, ZT("software\\existing"), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, Put(existing), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  ASSERT_EQ(other.Ask("end"), "ok");
  EXPECT_EQ(SubkeyNames(OpenKey(ZT("Software\\Batch"))),
            (std::vector<zel::OleString>{ZT("A"), ZT("B")}));
  EXPECT_EQ(ReadString(OpenKey(ZT("Software\\Batch\\B")), ZT("rating")), ZT("2"));
}

TEST_F(CrossProcess, BatchOfAKilledProcessLeavesNothing) {
  Other other;
  ASSERT_EQ(other.Ask("begin"), "ok");
  ASSERT_EQ(other.Ask("fill\tSoftware\\Doomed\tv\t100"), "ok");
  other.process().Kill();
  ASSERT_TRUE(other.process().Wait());
  EXPECT_FALSE(OpenKey(ZT("Software\\Doomed")).m_hKey);
  // The database is usable at once.
  EXPECT_EQ(WriteString(CreateKey(ZT("Software\\After")), ZT("v"), ZT("1")), ERROR_SUCCESS);
}

TEST_F(CrossProcess, WritersOfTwoProcessesWaitForEachOther) {
  Other other;
  other.process().Write("fill\tSoftware\\Both\tchild\t300\n");
  CRegKey key = CreateKey(ZT("Software\\Both"));
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(WriteString(key, ZT("test") + Widen(std::to_string(i)), ZT("x")), ERROR_SUCCESS);
  std::string line;
  ASSERT_TRUE(other.process().ReadLine(&line, std::chrono::seconds(60)));
  EXPECT_EQ(line, "ok");
  EXPECT_EQ(ValueNames(key).size(), 600u);
}

// While another process holds the write lock, one call waits out the busy time and a whole
// batch waits it out once, not once per write.
TEST_F(CrossProcess, ABatchSharesOneBusyBudget) {
  ScopedEnv budget("ZEL_REGISTRY_BUSY_TIMEOUT_MS", "400");
  Other other;
  ASSERT_EQ(other.Ask("set\tSoftware\\Held\tx\t1"), "ok");
  ASSERT_EQ(other.Ask("begin"), "ok");
  ASSERT_EQ(other.Ask("set\tSoftware\\Held\tx\t2"), "ok") << "the other process has the lock";
  CRegKey key = CreateKey(ZT("Software\\Held"));
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  EXPECT_EQ(WriteString(key, ZT("single"), ZT("x")), ERROR_CANTWRITE);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(350));

  start = Clock::now();
  ZelRegistryBeginBatch();
  for (int i = 0; i < 10; ++i) WriteString(key, ZT("v") + Widen(std::to_string(i)), ZT("x"));
  EXPECT_NE(ZelRegistryEndBatch(), ERROR_SUCCESS);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500)) << "one budget, not ten";

  ASSERT_EQ(other.Ask("end"), "ok");
  EXPECT_EQ(WriteString(key, ZT("single"), ZT("x")), ERROR_SUCCESS);
  EXPECT_EQ(ReadString(key, ZT("x")), ZT("2"));
}

}  // namespace
