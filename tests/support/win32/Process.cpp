// Other processes for the Windows test programs: the program's own path and Run (ChildProcess,
// whose callers are stand-in tests, is not here).
#include "support/Process.h"

#include <windows.h>
#include <zel/utf.h>

#include <stdexcept>
#include <thread>

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back.
zel::OleString Quote(const zel::OleString& arg) {
  // An empty argument must still be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(ZT(" \t\n\v\"")) == zel::OleString::npos) return arg;
  zel::OleString out = ZT("\"");
  size_t backslashes = 0;
  for (OLECHAR c : arg) {
    if (c == ZT('\\')) {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there each is doubled and one more escapes the
    // quote, so one backslash and a quote become three and the quote. Before another character
    // they stay as they are.
    out.append(c == ZT('"') ? backslashes * 2 + 1 : backslashes, ZT('\\'));
    backslashes = 0;
    out += c;
  }
  // The closing quote follows these, so they are doubled too; a single one left at the end would
  // escape it.
  out.append(backslashes * 2, ZT('\\'));
  return out + ZT("\"");
}

// This process's environment block with the NAME=value entries of extra replacing or added.
zel::OleString Environment(const std::vector<std::string>& extra) {
  std::vector<zel::OleString> mine;
  for (const std::string& e : extra) mine.push_back(zel::Utf16(e));
  zel::OleString block;
  LPWCH strings = GetEnvironmentStringsW();
  for (const OLECHAR* e = strings; *e; e += lstrlenW(e) + 1) {
    zel::OleStringView entry(e);
    bool replaced = false;
    for (const zel::OleString& x : mine) {
      size_t eq = x.find(ZT('='));
      // The comparison takes in the '=', so that PATH=x replaces Path=... but not PATHEXT=...;
      // Windows ignores case in variable names.
      if (CompareStringOrdinal(entry.data(), static_cast<int>(std::min(entry.size(), eq + 1)),
                               x.data(), static_cast<int>(eq + 1), TRUE) == CSTR_EQUAL)
        replaced = true;
    }
    if (!replaced) block.append(entry).push_back(ZT('\0'));
  }
  FreeEnvironmentStringsW(strings);
  for (const zel::OleString& x : mine) block.append(x).push_back(ZT('\0'));
  // A second null after the last entry's own ends the block.
  block.push_back(ZT('\0'));
  return block;
}

// Close clears the handle, so a pipe end closed early in Run is not closed again by the
// destructor.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() { Close(); }
  void Close() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

void ReadAll(HANDLE from, std::string* into) {
  char chunk[4096];
  DWORD n = 0;
  while (ReadFile(from, chunk, sizeof chunk, &n, nullptr) && n > 0) into->append(chunk, n);
}

}  // namespace

std::string SelfExe() {
  zel::OleString path(32768, ZT('\0'));
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return zel::Utf8(path);
}

// Starts the program with its three standard streams on pipes, serves each pipe from a thread of
// its own while this thread waits for the exit, then joins them before the result is returned.
RunResult Run(const std::vector<std::string>& argv, std::string_view input,
              const std::vector<std::string>& env, std::chrono::milliseconds timeout) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&inRead.h, &inWrite.h, &inherit, 0) ||
      !CreatePipe(&outRead.h, &outWrite.h, &inherit, 0) ||
      !CreatePipe(&errRead.h, &errWrite.h, &inherit, 0))
    throw std::runtime_error("CreatePipe failed");
  // The child must not inherit our ends: with its own copy of the write end of its input, it would
  // never see that input end.
  for (HANDLE ours : {inWrite.h, outRead.h, errRead.h})
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
  zel::OleString commandLine;
  for (const std::string& arg : argv) {
    if (!commandLine.empty()) commandLine += ZT(' ');
    commandLine += Quote(zel::Utf16(arg));
  }
  zel::OleString environment = Environment(env);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead.h;
  startup.hStdOutput = outWrite.h;
  startup.hStdError = errWrite.h;
  PROCESS_INFORMATION process{};
  // The first argument names the program, as no application name is passed. CreateProcessW may
  // write into the command line, hence the mutable buffer.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &process))
    throw std::runtime_error("cannot start " + argv[0]);
  Handle processHandle{process.hProcess}, threadHandle{process.hThread};
  // With our copies of the child's ends closed, ReadAll sees the end of the output once the
  // child's side is closed.
  inRead.Close();
  outWrite.Close();
  errWrite.Close();
  RunResult result;
  // Both outputs are drained at once: a child blocked on a full error pipe would otherwise never
  // finish its output.
  std::thread out(ReadAll, outRead.h, &result.out), err(ReadAll, errRead.h, &result.err);
  std::thread in([&] {
    DWORD n = 0;
    while (!input.empty() &&
           WriteFile(inWrite.h, input.data(), static_cast<DWORD>(input.size()), &n, nullptr))
      input.remove_prefix(n);
    // Closing the pipe is what tells the child that its input is complete, even when there was
    // none.
    inWrite.Close();
  });
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    result.timedOut = true;
    TerminateProcess(process.hProcess, 1);
    // Termination is asynchronous, so the wait makes sure that the process has ended before its
    // times are read.
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  in.join();
  out.join();
  err.join();
  DWORD code = 0;
  if (!result.timedOut && GetExitCodeProcess(process.hProcess, &code))
    result.exitCode = static_cast<int>(code);
  FILETIME created, ended, kernel, user;
  if (GetProcessTimes(process.hProcess, &created, &ended, &kernel, &user)) {
    auto seconds = [](const FILETIME& t) {
      // FILETIME counts units of 100 ns in two 32-bit halves: 25,000,000 units are 2.5 seconds.
      return static_cast<double>((ULONGLONG{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 1e7;
    };
    result.cpuSeconds = seconds(kernel) + seconds(user);
  }
  return result;
}
