// The toolbar with the rating button.
//
// The beginning of the class: so far it holds the toolbar's request issuer and declares the one
// call that the update reply handler makes. The window, the button and the popup come with the
// toolbar code, which extends this class.
#pragma once
#include <oleauto.h>

#include "net/Query.h"

class CZelToolbar {
 public:
  CZelToolbar();
  CZelToolbar(const CZelToolbar&) = delete;
  CZelToolbar& operator=(const CZelToolbar&) = delete;

  // Opens url in a new tab of the toolbar's browser; the caller keeps url. Called on the
  // toolbar's thread. Virtual so that tests of the update reply can watch the call.
  virtual void OpenInNewTab(BSTR url);

  // The toolbar's request issuer (update check, login, logout); its owner is this toolbar.
  CQuery query;
};
