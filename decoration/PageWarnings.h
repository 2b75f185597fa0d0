// Warnings injected into the top-level page of a tab: the phishing overlay, the Vaultex offer
// and the sensitive-input guard on red-rated sites, at most one per page; the trust choice a user
// makes in a warning overlay ("Trust this domain"); and the event handler through which the
// page's events reach them. Tab's thread: the page calls the handlers there.
#pragma once
#include <mshtml.h>
#include <oaidl.h>
#include <windows.h>
#include <zel/text.h>

#include "core/RefCounted.h"

class CTabPage;

// When the tab decides about a warning.
enum class WarningMoment {
  kDocumentComplete,  // the top-level document has completed
  kDownloadComplete,  // a later download of the same page has ended
};

// Injects the warning the page calls for, unless one was shown already (the phishing overlay
// takes the place of any other).
void ShowPageWarnings(CTabPage& tab, WarningMoment moment);

// The phishing overlay for a verdict that arrives after the page was processed (phishingFlag set,
// trustedFlag not), unless it shows already. Any other warning the page has (the input guard of a
// red site, the Vaultex offer) yields to it: it leaves the page.
void InjectPhishingWarning(CTabPage& tab);

// The input guard for a red rating that arrives after the top-level page has completed and was
// processed, unless the page has a warning or a phishing verdict, or the site is a trusted domain
// (trustedFlag, or the cache's entry).
void GuardLateRedRating(CTabPage& tab);

// ---- The sensitive-input guard of red-rated sites ----
// A hidden overlay, a checking script and the warning script in the page, and a blur handler on
// each text and password input that asks the checking script whether what the user left looks
// like a card number or a password.

// Unless the page shows an overlay already: appends the sensitive-input overlay, the checking
// script and the warning script, sets overlayShown, and binds every input of type "text" or
// "password" now in the page to OnInputBlur. Inputs added later are not bound.
void InstallInputGuard(CTabPage& tab);

// The blur callback (userData is the tab): calls the page's onInputBlur with the element that
// lost the focus, while the guard is the page's warning. Silent when any step fails.
void OnInputBlur(VARIANT* pVarResult, void* userData);

// The checking script as it goes into the page.
const OLECHAR* InputCheckScript();

// ---- The trust choice ----
// The overlay's own script hides it and writes the choice into its "bTrust" attribute. The
// add-on reads that attribute only when the user clicks the overlay's trust link, and only on
// the overlay and link it inserted itself, held from the moment they went in: a page can copy
// the overlay, give its own elements the overlay's id, move or relabel the real link, write the
// attribute or click() the link, and none of that makes a domain trusted.

// Watches the trust link of the overlay just inserted (tab.warning.overlay): its first anchor, as
// the overlay's markup has it, held in tab.warning with its content. Run right after the
// insertion, before any script of the page can touch the overlay; nothing happens without one.
void WatchTrustChoice(CTabPage& tab);

// A click on a watched trust link (userData is the tab). The site of the overlay's document
// becomes a trusted domain of the rating cache (any earlier entry of that key replaced by a
// record without a rating) only when all of these hold: the click is a user's, on the link the
// tab holds; that link is still inside the overlay the tab holds, with the content it was
// inserted with; and that overlay's "bTrust" is the boolean true.
void OnTrustControlClick(VARIANT* pVarResult, void* userData);

// ---- The page's events ----

// An event handler: an IDispatch whose call (member 0, DISPID_VALUE) goes to a callback with the
// call's result pointer and the user data. Its reference count starts at 0, so the element that
// takes it holds the only reference; it deletes itself at 0.
class CInputEventHandler : public CRefCounted<IDispatch> {
 public:
  using Callback = void (*)(VARIANT* pVarResult, void* userData);

  // userData is not held: the tab that installs the handler outlives its page.
  CInputEventHandler(Callback callback, void* userData);

  // IUnknown and IDispatch (CRefCounted); anything else is E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // S_OK, filling nothing.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return S_OK;
  }
  // Member 0 calls the callback; S_OK, or the failure CallNoThrow gives for what it threw.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

 private:
  ~CInputEventHandler() override = default;

  Callback callback;
  void* userData;
};
