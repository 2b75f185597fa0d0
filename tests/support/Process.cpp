/*
 * Runs other programs through posix_spawn with pipes on their standard streams, and reaps them
 * against deadlines. ChildProcess keeps a conversation open: writes go straight to the pipe,
 * output collects in a buffer from which lines are cut, and the exit status is stored once so that
 * the pid is not signalled after reaping. Run instead handles a whole program in one poll loop
 * that feeds input and drains both outputs, then waits and gathers resource usage. A program that
 * cannot be started raises an exception, while time-outs are reported in the results.
 */
#include "support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll would take that as no time limit.
int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The environment of this process with entries of extra ("NAME=value") replacing or added.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& x : extra) {
      size_t eq = x.find('=');
      // The "=" is part of the comparison: "PATH=/x" replaces "PATH=/usr/bin" but leaves
      // "PATHEXT=a" alone. Entries of extra must therefore contain one.
      if (entry.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1)) replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers lead into strings, which must outlive the spawn call and not change before it. The
// null ends the list as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Owns both ends and closes what is left, also when Spawn throws. Take hands one end over to the
// caller, who must then close it.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  int Take(int end) { return std::exchange(fd[end], -1); }
};

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in,
            int out, int err) {
  // A child that stops reading must give a failed write, not end the test program.
  signal(SIGPIPE, SIG_IGN);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  // With err at -1 the child keeps the stderr of the test. The copies on 0, 1 and 2 survive exec,
  // while the original pipe ends are close-on-exec.
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = Environment(env);
  std::vector<char*> argp = Pointers(args);
  std::vector<char*> envp = Pointers(environment);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno. It does not search PATH, so
  // args[0] must be a path.
  int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  return pid;
}

// Waits for a child with a deadline: on its pidfd where the kernel has them.
std::optional<int> WaitFor(pid_t pid, Clock::time_point deadline, rusage* usage = nullptr) {
  int status = 0;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    // wait4 also fills in the resource usage of this one child. It runs before the deadline check,
    // so a child that has already ended is reaped even with no time left.
    pid_t r = wait4(pid, &status, WNOHANG, usage);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) break;
    int left = MillisLeft(deadline);
    if (left == 0) {
      if (pidfd >= 0) close(pidfd);
      return std::nullopt;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, left);
    } else {
      poll(nullptr, 0, left < 5 ? left : 5);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return status;
}

}  // namespace

std::string SelfExe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env) {
  Pipe in, out;
  // Only the parent's ends are taken. The child's ends close here when the Pipe objects go,
  // without which ReadLine would never see the end of the output.
  pid_ = Spawn(argv, env, in.fd[0], out.fd[1], -1);
  in_ = in.Take(1);
  out_ = out.Take(0);
}

ChildProcess::~ChildProcess() {
  CloseInput();
  if (out_ >= 0) close(out_);
  // Without a stored status the child has not been reaped, so its pid is still its own and can be
  // killed and waited for.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Repeats after partial writes and blocks while the pipe is full. After CloseInput any non-empty
// text gives false.
bool ChildProcess::Write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = in_ >= 0 ? write(in_, text.data(), text.size()) : -1;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void ChildProcess::CloseInput() {
  if (in_ >= 0) close(std::exchange(in_, -1));
}

bool ChildProcess::ReadLine(std::string* line, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      *line = buffer_.substr(0, nl);
      // The rest stays for the next call: "a\nb" yields "a" and keeps "b", which is returned only
      // once its newline arrives.
      buffer_.erase(0, nl + 1);
      return true;
    }
    pollfd p{out_, POLLIN, 0};
    int ready = poll(&p, 1, MillisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void ChildProcess::Kill(int signal) {
  // After reaping, the system may give the pid to another process, so no signal is sent then.
  if (pid_ > 0 && !status_) kill(pid_, signal);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  // A time-out stores nothing, so Wait can be called again; a stored status is returned without
  // waiting.
  if (!status_) status_ = WaitFor(pid_, Clock::now() + timeout);
  return status_;
}

RunResult Run(const std::vector<std::string>& argv, std::string_view input,
              const std::vector<std::string>& env, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  Pipe in, out, err;
  pid_t pid = Spawn(argv, env, in.fd[0], out.fd[1], err.fd[1]);
  close(in.Take(0));
  close(out.Take(1));
  close(err.Take(1));
  int inFd = in.Take(1), outFd = out.Take(0), errFd = err.Take(0);
  // poll only promises room for some bytes. A blocking write of a long input could hang while the
  // child itself waits for its output to be drained.
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  RunResult result;
  std::string* sinks[2] = {&result.out, &result.err};
  int fds[2] = {outFd, errFd};
  // With no input the pipe is closed at once, so a child that reads to the end is not kept
  // waiting.
  if (input.empty()) close(std::exchange(inFd, -1));
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {inFd, POLLOUT, 0}};
    int ready = poll(p, 3, MillisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up counts as readable too: remaining output must be read, and read returning 0 is
      // what closes this end.
      if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[4096];
      ssize_t n = read(fds[i], chunk, sizeof chunk);
      if (n > 0)
        sinks[i]->append(chunk, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        close(std::exchange(fds[i], -1));
    }
    if (inFd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(inFd, input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<size_t>(n));
      // The child no longer reads, which is no failure of the run: the remaining input is dropped
      // and the pipe closed.
      if (n < 0 && errno != EAGAIN && errno != EINTR) input = {};
      if (input.empty()) close(std::exchange(inFd, -1));
    }
  }
  for (int fd : {inFd, fds[0], fds[1]})
    if (fd >= 0) close(fd);
  rusage usage{};
  // After a kill the deadline has passed, so reaping gets a fresh time span. Otherwise the rest of
  // the original one applies, for a program that closed its outputs but still runs.
  std::optional<int> status =
      WaitFor(pid, result.timedOut ? Clock::now() + timeout : deadline, &usage);
  if (!status) {
    kill(pid, SIGKILL);
    status = WaitFor(pid, Clock::now() + timeout, &usage);
    result.timedOut = true;
  }
  // Seconds and microseconds are summed apart: 1.25 s user and 0.5 s system time give 1 + 750000 /
  // 1e6 = 1.75.
  result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.maxRssKb = usage.ru_maxrss;
  if (status && WIFEXITED(*status)) result.exitCode = WEXITSTATUS(*status);
  if (status && WIFSIGNALED(*status)) result.signal = WTERMSIG(*status);
  return result;
}
