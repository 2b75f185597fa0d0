#include "rating/RatingStorage.h"

#include <atlbase.h>
#include <shlwapi.h>
#include <zel/registry.h>
#include <zel/text.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "core/Helpers.h"
#include "core/ModuleGlobals.h"
#include "core/NoThrow.h"
#include "core/SystemTime.h"

namespace {

constexpr const OLECHAR* kStorageKey = ZT("RatingStorage");
constexpr DWORD kMaxRatingBytes = 32768;
constexpr DWORD kDateBytes = 15 * sizeof(OLECHAR);  // 14 digits and the terminator
constexpr size_t kMaxKeyName = 255;

std::unique_ptr<CRatingStorage> storage;  // guarded by moduleLock

bool OpenZelKey(CRegKey* key) {
  return RegCreateKeyExW(HKEY_CURRENT_USER, kZelKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_ALL_ACCESS, nullptr, &key->m_hKey, nullptr) == ERROR_SUCCESS;
}

zel::OleString FormatDate(const SYSTEMTIME& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond);
  return zel::OleString(buffer, buffer + std::char_traits<char>::length(buffer));
}

bool SetText(HKEY key, const OLECHAR* name, const zel::OleString& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(OLECHAR))) == ERROR_SUCCESS;
}

// The registry takes both for one key name.
bool SameRegistryName(zel::OleStringView a, zel::OleStringView b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The three values of a stored entry as texts without their terminators, read in one walk of
// the entry's values. Kept from entry to entry, so that reading allocates nothing once the
// texts have grown.
class StoredValues {
 public:
  // True when all three are REG_SZ, the rating at most 32768 bytes and each date exactly 30.
  bool Read(HKEY entry);

  zel::OleString rating, expires, phExpires;

 private:
  std::vector<BYTE> buffer_ = std::vector<BYTE>(kMaxRatingBytes);
};

bool StoredValues::Read(HKEY entry) {
  static constexpr zel::OleStringView kNames[3] = {ZT("rating"), ZT("expires"), ZT("ph-expires")};
  zel::OleString* texts[3] = {&rating, &expires, &phExpires};
  bool found[3] = {};
  for (DWORD index = 0, left = 3; left > 0; ++index) {
    OLECHAR name[16];  // a longer name is none of the three
    DWORD nameLength = 16, type = 0, size = kMaxRatingBytes;
    LSTATUS status =
        RegEnumValueW(entry, index, name, &nameLength, nullptr, &type, buffer_.data(), &size);
    if (status == ERROR_MORE_DATA) continue;  // a long name, or data too long for any of them
    if (status != ERROR_SUCCESS) return false;
    int which = 0;
    while (which < 3 && !SameRegistryName(kNames[which], {name, nameLength})) ++which;
    if (which == 3 || found[which]) continue;
    if (type != REG_SZ || (which > 0 && size != kDateBytes)) return false;
    zel::OleString& text = *texts[which];
    text.assign(reinterpret_cast<const OLECHAR*>(buffer_.data()), size / sizeof(OLECHAR));
    while (!text.empty() && text.back() == ZT('\0')) text.pop_back();
    found[which] = true;
    --left;
  }
  return true;
}

// Fourteen digits: year, month, day, hour, minute, second. All zero is a valid stored time (the
// entries that never expire); anything else must be a real calendar time.
bool ParseDate(const zel::OleString& text, SYSTEMTIME* t) {
  if (text.size() != 14) return false;
  for (OLECHAR c : text) {
    if (c < ZT('0') || c > ZT('9')) return false;
  }
  auto field = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - ZT('0'));
    return static_cast<WORD>(v);
  };
  SYSTEMTIME parsed = *t;
  parsed.wYear = field(0, 4);
  parsed.wMonth = field(4, 2);
  parsed.wDay = field(6, 2);
  parsed.wHour = field(8, 2);
  parsed.wMinute = field(10, 2);
  parsed.wSecond = field(12, 2);
  bool zero = text.find_first_not_of(ZT('0')) == zel::OleString::npos;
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
  return CComBSTR(zel::OleStringView(key ? key : ZT(""), SysStringLen(key)));
}

bool IsStorableName(zel::OleStringView key) {
  return !key.empty() && key.size() <= kMaxKeyName &&
         key.find_first_of(zel::OleStringView(ZT("\\\0"), 2)) == zel::OleStringView::npos;
}

// Brings one registry key of the copy up to date: written from record, or deleted when none.
bool WriteEntry(HKEY store, BSTR name, const std::shared_ptr<const CSiteRating>& record) {
  // Deleted first, so that the key takes this entry's letter case.
  if (RegDeleteKeyW(store, name) != ERROR_SUCCESS) SHDeleteKeyW(store, name);
  if (!record) return true;
  CRegKey entry;
  const CSiteRating& r = *record;
  return RegCreateKeyExW(store, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                         &entry.m_hKey, nullptr) == ERROR_SUCCESS &&
         SetText(entry, ZT("rating"), ToFullJson(r)) &&
         SetText(entry, ZT("expires"), FormatDate(r.ratingExpires)) &&
         SetText(entry, ZT("ph-expires"), FormatDate(r.phishingExpires));
}

}  // namespace

bool RegistryNameLess::operator()(const CComBSTR& a, const CComBSTR& b) const {
  zel::OleStringView x = a.View(), y = b.View();
  int folded = CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                    static_cast<int>(y.size()), TRUE);
  if (folded != CSTR_EQUAL) return folded == CSTR_LESS_THAN;
  return BstrLess()(a, b);
}

bool RegistryNameOnlyLess::operator()(const CComBSTR& a, const CComBSTR& b) const {
  zel::OleStringView x = a.View(), y = b.View();
  return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                              static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
}

CRatingStorage::CRatingStorage(DWORD sweepIntervalMs) : sweepIntervalMs(sweepIntervalMs) {
  InitializeCriticalSectionAndSpinCount(&lock.m_sec, 4000);
  if (flushRatings.load()) {
    CRegKey zel;
    if (OpenZelKey(&zel)) SHDeleteKeyW(zel, kStorageKey);
  }
  Load();
  sweeper = std::thread([this] { RunSweeper(); });
}

CRatingStorage::~CRatingStorage() {
  Save();
  {
    std::lock_guard<std::mutex> guard(stopMutex);
    stopFlag = true;
  }
  stopSignal.notify_all();
  sweeper.join();
  lock.Term();
}

void CRatingStorage::Insert(BSTR key, std::unique_ptr<CSiteRating> record) {
  CComCritSecLock<CComCriticalSection> guard(lock);
  auto [it, inserted] =
      entries.try_emplace(CopyKey(key), std::shared_ptr<const CSiteRating>(std::move(record)));
  if (inserted) Changed(it->first);
}

bool CRatingStorage::Lookup(CComBSTR key, CSiteRating& record) {
  CComCritSecLock<CComCriticalSection> guard(lock);
  auto it = entries.find(key);
  if (it == entries.end()) return false;
  record = *it->second;
  return true;
}

bool CRatingStorage::Remove(BSTR key) {
  CComBSTR copy = CopyKey(key);
  CComCritSecLock<CComCriticalSection> guard(lock);
  if (entries.erase(copy) == 0) return false;
  Changed(copy);
  return true;
}

size_t CRatingStorage::Size() {
  CComCritSecLock<CComCriticalSection> guard(lock);
  return entries.size();
}

void CRatingStorage::Changed(const CComBSTR& key) {
  // Keys of one name sit side by side in entries.
  auto e = entries.lower_bound(key);
  while (e != entries.begin() && SameRegistryName(std::prev(e)->first.View(), key.View())) --e;
  if (e != entries.end() && SameRegistryName(e->first.View(), key.View()))
    changed.insert_or_assign(key, PendingWrite{e->first, e->second});
  else
    changed.insert_or_assign(key, PendingWrite{key, nullptr});
}

bool CRatingStorage::Save() {
  std::lock_guard<std::mutex> oneSave(saveMutex);
  PendingWrites pending;
  {
    CComCritSecLock<CComCriticalSection> guard(lock);
    pending.swap(changed);
  }
  // Keys of one name are all storable or none.
  std::erase_if(pending, [](const auto& p) { return !IsStorableName(p.second.name.View()); });
  bool complete = true;
  if (!pending.empty()) {
    CRegKey zel, store;
    zel::RegistryBatch batch;  // a reader sees the copy before or after the save, nothing between
    complete = OpenZelKey(&zel) &&
               RegCreateKeyExW(zel, kStorageKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &store.m_hKey, nullptr) == ERROR_SUCCESS;
    for (auto w = pending.begin(); complete && w != pending.end(); ++w)
      complete = WriteEntry(store, w->second.name, w->second.record);
    complete = batch.Commit() == ERROR_SUCCESS && complete;
  }
  if (!complete) {
    // Tried again at the next save, unless a later change of the name replaced it; writing an
    // entry twice is harmless.
    CComCritSecLock<CComCriticalSection> guard(lock);
    changed.merge(pending);
    return false;
  }
  InterlockedExchange(&lastSaveTick, GetTickCount());
  return true;
}

bool CRatingStorage::Load() {
  CRegKey zel, store;
  if (!OpenZelKey(&zel) ||
      RegOpenKeyExW(zel, kStorageKey, 0, KEY_ALL_ACCESS, &store.m_hKey) != ERROR_SUCCESS)
    return false;
  StoredValues values;
  CComCritSecLock<CComCriticalSection> guard(lock);
  zel::RegistryBatch snapshot;  // one consistent read of the whole copy
  for (DWORD index = 0;; ++index) {
    OLECHAR name[256];
    DWORD nameLength = 256;
    if (RegEnumKeyExW(store, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    CRegKey entry;
    if (RegOpenKeyExW(store, name, 0, KEY_READ, &entry.m_hKey) != ERROR_SUCCESS ||
        !values.Read(entry))
      continue;
    auto record = std::make_shared<CSiteRating>();
    FromJsonText(*record, values.rating);
    if (!ParseDate(values.expires, &record->ratingExpires) ||
        !ParseDate(values.phExpires, &record->phishingExpires))
      continue;
    // The registry enumerates in this map's order, so each entry goes at the end.
    entries.emplace_hint(entries.end(), CComBSTR(zel::OleStringView(name, nameLength)),
                         std::move(record));
  }
  snapshot.Commit();
  InterlockedExchange(&lastSaveTick, GetTickCount());
  return true;
}

void CRatingStorage::Sweep() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  CComCritSecLock<CComCriticalSection> guard(lock);
  for (auto it = entries.begin(); it != entries.end();) {
    zel::OleStringView key = it->first.View();
    const CSiteRating& r = *it->second;
    bool expired = key.starts_with(kPhishingKeyPrefix)
                       ? CompareSystemTime(r.phishingExpires, now) < 0
                       : !key.starts_with(kDomainTrustKeyPrefix) &&
                             CompareSystemTime(r.ratingExpires, now) < 0;
    if (expired) {
      CComBSTR removed = it->first;
      it = entries.erase(it);
      Changed(removed);
    } else {
      ++it;
    }
  }
}

void CRatingStorage::RunSweeper() {
  std::unique_lock<std::mutex> guard(stopMutex);
  while (!stopFlag) {
    guard.unlock();
    // A sweep that ran out of memory leaves the rest for the next one; nothing thrown may end
    // the thread, which would end the browser.
    CallNoThrow([this] { Sweep(); });
    guard.lock();
    // Wakes at once when the cache is being destroyed.
    stopSignal.wait_for(guard, std::chrono::milliseconds(sweepIntervalMs),
                        [this] { return stopFlag; });
  }
}

CRatingStorage* GetRatingStorage() {
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  if (!storage) {
    storage = std::make_unique<CRatingStorage>(
        IntervalFromEnvironment("ZEL_SWEEP_INTERVAL_MS", CRatingStorage::kSweepIntervalMs));
  }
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
