// The tab wrapper: the browser tab's event sink, page state and site check.
//
// The beginning of the class: so far it holds the tab's request issuer and declares the site
// check that the tab's reply handlers call back. The event sink, the page state and the check
// itself come with the navigation code, which extends this class.
#pragma once
#include "net/Query.h"

class CTabWrapper {
 public:
  CTabWrapper();
  CTabWrapper(const CTabWrapper&) = delete;
  CTabWrapper& operator=(const CTabWrapper&) = delete;

  // The site check of the tab's current address; mayQuery false sends no rating request.
  // Called on the tab's thread, also by the reply handlers of `query`. Virtual so that tests of
  // the handlers can watch the call.
  virtual void CheckSite(bool mayQuery);

  // The tab's request issuer; its owner is this wrapper.
  CQuery query;
};
