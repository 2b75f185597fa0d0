// Shared by the module, resource, ini-file and mutex code of the kernel piece.
#pragma once
#include <unistd.h>
#include <windows.h>
#include <zelresource.h>

#include <string>

// A path from the caller's UTF-16 text: UTF-8, with each backslash turned into "/". Empty for a
// null or unconvertible text.
std::string ZelNativePath(LPCWSTR path);

// The packed resources of a loaded module (null: the executable), or null when the module is
// unknown or carries none. Valid while the module stays loaded. Sets no last error.
const ZEL_RESOURCE_DIRECTORY* ZelModuleResourceDirectory(HMODULE module);

// A file descriptor closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};
