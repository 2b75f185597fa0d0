/*
 * Finds a band's pop-up window and works on the page inside it. PopupHtml and ActInPopup both
 * reach the page through PopupDocument, which supplies the message when there is none. ActInPopup
 * then looks up one element by id and clicks it, fills it or submits its form.
 */
#include "PopupInput.h"

#include <atlbase.h>
#include <exdisp.h>
#include <mshtml.h>
#include <zel/control.h>
#include <zel/dom.h>
#include <zel/windows.h>

#include <algorithm>

#include "HostText.h"

namespace zel::host {
namespace {

CComPtr<IHTMLDocument2> PopupDocument(HWND popup, std::string* error) {
  CComPtr<IWebBrowser2> control;
  CComPtr<IDispatch> document;
  if (FAILED(ZelGetBrowserControl(popup, &control)) || !control) {
    *error = "the popup holds no browser control";
    return nullptr;
  }
  control->get_Document(&document);
  CComQIPtr<IHTMLDocument2> html(document);
  if (!html) *error = "the popup's browser control shows no page";
  return html;
}

// Accepts a form itself or an input field, which is asked for its form. Any other element gives
// null.
CComPtr<IHTMLFormElement> FormOf(IHTMLElement* element) {
  CComQIPtr<IHTMLFormElement> form(element);
  if (form) return form;
  CComQIPtr<IHTMLInputElement> field(element);
  if (field) field->get_form(&form);
  return form;
}

}  // namespace

HWND FindBandPopup(HWND band) {
  ZEL_WINDOW_STATE w{};
  HWND root = band;
  while (ZelGetWindowState(root, &w) && w.parent) root = w.parent;
  // Saved before the search, which reuses w for every window it examines.
  const DWORD thread = w.threadId;
  HWND windows[256];
  UINT count = std::min<UINT>(ZelListWindows(nullptr, windows, 256), 256);
  for (UINT i = 0; i < count; ++i) {
    if (ZelGetWindowState(windows[i], &w) && w.owner == root && w.threadId == thread &&
        (w.style & WS_POPUP))
      return windows[i];
  }
  return nullptr;
}

bool PopupHtml(HWND popup, std::string* html, std::string* error) {
  CComPtr<IHTMLDocument2> document = PopupDocument(popup, error);
  if (!document) return false;
  CComBSTR text;
  ZelGetDocumentHtml(document, &text);
  *html = Narrow(text.View());
  return true;
}

bool ActInPopup(HWND popup, PopupAction action, const std::string& id, const std::string& text,
                std::string* error) {
  // FindBandPopup also returns hidden pop-ups, so visibility is tested here. PopupHtml makes no
  // such test and can read a hidden one.
  if (!IsWindowVisible(popup)) {
    *error = "the popup is not open";
    return false;
  }
  CComPtr<IHTMLDocument2> document = PopupDocument(popup, error);
  // The lookup by id belongs to IHTMLDocument3. A null document gives a null byId too, and
  // PopupDocument has then already set the message.
  CComQIPtr<IHTMLDocument3> byId(document);
  if (!byId) return false;
  CComPtr<IHTMLElement> element;
  byId->getElementById(CComBSTR(Widen(id)), &element);
  if (!element) {
    *error = "the popup's page has no element \"" + id + "\"";
    return false;
  }
  switch (action) {
    case PopupAction::kClick:
      element->click();
      return true;
    case PopupAction::kType: {
      CComQIPtr<IHTMLInputElement> field(element);
      // Only input elements can be typed into; other elements fail this query and are refused.
      if (!field) {
        *error = "\"" + id + "\" is no field to type into";
        return false;
      }
      field->put_value(CComBSTR(Widen(text)));
      return true;
    }
    case PopupAction::kSubmit: {
      CComPtr<IHTMLFormElement> form = FormOf(element);
      if (!form) {
        *error = "\"" + id + "\" is neither a form nor a field of one";
        return false;
      }
      form->submit();
      return true;
    }
  }
  return false;
}

}  // namespace zel::host
