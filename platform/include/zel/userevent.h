// Platform extension: how to tell a user's event from one that a page's script caused.
#pragma once
#include <mshtml.h>
#include <zel/api.h>

// TRUE when event (IHTMLWindow2::get_event, while its handlers run) was fired by a person's
// input: here one of the ZelUser* calls of zel/script.h, or by a focus move such a call made; FALSE for an event that a script
// caused: an element's click(), focus() or blur() called by a page's script or through the DOM
// (IHTMLElement::click), and FALSE for null or foreign objects. setAttribute and other changes
// fire no events at all.
//
// Recording something only on a user's action, for example a choice made in an overlay whose
// controls the page's script calls onclick handlers of:
//   1. Attach a listener to the control, or to an element that contains it (click goes up):
//        CComQIPtr<IHTMLElement2> target(overlay);
//        target->attachEvent(CComBSTR(ZT("onclick")), listener, &attached);
//      The listener is an IDispatch whose Invoke(DISPID_VALUE) runs after the element's own
//      onclick handler (so what that handler wrote, such as an attribute, is already there).
//   2. In the listener's Invoke, take the document's window (get_parentWindow), its event
//      (get_event), and ask ZelIsUserEvent(event). Only when it answers TRUE act on the choice;
//      get_srcElement tells which control was clicked.
// A page's script that sets the attribute or calls the control's click() makes the listener run
// with ZelIsUserEvent FALSE (click()) or not at all (setAttribute).
ZELAPI BOOL ZelIsUserEvent(IHTMLEventObj* event);
