// Other processes for tests: start a program with pipes to its input and output, read its output
// line by line with a deadline, wait for it or kill it.
//
//   ChildProcess child({SelfExe()}, {"MY_CHILD_MODE=1"});
//   child.Write("ping\n");
//   std::string line;
//   ASSERT_TRUE(child.ReadLine(&line));        // waits up to 10 s
//   child.Kill();                              // SIGKILL
//   auto status = child.Wait();                // waitpid status, or nullopt at the deadline
//
// or, for a program that reads its input and ends: Run({path, args...}, input).
// The child inherits the environment (plus the given NAME=value entries) and the test's stderr.
// A child still running when its ChildProcess ends is killed and reaped.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The path of the running executable, to start it again in a child mode.
std::string SelfExe();

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Writes to the child's input; false when the child no longer reads it.
  bool Write(std::string_view text);
  void CloseInput();
  // The next line of the child's output, without its newline. False at the end of the output or
  // when no full line came before the deadline.
  bool ReadLine(std::string* line,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  void Kill(int signal = 9);
  // The waitpid status once the child has ended, or nullopt at the deadline.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::optional<int> status_;
  std::string buffer_;
};

struct RunResult {
  int exitCode = -1;  // -1 when the program did not exit normally
  int signal = 0;     // the signal that ended it, if one did
  bool timedOut = false;
  double cpuSeconds = 0;  // user and system time of the program (not of its own children)
  long maxRssKb = 0;      // its peak resident memory
  std::string out;
  std::string err;
};

// Runs a program to its end with the given input, collecting stdout and stderr.
RunResult Run(const std::vector<std::string>& argv, std::string_view input = {},
              const std::vector<std::string>& env = {},
              std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
