// Named mutexes as markers between processes of one user.
//
// Every process that holds a handle to a named mutex keeps a shared flock on the name's file.
// A creator learns whether anyone else holds it by trying for an exclusive lock first; the test
// and the step down to a shared lock happen under an exclusive lock on the folder's ".guard" file,
// so that two creators can never both find the mutex new.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zel/utf.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ModuleInternal.h"

namespace {

struct Named {
  Fd file;  // holds the shared lock
  LONG handles = 0;
};

struct MutexHandle {
  std::string name;  // file name; empty for an unnamed mutex
};

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, Named>& NamedMutexes() {
  static std::map<std::string, Named> named;
  return named;
}
std::map<const void*, std::unique_ptr<MutexHandle>>& Handles() {
  static std::map<const void*, std::unique_ptr<MutexHandle>> handles;
  return handles;
}

// The user's private folder, opened; refused unless it is a real folder of ours closed to others.
Fd OpenPrivateFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path =
      std::string(runtime && *runtime ? runtime : "/tmp") + "/zel-" + std::to_string(::geteuid());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Fd();
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!dir || ::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    std::fprintf(stderr, "CreateMutexW: %s is not a private folder of this user\n", path.c_str());
    return Fd();
  }
  return dir;
}

// The name's file: Windows' session prefixes dropped, every byte outside a safe set written as
// "%XX", so that no name can reach outside the folder.
std::string FileNameFor(const std::string& utf8) {
  std::string name = utf8;
  for (const char* prefix : {"Local\\", "Global\\"}) {
    if (name.rfind(prefix, 0) == 0) {
      name.erase(0, std::char_traits<char>::length(prefix));
      break;
    }
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '-' || c == '.';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + ".mutex";
}

// Opens the name's file and takes the shared lock. Sets *existed when another process held it.
Fd Acquire(const std::string& fileName, bool* existed) {
  Fd dir = OpenPrivateFolder();
  if (!dir) return Fd();
  const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  Fd guard(::openat(dir.get(), ".guard", flags, 0600));
  if (!guard) return Fd();
  int locked;
  do {
    locked = ::flock(guard.get(), LOCK_EX);  // held only for the few calls below
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return Fd();
  Fd file(::openat(dir.get(), fileName.c_str(), flags, 0600));
  if (!file) return Fd();
  if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
    *existed = false;
  } else if (errno == EWOULDBLOCK) {
    *existed = true;
  } else {
    return Fd();
  }
  if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0) return Fd();
  return file;  // the guard's lock goes with its descriptor
}

HANDLE NewHandle(std::string name) {
  auto h = std::make_unique<MutexHandle>();
  h->name = std::move(name);
  const void* key = h.get();
  Handles().emplace(key, std::move(h));
  return const_cast<void*>(key);
}

}  // namespace

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) {
  std::lock_guard<std::mutex> lock(TableLock());
  if (!lpName || !*lpName) {
    SetLastError(ERROR_SUCCESS);
    return NewHandle(std::string());
  }
  if (lstrlenW(lpName) > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  std::string utf8 = zel::Utf8(lpName);
  std::string fileName = FileNameFor(utf8);
  if (fileName.size() > 250) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  Named& named = NamedMutexes()[fileName];
  bool existed = named.handles > 0;
  if (!existed) {
    named.file = Acquire(fileName, &existed);
    if (!named.file) {
      NamedMutexes().erase(fileName);
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  ++named.handles;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return NewHandle(fileName);
}

BOOL CloseHandle(HANDLE hObject) {
  std::lock_guard<std::mutex> lock(TableLock());
  auto it = Handles().find(hObject);
  if (it == Handles().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::string name = std::move(it->second->name);
  Handles().erase(it);
  if (!name.empty()) {
    auto named = NamedMutexes().find(name);
    if (named != NamedMutexes().end() && --named->second.handles == 0) {
      NamedMutexes().erase(named);  // closing the file drops the shared lock
    }
  }
  return TRUE;
}
