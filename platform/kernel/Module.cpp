// Modules over dlopen. A handle is the address of this file's record of the module; every call
// checks it against the table before use, so a stale or made-up handle fails cleanly.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <zel/ascii.h>
#include <zel/text.h>
#include <zel/utf.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "ModuleInternal.h"

namespace {

// Implements the Windows module calls on top of dlopen, with one reference-counted record per
// module. A module enters the table either through LoadLibraryW, which may later unload it, or
// through Adopt, which pins an object that was already in the process; files opened as data have a
// separate table and run no code. Lookups, reference changes and DllMain calls happen under one
// recursive lock. Each handle passed in is first resolved by Find, and a record dies in Unload
// together with its dlopen reference or its data image.
typedef BOOL (*DllMainProc)(HINSTANCE, DWORD, LPVOID);

struct Module {
  link_map* map = nullptr;
  void* dl = nullptr;   // our one dlopen reference
  std::string path;     // absolute, UTF-8
  LONG refs = 0;        // LoadLibraryW and counting GetModuleHandleExW references
  bool pinned = false;  // found by a lookup rather than loaded here: never unloaded
  // Set once DllMain has been called for process attach, so that further loads do not repeat it
  // and Unload knows a detach is due.
  bool attached = false;
  // Remembers that the symbol was searched for, so that a module without resources is not searched
  // again.
  bool resourcesLooked = false;
  const ZEL_RESOURCE_DIRECTORY* resources = nullptr;
  // A file read as data (LoadLibraryExW): no dlopen handle, no link map, no code.
  std::unique_ptr<ZelDataImage> data;
};

// Windows' loader lock: held across dlopen, DllMain and dlclose, and by every lookup. Recursive,
// because DllMain and static constructors of a module call back in here.
std::recursive_mutex& LoaderLock() {
  static std::recursive_mutex lock;
  return lock;
}

struct Table {
  std::map<link_map*, std::unique_ptr<Module>> byMap;
  // Objects whose last reference FreeLibrary returned; glibc may keep some mapped, but for the
  // caller they are gone.
  std::set<link_map*> released;
  // Files read as data, by their records.
  std::map<Module*, std::unique_ptr<Module>> dataFiles;
};
Table& Modules() {
  static Table table;
  return table;
}

HMODULE HandleOf(Module* m) { return reinterpret_cast<HMODULE>(m); }

// Compares the handle's value with known records and never dereferences it. The first table is
// keyed by link map and has to be walked; null matches nothing.
Module* Find(HMODULE h) {
  for (auto& [map, m] : Modules().byMap) {
    if (HandleOf(m.get()) == h) return m.get();
  }
  auto data = Modules().dataFiles.find(reinterpret_cast<Module*>(h));
  return data != Modules().dataFiles.end() ? data->second.get() : nullptr;
}

link_map* MapOf(void* dl) {
  link_map* map = nullptr;
  return dl && dlinfo(dl, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

std::string ExecutablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

link_map* MainMap() {
  // This handle is never closed, so the main link map stays valid as the head of the list that
  // GetModuleHandleW walks.
  static link_map* map = MapOf(dlopen(nullptr, RTLD_LAZY));
  return map;
}

std::string AbsolutePath(const std::string& name) {
  std::filesystem::path p(name);
  std::error_code ec;
  if (p.is_relative()) p = std::filesystem::current_path(ec) / p;
  return p.lexically_normal().string();
}

// A symbol defined by the module itself, not by one of its dependencies.
void* OwnSymbol(const Module& m, const char* name) {
  if (!m.dl) return nullptr;  // a data file has no symbols to call
  void* sym = dlsym(m.dl, name);
  // dlsym also searches the dependencies of the handle. Without the owner check below, a module
  // lacking its own DllMain could get that of a library it links to.
  if (!sym) return nullptr;
  Dl_info info;
  link_map* owner = nullptr;
  if (!dladdr1(sym, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP)) return nullptr;
  return owner == m.map ? sym : nullptr;
}

// The record of an object already in the process (startup library, executable, or one of ours).
Module* Adopt(link_map* map) {
  Table& t = Modules();
  // A released object may still be on the loader's list, and adopting it would bring back a module
  // the caller has freed.
  if (!map || t.released.count(map)) return nullptr;
  auto it = t.byMap.find(map);
  if (it != t.byMap.end()) return it->second.get();
  auto m = std::make_unique<Module>();
  m->map = map;
  if (map == MainMap()) {
    m->dl = dlopen(nullptr, RTLD_LAZY);
    m->path = ExecutablePath();
  } else {
    // RTLD_NOLOAD takes a reference to what is already mapped and loads nothing if the object is
    // gone.
    m->dl = dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD);
    m->path = AbsolutePath(map->l_name);
  }
  if (!m->dl) return nullptr;
  // The object was not brought in by a load recorded here, so balancing references must not unload
  // it.
  m->pinned = true;
  Module* raw = m.get();
  t.byMap.emplace(map, std::move(m));
  return raw;
}

// The caller holds the lock and must not touch m afterwards, since its record may be destroyed
// here.
void Unload(Module* m) {
  Table& t = Modules();
  if (m->data) {
    t.dataFiles.erase(m);
    return;
  }
  // The detach call comes first, while the record and the code are both still present.
  if (m->attached) {
    if (auto entry = reinterpret_cast<DllMainProc>(OwnSymbol(*m, "DllMain"))) {
      entry(HandleOf(m), DLL_PROCESS_DETACH, nullptr);
    }
    m->attached = false;
  }
  if (m->pinned) return;
  // The handle is copied out because erasing the record destroys it. The table is updated before
  // dlclose, so destructors that call back in no longer find the module.
  void* dl = m->dl;
  t.released.insert(m->map);
  t.byMap.erase(m->map);
  dlclose(dl);
}

// Windows appends its library extension to a file name without one; a trailing "." means none.
std::string WithDefaultExtension(std::string path) {
  // Only the file name is searched for a dot: "v1.2/foo" becomes "v1.2/foo.so", "foo.bar" stays as
  // it is, and "foo." becomes "foo".
  size_t slash = path.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (!path.empty() && path.back() == '.') {
    path.pop_back();
  } else if (path.find('.', start) == std::string::npos) {
    path += ".so";
  }
  return path;
}

std::string FileName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Gives the path in UTF-8 with forward slashes. Null and ill-formed UTF-16 both give an empty
// string, which the load functions report as an invalid parameter.
std::string ZelNativePath(LPCWSTR path) {
  if (!path) return std::string();
  int n =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the terminator
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Null means the executable. The table lies in the module's own memory or in its data image, so
// the pointer is good only while the module stays loaded.
const ZEL_RESOURCE_DIRECTORY* ZelModuleResourceDirectory(HMODULE module) {
  std::lock_guard<std::recursive_mutex> lock(LoaderLock());
  Module* m = module ? Find(module) : Adopt(MainMap());
  if (!m) return nullptr;
  // A data file's table was found when the file was laid out, and there is no dlopen handle to
  // ask.
  if (m->data) return m->resources;
  if (!m->resourcesLooked) {
    auto dir = static_cast<const ZEL_RESOURCE_DIRECTORY*>(OwnSymbol(*m, ZEL_RESOURCE_SYMBOL));
    m->resources = dir && dir->layout == ZEL_RESOURCE_LAYOUT ? dir : nullptr;
    m->resourcesLooked = true;
  }
  return m->resources;
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  std::string path = ZelNativePath(lpLibFileName);
  if (path.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  path = WithDefaultExtension(path);
  std::lock_guard<std::recursive_mutex> lock(LoaderLock());
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    // A module that is not there is told by the error alone; why one that is there does not
    // load (a missing symbol, another machine's file) is known only here.
    const std::string_view why = dlerror();
    if (!why.ends_with(std::strerror(ENOENT)))
      std::fprintf(stderr, "LoadLibraryW: %.*s\n", static_cast<int>(why.size()), why.data());
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  link_map* map = MapOf(dl);
  Table& t = Modules();
  t.released.erase(map);
  Module* m;
  auto it = t.byMap.find(map);
  if (it != t.byMap.end()) {
    m = it->second.get();
    dlclose(dl);  // the record holds its own reference already
  } else {
    auto fresh = std::make_unique<Module>();
    fresh->map = map;
    fresh->dl = dl;
    fresh->path = AbsolutePath(map->l_name);
    m = fresh.get();
    t.byMap.emplace(map, std::move(fresh));
  }
  ++m->refs;
  if (!m->attached) {
    if (auto entry = reinterpret_cast<DllMainProc>(OwnSymbol(*m, "DllMain"))) {
      m->attached = true;
      if (!entry(HandleOf(m), DLL_PROCESS_ATTACH, nullptr)) {
        --m->refs;
        if (m->refs == 0) Unload(m);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
      }
    }
  }
  return HandleOf(m);
}

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  constexpr DWORD kAsData = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE |
                            LOAD_LIBRARY_AS_IMAGE_RESOURCE;
  if (hFile) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Without a data flag this is an ordinary load, and other flags have no effect.
  if (!(dwFlags & kAsData)) return LoadLibraryW(lpLibFileName);
  std::string path = ZelNativePath(lpLibFileName);
  if (path.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  path = AbsolutePath(WithDefaultExtension(path));
  {
    // A module already loaded from that file serves its resources as they are.
    std::lock_guard<std::recursive_mutex> lock(LoaderLock());
    if (Module* m = Find(GetModuleHandleW(zel::Utf16(path).c_str()))) {
      ++m->refs;
      return HandleOf(m);
    }
  }
  // Reading and layout run outside the lock, on a record no other thread can see yet. On failure
  // it is simply discarded.
  auto m = std::make_unique<Module>();
  m->path = path;
  m->refs = 1;
  m->data = std::make_unique<ZelDataImage>();
  std::string bytes;
  DWORD error = ZelReadDataFile(path, &bytes);
  if (error == ERROR_SUCCESS && !ZelLayOutDataImage(bytes, m->data.get()))
    error = ERROR_BAD_EXE_FORMAT;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return nullptr;
  }
  m->resources = m->data->resources;
  m->resourcesLooked = true;
  // Only the finished record is published, under the lock. The file's bytes can go, because the
  // image holds its own copy.
  std::lock_guard<std::recursive_mutex> lock(LoaderLock());
  Module* raw = m.get();
  Modules().dataFiles.emplace(raw, std::move(m));
  return HandleOf(raw);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  std::lock_guard<std::recursive_mutex> lock(LoaderLock());
  Module* m = Find(hLibModule);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Only records found by a lookup (pinned) can be without references; they stay loaded.
  if (m->refs > 0 && --m->refs == 0 && !m->pinned) Unload(m);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  std::lock_guard<std::recursive_mutex> lock(LoaderLock());
  Module* m = hModule ? Find(hModule) : Adopt(MainMap());
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Export by ordinal is not supported. The test also catches a null name, which would otherwise
  // reach dlsym.
  if (IS_INTRESOURCE(lpProcName)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* sym = OwnSymbol(*m, lpProcName);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  zel::OleString path;
  {
    std::lock_guard<std::recursive_mutex> lock(LoaderLock());
    Module* m = hModule ? Find(hModule) : Adopt(MainMap());
    if (!m || m->path.empty()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = zel::Utf16(m->path);
  }
  if (path.size() < nSize) {
    path.copy(lpFilename, path.size());
    lpFilename[path.size()] = ZT('\0');
    return static_cast<DWORD>(path.size());
  }
  if (nSize > 0) {
    path.copy(lpFilename, nSize - 1);
    lpFilename[nSize - 1] = ZT('\0');
  }
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return nSize;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  std::lock_guard<std::recursive_mutex> lock(LoaderLock());
  if (!lpModuleName) {
    Module* m = Adopt(MainMap());
    if (!m) SetLastError(ERROR_MOD_NOT_FOUND);
    return m ? HandleOf(m) : nullptr;
  }
  std::string wanted = WithDefaultExtension(ZelNativePath(lpModuleName));
  // A name with a directory is compared as a full path; a bare one matches the file name of the
  // first module on the list that has it, ignoring ASCII case.
  bool byPath = wanted.find('/') != std::string::npos;
  if (byPath) wanted = AbsolutePath(wanted);
  for (link_map* map = MainMap(); map; map = map->l_next) {
    if (Modules().released.count(map)) continue;
    auto known = Modules().byMap.find(map);
    // The executable's path is read from the system when it has no record yet.
    std::string path = known != Modules().byMap.end() ? known->second->path
                       : map == MainMap()             ? ExecutablePath()
                                                      : AbsolutePath(map->l_name);
    if (zel::AsciiEqualsIgnoreCase(byPath ? path : FileName(path), wanted)) {
      if (Module* m = Adopt(map)) return HandleOf(m);
    }
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
  if (!phModule) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phModule = nullptr;
  std::lock_guard<std::recursive_mutex> lock(LoaderLock());
  Module* m = nullptr;
  // With this flag lpModuleName is not text but an address inside the module sought, so it must
  // not be read as a string.
  if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
    Dl_info info;
    link_map* map = nullptr;
    if (dladdr1(lpModuleName, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) {
      m = Adopt(map);
    }
  } else {
    // A failed lookup gives a null handle, which Find turns into a null record, so both ways share
    // the error path below.
    m = Find(GetModuleHandleW(lpModuleName));
  }
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  // Pinning takes no reference: the module stays loaded from now on, whatever FreeLibrary calls
  // follow.
  if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) {
    m->pinned = true;
  } else if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
    ++m->refs;
  }
  *phModule = HandleOf(m);
  return TRUE;
}

BOOL DisableThreadLibraryCalls(HMODULE hLibModule) {
  std::lock_guard<std::recursive_mutex> lock(LoaderLock());
  // Checking the handle is all there is to do: DllMain is called here for process attach and
  // detach and not for threads, so there is nothing to switch off.
  if (!Find(hLibModule)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
