#include "decoration/InputGuard.h"

#include <atlbase.h>
#include <mshtml.h>
#include <zel/text.h>

#include <string_view>

#include "decoration/Overlays.h"
#include "decoration/TabPage.h"
#include "decoration/TrustChoice.h"

namespace {

// Page state: the distinct text inputs seen holding four digits, and whether this page has
// warned already (it warns once).
constexpr const OLECHAR* kCheckScript =
    ZT("&nbsp;<script defer language=\"JavaScript\">\n"
       "var g_inputsCnt = 0;\n"
       "var g_InputThis = new Array(null, null, null, null);\n"
       "var g_alerted = false;\n"
       "function onInputBlur(input) {\n"
       "  var bCreditNumber = CheckInputOnCreditNumber(input);\n"
       "  var bPassword = CheckInputOnPassword(input);\n"
       "  if (bCreditNumber || bPassword) {\n"
       "    var el = document.getElementById(\"zelccarddiv\");\n"
       "    if (el) {\n"
       "      el.style.left = \"0px\";\n"
       "      el.style.top = \"0px\";\n"
       "      el.style.width = \"100%\";\n"
       "      el.style.height = \"100%\";\n"
       "      el.style.display = \"block\";\n"
       "    }\n"
       "  }\n"
       "}\n"
       "function CheckInputOnCreditNumber(input) {\n"
       "  if (g_alerted) return false;\n"
       "  if (input.type == 'text') {\n"
       "    if (is4DigitsCardNumber(input.value) && g_inputsCnt < 4) {\n"
       "      var seen = false;\n"
       "      for (var i = 0; i < g_inputsCnt; i++) {\n"
       "        if (g_InputThis[i] == input) seen = true;\n"
       "      }\n"
       "      if (!seen) {\n"
       "        g_InputThis[g_inputsCnt] = input;\n"
       "        g_inputsCnt++;\n"
       "      }\n"
       "    }\n"
       "    g_alerted = (g_inputsCnt == 4);\n"
       "    if (g_alerted) {\n"
       "      g_inputsCnt = 0;\n"
       "    } else {\n"
       "      g_alerted = isCreditCardNumber(input.value);\n"
       "    }\n"
       "  }\n"
       "  return g_alerted;\n"
       "}\n"
       "function CheckInputOnPassword(input) {\n"
       "  if (g_alerted) return false;\n"
       "  if (input.type == 'password') {\n"
       "    g_alerted = (input.value.length > 0);\n"
       "  }\n"
       "  return g_alerted;\n"
       "}\n"
       "function is4DigitsCardNumber(val) {\n"
       "  return val.length == 4 && val.search(new RegExp('[0-9]{4}')) == 0;\n"
       "}\n"
       "function isCreditCardNumber(val) {\n"
       "  if (val.length == 19) {\n"
       "    return val.search(new RegExp('[0-9]{4}-[0-9]{4}-[0-9]{4}-[0-9]{4}')) == 0;\n"
       "  }\n"
       "  if (val.length == 16) {\n"
       "    return val.search(new RegExp('[0-9]{4}[0-9]{4}[0-9]{4}[0-9]{4}')) == 0;\n"
       "  }\n"
       "  return false;\n"
       "}\n"
       "</script>");

}  // namespace

const OLECHAR* InputCheckScript() { return kCheckScript; }

void InstallInputGuard(CTabPage& tab) {
  if (tab.overlayShown) return;
  const OverlayTexts& texts = GetOverlayTexts();
  tab.warning =
      PageWarning{PageWarning::Kind::kSensitiveInput, InjectWarning(tab, texts.sensitiveInput)};
  InjectWarning(tab, kCheckScript);
  InjectWarning(tab, texts.warningScript);
  tab.overlayShown = true;
  WatchTrustChoice(tab);

  CComPtr<IHTMLDocument2> document = CurrentDocument(tab);
  CComPtr<IHTMLElementCollection> all;
  if (!document || FAILED(document->get_all(&all)) || !all) return;
  CComPtr<IDispatch> inputsDispatch;
  if (FAILED(all->tags(CComVariant(ZT("input")), &inputsDispatch)) || !inputsDispatch) return;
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
    if (!element || !control || FAILED(element->getAttribute(CComBSTR(ZT("type")), 0, &type)) ||
        type.vt != VT_BSTR)
      continue;
    zel::OleStringView text(type.bstrVal, SysStringLen(type.bstrVal));
    if (text != ZT("text") && text != ZT("password")) continue;
    CComVariant handler(static_cast<IDispatch*>(new CInputEventHandler(OnInputBlur, &tab)));
    control->put_onblur(handler);
  }
}

void OnInputBlur(VARIANT* pVarResult, void* userData) {
  CTabPage& tab = *static_cast<CTabPage*>(userData);
  // The guard has yielded to another warning.
  if (tab.warning.kind != PageWarning::Kind::kSensitiveInput) return;
  CComPtr<IHTMLDocument2> document = CurrentDocument(tab);
  CComPtr<IHTMLWindow2> window;
  if (!document || FAILED(document->get_parentWindow(&window)) || !window) return;
  CComPtr<IHTMLEventObj> event;
  if (FAILED(window->get_event(&event)) || !event) return;
  CComPtr<IHTMLElement> source;
  if (FAILED(event->get_srcElement(&source)) || !source) return;
  CComPtr<IDispatch> script;
  if (FAILED(document->get_Script(&script)) || !script) return;
  CComBSTR name(ZT("onInputBlur"));
  LPOLESTR names[] = {name};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(script->GetIDsOfNames(IID_NULL, names, 1, 0x800, &id))) return;
  VARIANT argument;
  argument.vt = VT_DISPATCH;
  argument.pdispVal = source;  // source holds it for the call
  DISPPARAMS params{&argument, nullptr, 1, 0};
  script->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, pVarResult, nullptr, nullptr);
}
