/*
 * Watches the text and password fields of a page and has a script inside the page judge their
 * contents. InstallInputGuard appends the hidden overlay and the two scripts, then gives each
 * suitable input a handler. On a blur, OnInputBlur finds the element through the window's event
 * object and passes it to the script's onInputBlur, which shows the overlay itself, so the verdict
 * is not needed here. The overlay's id and the function's name tie the two sides together and must
 * match.
 */
#include "decoration/InputGuard.h"

#include <atlbase.h>
#include <mshtml.h>

#include <string_view>

#include "decoration/Overlays.h"
#include "decoration/TabPage.h"
#include "decoration/TrustChoice.h"

namespace {

// Page state: the distinct text inputs seen holding four digits, and whether this page has
// warned already (it warns once).
constexpr const char16_t* kCheckScript =
    u"&nbsp;<script defer language=\"JavaScript\">\n"
    u"var g_inputsCnt = 0;\n"
    u"var g_InputThis = new Array(null, null, null, null);\n"
    u"var g_alerted = false;\n"
    u"function onInputBlur(input) {\n"
    u"  var bCreditNumber = CheckInputOnCreditNumber(input);\n"
    u"  var bPassword = CheckInputOnPassword(input);\n"
    u"  if (bCreditNumber || bPassword) {\n"
    u"    var el = document.getElementById(\"zelccarddiv\");\n"
    u"    if (el) {\n"
    u"      el.style.left = \"0px\";\n"
    u"      el.style.top = \"0px\";\n"
    u"      el.style.width = \"100%\";\n"
    u"      el.style.height = \"100%\";\n"
    u"      el.style.display = \"block\";\n"
    u"    }\n"
    u"  }\n"
    u"}\n"
    u"function CheckInputOnCreditNumber(input) {\n"
    u"  if (g_alerted) return false;\n"
    u"  if (input.type == 'text') {\n"
    u"    if (is4DigitsCardNumber(input.value) && g_inputsCnt < 4) {\n"
    u"      var seen = false;\n"
    u"      for (var i = 0; i < g_inputsCnt; i++) {\n"
    u"        if (g_InputThis[i] == input) seen = true;\n"
    u"      }\n"
    u"      if (!seen) {\n"
    u"        g_InputThis[g_inputsCnt] = input;\n"
    u"        g_inputsCnt++;\n"
    u"      }\n"
    u"    }\n"
    u"    g_alerted = (g_inputsCnt == 4);\n"
    u"    if (g_alerted) {\n"
    u"      g_inputsCnt = 0;\n"
    u"    } else {\n"
    u"      g_alerted = isCreditCardNumber(input.value);\n"
    u"    }\n"
    u"  }\n"
    u"  return g_alerted;\n"
    u"}\n"
    u"function CheckInputOnPassword(input) {\n"
    u"  if (g_alerted) return false;\n"
    u"  if (input.type == 'password') {\n"
    u"    g_alerted = (input.value.length > 0);\n"
    u"  }\n"
    u"  return g_alerted;\n"
    u"}\n"
    u"function is4DigitsCardNumber(val) {\n"
    u"  return val.length == 4 && val.search(new RegExp('[0-9]{4}')) == 0;\n"
    u"}\n"
    u"function isCreditCardNumber(val) {\n"
    u"  if (val.length == 19) {\n"
    u"    return val.search(new RegExp('[0-9]{4}-[0-9]{4}-[0-9]{4}-[0-9]{4}')) == 0;\n"
    u"  }\n"
    u"  if (val.length == 16) {\n"
    u"    return val.search(new RegExp('[0-9]{4}[0-9]{4}[0-9]{4}[0-9]{4}')) == 0;\n"
    u"  }\n"
    u"  return false;\n"
    u"}\n"
    u"</script>";

}  // namespace

// The script warns at most once per page, through g_alerted. Four different text inputs holding
// four digits each set it off, as does one holding "1234-5678-9012-3456" (19 characters) or the
// same digits without hyphens (16), or a password field that is not empty. When the number check
// fires, the password check returns false, but onInputBlur joins the two with "or" and still shows
// the overlay.
const char16_t* InputCheckScript() { return kCheckScript; }

void InstallInputGuard(CTabPage& tab) {
  if (tab.overlayShown) return;
  const OverlayTexts& texts = GetOverlayTexts();
  InjectWarning(tab, texts.sensitiveInput);
  InjectWarning(tab, kCheckScript);
  InjectWarning(tab, texts.warningScript);
  // Set before the inputs are bound, so a return further down leaves the page counted as having
  // its overlay and a repeated call adds nothing.
  tab.overlayShown = true;
  WatchTrustChoice(tab, u"zelccarddiv");

  CComPtr<IHTMLDocument2> document = CurrentDocument(tab);
  CComPtr<IHTMLElementCollection> all;
  if (!document || FAILED(document->get_all(&all)) || !all) return;
  CComPtr<IDispatch> inputsDispatch;
  if (FAILED(all->tags(CComVariant(u"input"), &inputsDispatch)) || !inputsDispatch) return;
  CComQIPtr<IHTMLElementCollection> inputs(inputsDispatch);
  LONG length = 0;
  if (!inputs || FAILED(inputs->get_length(&length))) return;
  for (LONG i = 0; i < length; ++i) {
    CComVariant index(i);
    CComPtr<IDispatch> item;
    if (FAILED(inputs->item(index, index, &item)) || !item) continue;
    CComQIPtr<IHTMLElement> element(item);
    CComQIPtr<IHTMLControlElement> control(item);
    CComVariant type;
    if (!element || !control || FAILED(element->getAttribute(CComBSTR(u"type"), 0, &type)) ||
        type.vt != VT_BSTR)
      continue;
    std::u16string_view text(type.bstrVal, SysStringLen(type.bstrVal));
    if (text != u"text" && text != u"password") continue;
    // The new handler's count is 0; the variant raises it to 1 and releases it at the end of the
    // pass. From then on the element's own reference keeps the handler alive, and if put_onblur
    // took none, the handler is deleted there.
    CComVariant handler(static_cast<IDispatch*>(new CInputEventHandler(OnInputBlur, &tab)));
    control->put_onblur(handler);
  }
}

void OnInputBlur(VARIANT* pVarResult, void* userData) {
  CTabPage& tab = *static_cast<CTabPage*>(userData);
  CComPtr<IHTMLDocument2> document = CurrentDocument(tab);
  CComPtr<IHTMLWindow2> window;
  if (!document || FAILED(document->get_parentWindow(&window)) || !window) return;
  CComPtr<IHTMLEventObj> event;
  if (FAILED(window->get_event(&event)) || !event) return;
  CComPtr<IHTMLElement> source;
  if (FAILED(event->get_srcElement(&source)) || !source) return;
  CComPtr<IDispatch> script;
  if (FAILED(document->get_Script(&script)) || !script) return;
  CComBSTR name(u"onInputBlur");
  LPOLESTR names[] = {name};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(script->GetIDsOfNames(IID_NULL, names, 1, 0x800, &id))) return;
  // A plain VARIANT has no destructor, so the pointer borrowed from source is released once, by
  // source.
  VARIANT argument;
  argument.vt = VT_DISPATCH;
  argument.pdispVal = source;  // source holds it for the call
  DISPPARAMS params{&argument, nullptr, 1, 0};
  script->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, pVarResult, nullptr, nullptr);
}
