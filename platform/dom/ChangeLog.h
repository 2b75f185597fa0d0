// Change logs (IHTMLChangeLog). Internal to the platform. The document tells its logs of each
// change through the calls below; a log turns it into a record (the form is in mshtml.h) and
// queues its sink's Notify on its thread. Everything here belongs to the document's thread. The
// logs know the document only as the object they keep alive: the document includes them.
#pragma once
#include <mshtml.h>
#include <zel/text.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ComObject.h"
#include "Node.h"

namespace zel::dom {

class ChangeLogs;

inline constexpr size_t kMaxChangeLogBytes = size_t{64} << 20;

class CChangeLog final : public IHTMLChangeLog, public RefCounted<CChangeLog> {
 public:
  // A log of the changes that logs (a document's, which document holds) tells of; the log holds
  // document, and with it logs, until it ends.
  static HRESULT Create(IUnknown* document, ChangeLogs* logs, IHTMLChangeSink* sink,
                        IHTMLChangeLog** out);

  // Appends a record and queues a Notify unless one is queued already.
  void Add(zel::OleStringView record);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ZEL_REFCOUNTED_IUNKNOWN
  HRESULT STDMETHODCALLTYPE GetNextChange(BYTE* pbBuffer, LONG nBufferSize,
                                          LONG* pnRecordLength) override;

 private:
  // What a queued Notify finds: the log, or null once it has gone.
  struct Link {
    CChangeLog* log = nullptr;
  };

  CChangeLog(IUnknown* document, ChangeLogs* logs, IHTMLChangeSink* sink);
  ~CChangeLog();
  friend class RefCounted<CChangeLog>;

  void RunNotify();

  CComPtr<IUnknown> document_;
  ChangeLogs* logs_;
  CComPtr<IHTMLChangeSink> sink_;
  DWORD thread_;
  // The records not yet read, back to back from head_ on (one buffer, so that a record costs no
  // allocation of its own), and their lengths; "overflow" comes first when records were dropped.
  zel::OleString text_;
  size_t head_ = 0;
  std::deque<size_t> lengths_;
  bool overflowed_ = false;
  bool notifyQueued_ = false;
  std::shared_ptr<Link> link_ = std::make_shared<Link>();
};

// The change logs of one document, and the records its changes make. Each call does nothing
// (and builds no text) while the document has no log.
class ChangeLogs {
 public:
  bool empty() const { return logs_.empty(); }
  void Attach(CChangeLog* log) { logs_.push_back(log); }
  void Detach(CChangeLog* log);

  // nodes were put into the tree (under the same parent, the first one first).
  void Inserted(const std::vector<Node*>& roots);
  // The children of parent from index first on, count of them, are about to be removed.
  void Removing(const Node& parent, size_t first, size_t count);
  // name was set on element, or removed from it (the element no longer has it).
  void AttributeChanged(const Node& element, zel::OleStringView name);
  // Something else changed inside target.
  void Changed(const Node& target);

 private:
  // The record being built: reused, so that building one allocates nothing once warm.
  zel::OleString& Begin();
  void Add(zel::OleStringView record);

  std::vector<CChangeLog*> logs_;  // not held: each log detaches itself as it ends
};

}  // namespace zel::dom
