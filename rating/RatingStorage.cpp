#include "rating/RatingStorage.h"

#include <atlbase.h>
#include <shlwapi.h>
#include <zel/registry.h>
#include <zel/text.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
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

std::unique_ptr<CRatingStorage> storage ZEL_GUARDED_BY(moduleLock);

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

// The record that the values read from a stored entry make; false when they make none.
bool RecordOf(const StoredValues& values, CSiteRating* record) {
  FromJsonText(*record, values.rating);
  return ParseDate(values.expires, &record->ratingExpires) &&
         ParseDate(values.phExpires, &record->phishingExpires);
}

// The registry copy's entry for key's registry name, under the name it is stored with; nothing
// when there is none or it is malformed.
std::optional<std::pair<CComBSTR, std::shared_ptr<const CSiteRating>>> ReadStoredEntry(BSTR key) {
  zel::OleString path = zel::OleString(kZelKeyPath) + ZT("\\") + kStorageKey + ZT("\\");
  path.append(key, SysStringLen(key));
  zel::RegistryBatch snapshot;  // the name and the values as one save left them
  CRegKey entry;
  OLECHAR name[kMaxKeyName + 1];
  DWORD nameLength = kMaxKeyName + 1;
  StoredValues values;
  auto record = std::make_shared<CSiteRating>();
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &entry.m_hKey) != ERROR_SUCCESS ||
      ZelRegQueryKeyName(entry, name, &nameLength) != ERROR_SUCCESS || !values.Read(entry) ||
      !RecordOf(values, record.get()))
    return std::nullopt;
  return std::make_pair(CComBSTR(zel::OleStringView(name, nameLength)),
                        std::shared_ptr<const CSiteRating>(std::move(record)));
}

// The name of the subkey at index, or false when there is none.
bool SubkeyAt(HKEY key, DWORD index, CComBSTR& name) {
  OLECHAR text[kMaxKeyName + 1];
  DWORD length = kMaxKeyName + 1;
  if (RegEnumKeyExW(key, index, text, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  name = CComBSTR(zel::OleStringView(text, length));
  return true;
}

// Entries the load reads between two looks at the cache: other threads' registry calls wait at
// most that long for it.
constexpr int kLoadPiece = 64;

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

// Where the load of the registry copy stands between its pieces.
struct CRatingStorage::Reader {
  CRegKey zel, store;
  StoredValues values;
  Records loaded;
  CComBSTR last;  // the last name read, in the copy's order
  DWORD index = 0;
  bool skipping = false;
};

CRatingStorage::CRatingStorage(DWORD sweepIntervalMs, DWORD loadDelayMs)
    : sweepIntervalMs(sweepIntervalMs), loadDelayMs(loadDelayMs) {
  InitializeCriticalSectionAndSpinCount(&lock.m_sec, 4000);
  GetSystemTime(&created);
  if (flushRatings.load()) {
    CRegKey zel;
    if (OpenZelKey(&zel)) SHDeleteKeyW(zel, kStorageKey);
  }
  // The first piece is read here, so that a small copy is whole in the cache at once; a longer
  // one goes on on the sweeper's thread. Until then the copy counts as just read: no download
  // saves it meanwhile.
  InterlockedExchange(&lastSaveTick, GetTickCount());
  if (!CallNoThrow(false, [this] { return StartLoad(); })) FinishLoad();
  sweeper = std::thread([this] { RunSweeper(); });
}

CRatingStorage::~CRatingStorage() {
  {
    zel::MutexLock guard(stopMutex);
    stopFlag = true;
  }
  stopSignal.NotifyAll();
  Save();
  sweeper.join();
  lock.Term();
}

bool CRatingStorage::Stopping() {
  zel::MutexLock guard(stopMutex);
  return stopFlag;
}

void CRatingStorage::Settle(const CComBSTR& key) {
  if (!loading || settled.count(key)) return;
  // Brought in already, or passed by the load (the copy enumerates in registry name order).
  auto e = entries.lower_bound(key);
  const bool inside =
      (e != entries.end() && SameRegistryName(e->first.View(), key.View())) ||
      (e != entries.begin() && SameRegistryName(std::prev(e)->first.View(), key.View()));
  const bool passed = loadedUpTo && !RegistryNameOnlyLess()(loadedUpTo, key);
  if (inside || passed || !IsStorableName(key.View())) {
    settled.insert(key);
    return;
  }
  reading.fetch_add(1);
  // CallNoThrow throws nothing: the lock is held again before the caller's scope ends.
  lock.Unlock();
  auto stored =
      CallNoThrow(std::optional<std::pair<CComBSTR, std::shared_ptr<const CSiteRating>>>(),
                  [&] { return ReadStoredEntry(key); });
  lock.Lock();
  reading.fetch_sub(1);
  // Meanwhile the load may have ended or come by, or another thread settled the name.
  if (!loading || settled.count(key)) return;
  settled.insert(key);
  if (stored) entries.insert(std::move(*stored));
}

void CRatingStorage::Insert(BSTR key, std::unique_ptr<CSiteRating> record) {
  CComBSTR copy = CopyKey(key);
  std::shared_ptr<const CSiteRating> shared(std::move(record));
  CComCritSecLock<CComCriticalSection> guard(lock);
  Settle(copy);
  auto [it, inserted] = entries.try_emplace(std::move(copy), std::move(shared));
  if (inserted) Changed(it->first);
}

bool CRatingStorage::Lookup(CComBSTR key, CSiteRating& record) {
  CComCritSecLock<CComCriticalSection> guard(lock);
  auto it = entries.find(key);
  if (it == entries.end() && loading) {
    Settle(key);
    it = entries.find(key);
  }
  if (it == entries.end()) return false;
  record = *it->second;
  return true;
}

bool CRatingStorage::Remove(BSTR key) {
  CComBSTR copy = CopyKey(key);
  CComCritSecLock<CComCriticalSection> guard(lock);
  Settle(copy);
  if (entries.erase(copy) == 0) return false;
  Changed(copy);
  return true;
}

size_t CRatingStorage::Size() {
  {
    zel::MutexLock guard(stopMutex);
    hurry = true;
    stopSignal.NotifyAll();
    while (!loadDone) stopSignal.Wait(stopMutex);
  }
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
  zel::MutexLock oneSave(saveMutex);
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

void CRatingStorage::TakeLoaded(Records& loaded) {
  for (auto& [name, record] : loaded) {
    if (!settled.count(name)) entries.emplace_hint(entries.end(), name, std::move(record));
  }
  loaded.clear();
}

bool CRatingStorage::ReadPiece() {
  Reader& r = *reader;
  // An operation reading an entry of its own goes first.
  while (reading.load() > 0) std::this_thread::yield();
  bool more = true;
  {
    zel::RegistryBatch piece;  // each piece one consistent read, other threads' calls between
    // Another writer may have changed the copy since the last piece: its index still follows the
    // last name read when the name before it is that one; else the names go by again from the
    // first, those up to the last name read passed over.
    CComBSTR before;
    if (r.index > 0 &&
        (!SubkeyAt(r.store, r.index - 1, before) || before.View() != r.last.View())) {
      r.index = 0;
      r.skipping = true;
    }
    for (int n = 0; n < kLoadPiece; ++n, ++r.index) {
      CComBSTR name;
      if (!SubkeyAt(r.store, r.index, name)) {
        more = false;
        break;
      }
      if (r.skipping && !RegistryNameOnlyLess()(r.last, name)) continue;
      r.skipping = false;
      r.last = name;
      CRegKey entry;
      auto record = std::make_shared<CSiteRating>();
      if (RegOpenKeyExW(r.store, name, 0, KEY_READ, &entry.m_hKey) != ERROR_SUCCESS ||
          !r.values.Read(entry) || !RecordOf(r.values, record.get()))
        continue;
      r.loaded.emplace_back(std::move(name), std::move(record));
    }
    piece.Commit();
  }
  CComCritSecLock<CComCriticalSection> guard(lock);
  TakeLoaded(r.loaded);
  if (r.last) loadedUpTo = r.last;
  return more;
}

bool CRatingStorage::StartLoad() {
  auto r = std::make_unique<Reader>();
  if (!OpenZelKey(&r->zel) ||
      RegOpenKeyExW(r->zel, kStorageKey, 0, KEY_ALL_ACCESS, &r->store.m_hKey) != ERROR_SUCCESS)
    return false;
  reader = std::move(r);
  copyOpened = true;
  return ReadPiece();
}

void CRatingStorage::FinishLoad() {
  if (reader) InterlockedExchange(&lastSaveTick, GetTickCount());
  reader.reset();
  {
    CComCritSecLock<CComCriticalSection> guard(lock);
    loading = false;
    settled.clear();
  }
  {
    zel::MutexLock guard(stopMutex);
    loadDone = true;
  }
  stopSignal.NotifyAll();
}

bool CRatingStorage::Load() {
  bool stillLoading;
  {
    CComCritSecLock<CComCriticalSection> guard(lock);
    stillLoading = loading;
  }
  if (stillLoading) {
    // However the reading ends, the cache answers from what it holds from then on.
    struct Finish {
      CRatingStorage* self;
      ~Finish() { self->FinishLoad(); }
    } finish{this};
    while (reader && !Stopping() && ReadPiece()) {
    }
  }
  return copyOpened;
}

void CRatingStorage::Sweep() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  SweepAt(now);
}

void CRatingStorage::SweepAt(const SYSTEMTIME& now) {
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
  // A sweep or a load that ran out of memory leaves the rest for later; nothing thrown may end
  // the thread, which would end the browser.
  if (reader) {  // a long copy: the rest once the page has had its time
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(loadDelayMs);
    zel::MutexLock guard(stopMutex);
    while (!stopFlag && !hurry && stopSignal.WaitUntil(stopMutex, until)) {
    }
  }
  CallNoThrow([this] { Load(); });
  // The first sweep removes what expired while the browser was closed: it holds the entries
  // against the time the cache was made, so that one stored since, even with no time to live,
  // stays until the next.
  CallNoThrow([this] { SweepAt(created); });
  zel::MutexLock guard(stopMutex);
  while (!stopFlag) {
    // Wakes at once when the cache is being destroyed.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(sweepIntervalMs);
    while (!stopFlag && stopSignal.WaitUntil(stopMutex, until)) {
    }
    if (stopFlag) break;
    guard.Unlock();
    CallNoThrow([this] { Sweep(); });
    guard.Lock();
  }
}

CRatingStorage* GetRatingStorage() {
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  if (!storage) {
    storage = std::make_unique<CRatingStorage>(
        IntervalFromEnvironment("ZEL_SWEEP_INTERVAL_MS", CRatingStorage::kSweepIntervalMs),
        IntervalFromEnvironment("ZEL_CACHE_LOAD_DELAY_MS", CRatingStorage::kLoadDelayMs));
  }
  return storage.get();
}

void DestroyRatingStorage() {
  CComCritSecLock<CComCriticalSection> guard(moduleLock);
  storage.reset();
}

CRatingStorage* FindRatingStorage() { return storage.get(); }
