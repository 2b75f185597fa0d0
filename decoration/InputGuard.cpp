#include "decoration/InputGuard.h"

#include <atlbase.h>
#include <mshtml.h>

#include <string>

#include "decoration/Overlays.h"
#include "decoration/TabPage.h"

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

CInputEventHandler::CInputEventHandler(Callback callback, void* userData)
    : callback(callback), userData(userData) {}

HRESULT CInputEventHandler::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch) {
    *ppvObject = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *ppvObject = nullptr;
  return E_NOINTERFACE;
}

ULONG CInputEventHandler::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount)); }

ULONG CInputEventHandler::Release() {
  LONG left = InterlockedDecrement(&refCount);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CInputEventHandler::Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS*,
                                   VARIANT* pVarResult, EXCEPINFO*, UINT*) {
  if (dispIdMember == DISPID_VALUE && callback) callback(pVarResult, userData);
  return S_OK;
}

const char16_t* InputCheckScript() { return kCheckScript; }

void InstallInputGuard(CTabPage& tab) {
  if (tab.overlayShown) return;
  const OverlayTexts& texts = GetOverlayTexts();
  InjectWarning(tab, texts.sensitiveInput);
  InjectWarning(tab, kCheckScript);
  InjectWarning(tab, texts.warningScript);
  tab.overlayShown = true;
}

void OnInputBlur(VARIANT*, void*) {}
