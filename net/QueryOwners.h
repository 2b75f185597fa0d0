// What the reply handlers may tell the one who asked, and what the settings cycle tells the tab
// that is shown. The tab wrapper, the document wrapper and the toolbar implement these; net/ and
// the rooms beside it know them only by these interfaces, never by their classes.
#pragma once
#include <oleauto.h>
#include <windows.h>
#include <zel/locks.h>

#include "core/ModuleGlobals.h"

// A browser tab.
class ITabOwner {
 public:
  // Re-runs the tab's site check; mayQuery false sends no rating request, and a phishing request
  // only for an expired verdict. Tab's thread.
  virtual void CheckSite(bool mayQuery) = 0;
  // The on/off state of the settings cycle, from the settings thread with moduleLock held; it
  // must hand the state to the tab's thread and return without waiting for it.
  virtual void PostEnabled(bool on) = 0;
  // The tab's user-interface thread, on which every other call must be made.
  virtual DWORD OwnerThread() const = 0;

 protected:
  ~ITabOwner() = default;
};

// A document of a search-result page. It is reference-counted: a batch request holds one
// reference until its handler has finished.
class IDocumentOwner {
 public:
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
  // Annotates the page's pending links whose sites are now cached. Document's thread.
  virtual void AnnotateFromCache() = 0;

 protected:
  ~IDocumentOwner() = default;
};

// The toolbar of a tab.
class IToolbarOwner {
 public:
  // Opens url in a new tab of the browser; the caller keeps url. Toolbar's thread.
  virtual void OpenInNewTab(BSTR url) = 0;
  // Builds the rating popup again and shows it. Toolbar's thread.
  virtual void ShowPopup() = 0;

 protected:
  ~IToolbarOwner() = default;
};

// The tab whose tab was last made visible, or null. A tab that ends while it is current clears
// it, so the tab it points to lives for as long as moduleLock is held.
extern ITabOwner* currentTab ZEL_GUARDED_BY(moduleLock);
