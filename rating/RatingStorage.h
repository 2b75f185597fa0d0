// The process-wide cache of rating records, with its registry copy and its sweeper thread.
#pragma once
#include <atlbase.h>
#include <windows.h>
#include <zel/locks.h>
#include <zel/text.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/ModuleGlobals.h"
#include "rating/SiteRating.h"

// Key prefixes of the entries that are not site ratings.
inline constexpr const OLECHAR* kPhishingKeyPrefix = ZT("<|prefix|>");
inline constexpr const OLECHAR* kDomainTrustKeyPrefix = ZT("<|domain_trust|>");

// Orders keys as the COM string comparison does: case-sensitive.
struct BstrLess {
  bool operator()(const CComBSTR& a, const CComBSTR& b) const {
    return VarBstrCmp(a, b, LOCALE_USER_DEFAULT, 0) == static_cast<HRESULT>(VARCMP_LT);
  }
};

// Orders cache keys so that the keys the registry takes for one name (they differ only in letter
// case, folded as the registry folds it) sit side by side, and otherwise as BstrLess. Two keys
// are still the same key only when BstrLess finds them equal.
struct RegistryNameLess {
  bool operator()(const CComBSTR& a, const CComBSTR& b) const;
};

// Orders keys by the registry name they take only: keys of one name are equivalent.
struct RegistryNameOnlyLess {
  bool operator()(const CComBSTR& a, const CComBSTR& b) const;
};

// Used from every tab thread and from the sweeper; each map operation holds `lock`. Save holds it
// only to take the pending writes, so no Lookup waits for the registry.
//
// The registry copy is read on the sweeper's thread, so that a long history does not hold up the
// page that creates the cache. Until the read is done, an operation on a key the read has not
// brought in yet reads that key's entry itself (and the read leaves it to that operation), so
// that Lookup, Insert and Remove answer as they would on the whole copy.
class CRatingStorage {
 public:
  static constexpr DWORD kSweepIntervalMs = 6000000;
  // How long the sweeper lets the page that made the cache have the process before it reads the
  // rest of a long copy: a short process does not pay for a history it never looks at (its
  // operations read what they need themselves).
  static constexpr DWORD kLoadDelayMs = 1000;

  // Drops the registry copy when "Flush Ratings" is on, reads its first piece, starts the
  // sweeper, which reads the rest after loadDelayMs and then sweeps.
  explicit CRatingStorage(DWORD sweepIntervalMs = kSweepIntervalMs,
                          DWORD loadDelayMs = kLoadDelayMs);

  // Stores record under key unless the key is present (then record is dropped).
  virtual void Insert(BSTR key, std::unique_ptr<CSiteRating> record);

  // Saves, then stops the sweeper (a load still under way ends at once).
  virtual ~CRatingStorage();
  CRatingStorage(const CRatingStorage&) = delete;
  CRatingStorage& operator=(const CRatingStorage&) = delete;

  // Copies the record of key into record; false (record untouched) when absent.
  bool Lookup(CComBSTR key, CSiteRating& record);
  bool Remove(BSTR key);
  // Writes what this cache changed since its load or last save (entries added, replaced or
  // removed) into the registry copy, and leaves the copy's other entries, which another process
  // may have written, alone. Of keys that differ only in letter case the first in key order is
  // stored; keys that cannot be registry key names are skipped. True when everything else was
  // written; what was not stays pending for the next save. Nothing changed writes nothing.
  bool Save();
  // Reads the rest of the registry copy into the cache, after the piece the constructor read;
  // entries with missing or malformed values are skipped, and so are the keys an operation
  // decided meanwhile. False when there is no copy. Run by the sweeper, in pieces that let other
  // threads' registry calls in between.
  bool Load();
  // Removes site ratings whose ratingExpires has passed, and phishing verdicts whose
  // phishingExpires has passed (the site check treats those as missing already).
  void Sweep();

  // The number of entries, once the registry copy is read (the read goes on at once).
  size_t Size();

  // Tick count of the last successful load or save, 0 before; written with an interlocked
  // exchange, read without a lock.
  volatile DWORD lastSaveTick = 0;

 private:
  // What the next save does to one registry key of the copy: write record there under name, or
  // delete the key when there is no record.
  struct PendingWrite {
    CComBSTR name;
    std::shared_ptr<const CSiteRating> record;
  };
  using PendingWrites = std::map<CComBSTR, PendingWrite, RegistryNameOnlyLess>;
  using Records = std::vector<std::pair<CComBSTR, std::shared_ptr<const CSiteRating>>>;

  void RunSweeper();
  // Removes the expired entries as of now.
  void SweepAt(const SYSTEMTIME& now);
  // Brings the pending write of key's registry name up to date after a change of key: the first
  // entry in key order of that name, or none.
  void Changed(const CComBSTR& key) ZEL_REQUIRES(lock);
  // While the load runs: brings in the stored entry of key's registry name, if the load has not,
  // and leaves that name to the caller from then on. Lets the lock go while it reads the
  // registry, and holds it again when it returns.
  void Settle(const CComBSTR& key) ZEL_REQUIRES(lock);
  // Puts entries the load read into the cache, unless an operation decided their keys.
  void TakeLoaded(Records& loaded) ZEL_REQUIRES(lock);
  bool Stopping();
  // The load in pieces: StartLoad opens the copy and reads the first piece, ReadPiece the next
  // (each false when the copy has no more), FinishLoad ends it.
  struct Reader;
  bool StartLoad();
  bool ReadPiece();
  void FinishLoad();

  CComCriticalSection lock;
  // Records are never changed once stored, so a save can hold one without the lock.
  std::map<CComBSTR, std::shared_ptr<const CSiteRating>, RegistryNameLess> entries
      ZEL_GUARDED_BY(lock);
  PendingWrites changed ZEL_GUARDED_BY(lock);  // by registry name, since the load or last save
  zel::Mutex saveMutex;  // one save at a time, so that an older one never lands last
  DWORD sweepIntervalMs;
  DWORD loadDelayMs;
  bool loading ZEL_GUARDED_BY(lock) = true;  // the registry copy is still being read
  // The registry names the load leaves alone: an operation read or decided them.
  std::set<CComBSTR, RegistryNameOnlyLess> settled ZEL_GUARDED_BY(lock);
  CComBSTR loadedUpTo ZEL_GUARDED_BY(lock);  // the last name the load put in, in copy order
  // The sweeper's, once the constructor has read its piece: only the thread that loads uses it.
  std::unique_ptr<Reader> reader;
  bool copyOpened = false;      // the load found the registry copy; the loading thread's
  std::atomic<int> reading{0};  // operations reading an entry themselves; the load lets them first
  SYSTEMTIME created{};         // what the first sweep holds expiry times against
  zel::Mutex stopMutex;
  zel::CondVar stopSignal;  // with stopMutex
  bool loadDone ZEL_GUARDED_BY(stopMutex) = false;
  bool hurry ZEL_GUARDED_BY(stopMutex) = false;  // someone waits for the load
  bool stopFlag ZEL_GUARDED_BY(stopMutex) = false;
  std::thread sweeper;
};

// The process's cache, created on first use under moduleLock; it sweeps every
// ZEL_SWEEP_INTERVAL_MS milliseconds when that is set (for tests), else every kSweepIntervalMs,
// and reads a long copy after ZEL_CACHE_LOAD_DELAY_MS (else kLoadDelayMs).
CRatingStorage* GetRatingStorage();
// Saves and destroys the process's cache, if any; the teardown of the last add-on object.
void DestroyRatingStorage();
// The process's cache, or null when none exists; never creates one. moduleLock, held for as long
// as the result is used, keeps the teardown from destroying the cache meanwhile.
CRatingStorage* FindRatingStorage() ZEL_REQUIRES(moduleLock);
