/*
 * Turns the changes a document reports into text records and queues them for each log attached to
 * that document. ChangeLogs builds a record once in a per-thread buffer; each CChangeLog then
 * copies it into its own queue and posts a task to its thread unless one is pending. That task
 * calls the sink, and records are read back oldest first through GetNextChange. Removals must be
 * reported before the nodes leave the tree and insertions after they are in it, because the text
 * is taken from the tree. A queue that passes its byte limit drops old records and hands out an
 * overflow record first.
 */
#include "ChangeLog.h"

#include <zel/text.h>

#include <algorithm>
#include <cstring>

#include "../user/MessageQueue.h"

namespace zel::dom {
namespace {

// "TAG#id", or "#document".
void Describe(const Node& n, zel::OleString* out) {
  if (n.kind == NodeKind::kDocument) {
    *out += ZT("#document");
    return;
  }
  if (!n.IsElement()) {
    *out += ZT("#text");
    return;
  }
  *out += n.ns == Namespace::kHtml ? AsciiUpper(n.name) : n.name;
  if (n.HasAttribute(ZT("id"))) {
    out->push_back(ZT('#'));
    *out += n.AttributeText(ZT("id"));
  }
}

// For index 2 under an HTML div with id main and the verb insert, this writes "insert DIV#main 2:
// "; the callers append the nodes' markup after it.
void Position(zel::OleStringView verb, const Node& parent, size_t index, zel::OleString* out) {
  *out += verb;
  out->push_back(ZT(' '));
  Describe(parent, out);
  out->push_back(ZT(' '));
  for (char c : std::to_string(index)) out->push_back(static_cast<OLECHAR>(c));
  *out += ZT(": ");
}

}  // namespace

// ---- CChangeLog ----

CChangeLog::CChangeLog(IUnknown* document, ChangeLogs* logs, IHTMLChangeSink* sink)
    : document_(document), logs_(logs), sink_(sink), thread_(GetCurrentThreadId()) {
  link_->log = this;
}

// A task still queued finds no log through the link and does nothing. logs_ is still valid here,
// because document_ is released only after this body has run.
CChangeLog::~CChangeLog() {
  link_->log = nullptr;
  logs_->Detach(this);
}

HRESULT CChangeLog::Create(IUnknown* document, ChangeLogs* logs, IHTMLChangeSink* sink,
                           IHTMLChangeLog** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!sink) return E_INVALIDARG;
  user::EnsureQueue();  // Notify is a posted message: the thread needs its queue
  CChangeLog* log = new CChangeLog(document, logs, sink);
  // The list takes no reference, so the log ends when its last outside reference goes;
  // ReturnInterface takes the first one.
  logs->Attach(log);
  return ReturnInterface(static_cast<IHTMLChangeLog*>(log), out);
}

HRESULT CChangeLog::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IHTMLChangeLog) {
    *ppv = static_cast<IHTMLChangeLog*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

void CChangeLog::Add(zel::OleStringView record) {
  if (head_ == text_.size()) {  // everything was read: start the buffer afresh
    text_.clear();
    head_ = 0;
  }
  text_.append(record);
  lengths_.push_back(record.size());
  if ((text_.size() - head_) * sizeof(OLECHAR) > kMaxChangeLogBytes) {
    // Nobody reads this log: keep the newest records and say that some were lost.
    while ((text_.size() - head_) * sizeof(OLECHAR) > kMaxChangeLogBytes / 2 &&
           lengths_.size() > 1) {
      // Cutting to half the limit leaves room for 32 MiB of new records before the text has to be
      // moved again.
      head_ += lengths_.front();
      lengths_.pop_front();
    }
    text_.erase(0, head_);
    head_ = 0;
    overflowed_ = true;
  }
  if (notifyQueued_) return;
  notifyQueued_ = true;
  std::weak_ptr<Link> link = link_;
  user::PostTask(thread_, [link] {
    if (auto l = link.lock(); l && l->log) l->log->RunNotify();
  });
}

void CChangeLog::RunNotify() {
  CComPtr<CChangeLog> self(this);  // the sink may release the log from inside Notify
  // Cleared before the call, so a change made while the sink runs queues another Notify.
  notifyQueued_ = false;
  CComPtr<IHTMLChangeSink> sink = sink_;
  sink->Notify();
}

// A record that does not fit stays queued: S_FALSE comes back with the bytes needed, so a caller
// can ask with a null buffer and size 0 and then call again. S_OK with length 0 means there is
// nothing to read.
HRESULT CChangeLog::GetNextChange(BYTE* pbBuffer, LONG nBufferSize, LONG* pnRecordLength) {
  if (!pnRecordLength) return E_POINTER;
  if (!pbBuffer && nBufferSize) return E_POINTER;
  if (nBufferSize < 0) return E_INVALIDARG;
  *pnRecordLength = 0;
  static constexpr zel::OleStringView kOverflow = ZT("overflow");
  if (!overflowed_ && lengths_.empty()) return S_OK;
  const zel::OleStringView record =
      overflowed_ ? kOverflow : zel::OleStringView(text_).substr(head_, lengths_.front());
  const size_t bytes = record.size() * sizeof(OLECHAR);
  *pnRecordLength = static_cast<LONG>(bytes);  // at most kMaxChangeLogBytes
  if (bytes > static_cast<size_t>(nBufferSize)) return S_FALSE;
  std::memcpy(pbBuffer, record.data(), bytes);
  if (overflowed_) {
    overflowed_ = false;
  } else {
    head_ += lengths_.front();
    lengths_.pop_front();
  }
  return S_OK;
}

// ---- ChangeLogs ----

void ChangeLogs::Detach(CChangeLog* log) {
  logs_.erase(std::remove(logs_.begin(), logs_.end(), log), logs_.end());
}

// One buffer serves all documents on the thread, so a record must be handed to Add before the next
// Begin wipes it.
zel::OleString& ChangeLogs::Begin() {
  static thread_local zel::OleString record;
  record.clear();
  return record;
}

void ChangeLogs::Add(zel::OleStringView record) {
  // A sink's Notify may end logs, but never from inside a change: the list stays as it is.
  for (CChangeLog* log : logs_) log->Add(record);
}

void ChangeLogs::Inserted(const std::vector<Node*>& roots) {
  if (logs_.empty() || roots.empty() || !roots[0]->parent) return;
  zel::OleString& record = Begin();
  Position(ZT("insert"), *roots[0]->parent, roots[0]->IndexInParent(), &record);
  for (Node* n : roots) SerializeNode(*n, &record, SerializeStyle::kLegacy);
  Add(record);
}

// A range that runs past the last child is cut off there, so the record holds only children that
// exist.
void ChangeLogs::Removing(const Node& parent, size_t first, size_t count) {
  if (logs_.empty() || count == 0) return;
  zel::OleString& record = Begin();
  Position(ZT("remove"), parent, first, &record);
  for (size_t i = first; i < first + count && i < parent.children.size(); ++i)
    SerializeNode(*parent.children[i], &record, SerializeStyle::kLegacy);
  Add(record);
}

void ChangeLogs::AttributeChanged(const Node& element, zel::OleStringView name) {
  if (logs_.empty()) return;
  zel::OleString& record = Begin();
  record += ZT("attribute ");
  Describe(element, &record);
  record.push_back(ZT(' '));
  if (const Attribute* a = element.FindAttribute(name)) {
    SerializeLegacyAttribute(a->name, element.AttributeText(a->name), &record);
  } else {
    record.push_back(ZT('-'));
    record += name;
  }
  Add(record);
}

void ChangeLogs::Changed(const Node& target) {
  if (logs_.empty()) return;
  zel::OleString& record = Begin();
  record += ZT("change ");
  Describe(target, &record);
  Add(record);
}

}  // namespace zel::dom
