// The band window: a child of the band site's window that holds the toolbar as its only child,
// passes the toolbar's notifications (clicks, tooltips) on to the toolbar's message map, owns
// the rating popup and keeps the popup page template in memory.
//
// Threads. Created by the add-on object on the tab's user-interface thread, with style
// WS_CHILD, and used and destroyed there.
#pragma once
#include <atlbase.h>
#include <atlwin.h>
#include <windows.h>
#include <zel/text.h>

#include <memory>

#include "ui/PopupPage.h"
#include "ui/ZelToolbar.h"

// The popup page template: RT_RCDATA resource 300 of the module.
constexpr WORD kPopupTemplateId = 300;

class CReflectionWnd : public CWindowImpl<CReflectionWnd> {
 public:
  DECLARE_WND_CLASS_EX(nullptr, CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, COLOR_WINDOW)

  BEGIN_MSG_MAP(CReflectionWnd)
  MESSAGE_HANDLER(WM_CREATE, OnCreate)
  CHAIN_MSG_MAP_MEMBER(toolbar)
  END_MSG_MAP()

  CReflectionWnd();
  // Frees the template, destroys the window if it is still there, then the popup and the
  // toolbar.
  ~CReflectionWnd() override;
  CReflectionWnd(const CReflectionWnd&) = delete;
  CReflectionWnd& operator=(const CReflectionWnd&) = delete;

  // The popup page template converted from the module's text, or null without one.
  std::unique_ptr<OLECHAR[]> templateText;
  CZelToolbar toolbar;
  CPopupWnd popup;

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  void LoadTemplate();
};
