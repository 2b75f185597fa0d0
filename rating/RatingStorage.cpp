#include "rating/RatingStorage.h"

#include <atlbase.h>
#include <shlwapi.h>
#include <zel/ascii.h>
#include <zel/registry.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/ModuleGlobals.h"
#include "core/SystemTime.h"

namespace {

constexpr const char16_t* kStorageKey = u"RatingStorage";
constexpr DWORD kMaxRatingBytes = 32768;
constexpr DWORD kDateBytes = 15 * sizeof(char16_t);  // 14 digits and the terminator
constexpr size_t kMaxKeyName = 255;

std::unique_ptr<CRatingStorage> storage;  // guarded by moduleLock

// Commits the registry writes of a scope together.
class RegistryBatch {
 public:
  RegistryBatch() { ZelRegistryBeginBatch(); }
  ~RegistryBatch() {
    if (open) ZelRegistryEndBatch();
  }
  bool Commit() {
    open = false;
    return ZelRegistryEndBatch() == ERROR_SUCCESS;
  }

 private:
  bool open = true;
};

bool OpenZelKey(CRegKey* key) {
  return RegCreateKeyExW(HKEY_CURRENT_USER, kZelKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_ALL_ACCESS, nullptr, &key->m_hKey, nullptr) == ERROR_SUCCESS;
}

std::u16string FormatDate(const SYSTEMTIME& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond);
  return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

bool SetText(HKEY key, const char16_t* name, const std::u16string& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

// A REG_SZ value that fits in buffer, without its terminator.
bool ReadText(HKEY key, const char16_t* name, std::vector<BYTE>& buffer, std::u16string* text,
              DWORD* bytes) {
  DWORD type = 0, size = static_cast<DWORD>(buffer.size());
  if (RegQueryValueExW(key, name, nullptr, &type, buffer.data(), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  text->assign(reinterpret_cast<const char16_t*>(buffer.data()), size / sizeof(char16_t));
  while (!text->empty() && text->back() == u'\0') text->pop_back();
  *bytes = size;
  return true;
}

// Fourteen digits: year, month, day, hour, minute, second. All zero is a valid stored time (the
// entries that never expire); anything else must be a real calendar time.
bool ParseDate(const std::u16string& text, SYSTEMTIME* t) {
  if (text.size() != 14) return false;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  auto field = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - u'0');
    return static_cast<WORD>(v);
  };
  SYSTEMTIME parsed = *t;
  parsed.wYear = field(0, 4);
  parsed.wMonth = field(4, 2);
  parsed.wDay = field(6, 2);
  parsed.wHour = field(8, 2);
  parsed.wMinute = field(10, 2);
  parsed.wSecond = field(12, 2);
  bool zero = text.find_first_not_of(u'0') == std::u16string::npos;
  FILETIME ft;
  SYSTEMTIME check = parsed;
  check.wMilliseconds = 0;
  if (!zero && !SystemTimeToFileTime(&check, &ft)) return false;
  *t = parsed;
  return true;
}

// A cache key that the registry can hold as one key name of its own.
// A copy of the whole BSTR, embedded nulls included.
CComBSTR CopyKey(BSTR key) {
  return CComBSTR(std::u16string_view(key ? key : u"", SysStringLen(key)));
}

bool IsStorableName(std::u16string_view key) {
  return !key.empty() && key.size() <= kMaxKeyName &&
         key.find_first_of(std::u16string_view(u"\\\0", 2)) == std::u16string_view::npos;
}

}  // namespace

CRatingStorage::CRatingStorage(DWORD sweepIntervalMs) : sweepIntervalMs(sweepIntervalMs) {
  InitializeCriticalSectionAndSpinCount(&lock.m_sec, 4000);
  if (flushRatings.load()) {
    CRegKey zel;
    if (OpenZelKey(&zel)) SHDeleteKeyW(zel, kStorageKey);
  }
  Load();
  sweeper = boost::thread([this] { RunSweeper(); });
}

CRatingStorage::~CRatingStorage() {
  Save();
  {
    boost::lock_guard<boost::mutex> guard(stopMutex);
    stopFlag = true;
  }
  stopSignal.notify_all();
  sweeper.join();
  lock.Term();
}

void CRatingStorage::Insert(BSTR key, std::unique_ptr<CSiteRating> record) {
  CComCritSecLock<CComCriticalSection> guard(lock);
  entries.try_emplace(CopyKey(key), std::move(record));
}

bool CRatingStorage::Lookup(CComBSTR key, CSiteRating& record) {
  CComCritSecLock<CComCriticalSection> guard(lock);
  auto it = entries.find(key);
  bool found = it != entries.end();
  if (found) record = *it->second;
  return found;
}

bool CRatingStorage::Remove(BSTR key) {
  CComCritSecLock<CComCriticalSection> guard(lock);
  return entries.erase(CopyKey(key)) > 0;
}

size_t CRatingStorage::Size() {
  CComCritSecLock<CComCriticalSection> guard(lock);
  return entries.size();
}

bool CRatingStorage::Save() {
  CRegKey zel, store;
  CComCritSecLock<CComCriticalSection> guard(lock);
  RegistryBatch batch;  // the old copy is replaced by the new one at once
  bool complete = OpenZelKey(&zel);
  if (complete) {
    SHDeleteKeyW(zel, kStorageKey);
    complete = RegCreateKeyExW(zel, kStorageKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &store.m_hKey, nullptr) == ERROR_SUCCESS;
  }
  // Registry names ignore case while cache keys do not: of keys that differ only in case, the
  // first in key order is kept.
  std::set<std::u16string> written;
  for (auto it = entries.begin(); complete && it != entries.end(); ++it) {
    std::u16string_view name = it->first.View();
    if (!IsStorableName(name) || !written.insert(zel::AsciiLower(name)).second) continue;
    CRegKey entry;
    const CSiteRating& r = *it->second;
    complete = RegCreateKeyExW(store, it->first, 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &entry.m_hKey, nullptr) == ERROR_SUCCESS &&
               SetText(entry, u"rating", ToFullJson(r)) &&
               SetText(entry, u"expires", FormatDate(r.ratingExpires)) &&
               SetText(entry, u"ph-expires", FormatDate(r.phishingExpires));
  }
  complete = batch.Commit() && complete;
  guard.Unlock();
  if (complete) InterlockedExchange(&lastSaveTick, GetTickCount());
  return complete;
}

bool CRatingStorage::Load() {
  CRegKey zel, store;
  if (!OpenZelKey(&zel) ||
      RegOpenKeyExW(zel, kStorageKey, 0, KEY_ALL_ACCESS, &store.m_hKey) != ERROR_SUCCESS)
    return false;
  std::vector<BYTE> ratingBuffer(kMaxRatingBytes), dateBuffer(kDateBytes);
  CComCritSecLock<CComCriticalSection> guard(lock);
  RegistryBatch snapshot;  // one consistent read of the whole copy
  for (DWORD index = 0;; ++index) {
    char16_t name[256];
    DWORD nameLength = 256;
    if (RegEnumKeyExW(store, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    CRegKey entry;
    if (RegOpenKeyExW(store, name, 0, KEY_READ, &entry.m_hKey) != ERROR_SUCCESS) continue;
    std::u16string rating, expires, phExpires;
    DWORD bytes = 0, expiresBytes = 0, phBytes = 0;
    if (!ReadText(entry, u"rating", ratingBuffer, &rating, &bytes) ||
        !ReadText(entry, u"expires", dateBuffer, &expires, &expiresBytes) ||
        !ReadText(entry, u"ph-expires", dateBuffer, &phExpires, &phBytes) ||
        expiresBytes != kDateBytes || phBytes != kDateBytes)
      continue;
    auto record = std::make_unique<CSiteRating>();
    FromJsonText(*record, rating);
    if (!ParseDate(expires, &record->ratingExpires) ||
        !ParseDate(phExpires, &record->phishingExpires))
      continue;
    entries.try_emplace(CComBSTR(std::u16string_view(name, nameLength)), std::move(record));
  }
  snapshot.Commit();
  guard.Unlock();
  InterlockedExchange(&lastSaveTick, GetTickCount());
  return true;
}

void CRatingStorage::Sweep() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  CComCritSecLock<CComCriticalSection> guard(lock);
  for (auto it = entries.begin(); it != entries.end();) {
    std::u16string_view key = it->first.View();
    if (!key.starts_with(kPhishingKeyPrefix) && !key.starts_with(kDomainTrustKeyPrefix) &&
        CompareSystemTime(it->second->ratingExpires, now) < 0) {
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
}

void CRatingStorage::RunSweeper() {
  boost::unique_lock<boost::mutex> guard(stopMutex);
  while (!stopFlag) {
    guard.unlock();
    Sweep();
    guard.lock();
    // Wakes at once when the cache is being destroyed.
    stopSignal.wait_for(guard, boost::chrono::milliseconds(sweepIntervalMs),
                        [this] { return stopFlag; });
  }
}

CRatingStorage* GetRatingStorage() {
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  if (!storage) storage = std::make_unique<CRatingStorage>();
  return storage.get();
}

void DestroyRatingStorage() {
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  storage.reset();
}

CRatingStorage* FindRatingStorage() {
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  return storage.get();
}
