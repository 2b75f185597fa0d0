// The tab wrapper: the browser tab's event sink, page state and site check.
//
// The beginning of the class: so far it holds the tab's request issuer and declares the site
// check that the tab's reply handlers call back, and the on/off report of the settings cycle. The
// event sink, the page state and the check itself come with the navigation code, which extends
// this class.
#pragma once
#include "net/Query.h"

class CTabWrapper;

// The tab wrapper whose tab was last made visible, or null. Read and written under moduleLock; a
// wrapper that ends while it is current clears it.
extern CTabWrapper* currentTab;

class CTabWrapper {
 public:
  CTabWrapper();
  // Clears currentTab when it points here.
  virtual ~CTabWrapper();
  CTabWrapper(const CTabWrapper&) = delete;
  CTabWrapper& operator=(const CTabWrapper&) = delete;

  // The site check of the tab's current address; mayQuery false sends no rating request.
  // Called on the tab's thread, also by the reply handlers of `query`. Virtual so that tests of
  // the handlers can watch the call.
  virtual void CheckSite(bool mayQuery);

  // The settings cycle's report of the on/off state, made on `currentTab` after every reading of
  // the on/off setting, changed or not. It comes from the settings thread with moduleLock held,
  // which keeps this wrapper alive meanwhile. The browser belongs to the tab's own thread, so
  // this only hands `on` over to that thread (posted, never sent) and returns at once; the tab
  // applies it there with SetEnabled. It must not wait for the tab's thread, which may itself be
  // waiting for moduleLock.
  virtual void PostEnabled(bool on);

  // The tab's request issuer; its owner is this wrapper.
  CQuery query;
};
