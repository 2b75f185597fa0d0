#include "decoration/PageWarnings.h"

#include <atlbase.h>
#include <mshtml.h>
#include <zel/text.h>
#include <zel/userevent.h>

#include <memory>
#include <string_view>
#include <utility>

#include "core/Helpers.h"
#include "core/NoThrow.h"
#include "decoration/Overlays.h"
#include "decoration/TabPage.h"
#include "rating/RatingStorage.h"

// ---- The page's events ----

CInputEventHandler::CInputEventHandler(Callback callback, void* userData)
    : callback(callback), userData(userData) {}

HRESULT CInputEventHandler::Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS*,
                                   VARIANT* pVarResult, EXCEPINFO*, UINT*) {
  if (dispIdMember != DISPID_VALUE || !callback) return S_OK;
  return CallNoThrow([&] { callback(pVarResult, userData); });
}

// ---- The trust choice ----

namespace {

// The overlay's trust link: its first anchor, as the overlay's markup has it.
CComPtr<IHTMLElement> FirstAnchor(IHTMLElement* overlay) {
  CComPtr<IDispatch> allDispatch;
  if (FAILED(overlay->get_all(&allDispatch)) || !allDispatch) return nullptr;
  CComQIPtr<IHTMLElementCollection> all(allDispatch);
  CComPtr<IDispatch> anchorsDispatch;
  if (!all || FAILED(all->tags(CComVariant(ZT("a")), &anchorsDispatch)) || !anchorsDispatch)
    return nullptr;
  CComQIPtr<IHTMLElementCollection> anchors(anchorsDispatch);
  CComVariant first(0);
  CComPtr<IDispatch> anchor;
  if (!anchors || FAILED(anchors->item(first, first, &anchor)) || !anchor) return nullptr;
  return CComQIPtr<IHTMLElement>(anchor);
}

// COM identity: both are the same object.
bool SameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return false;
  CComPtr<IUnknown> ua, ub;
  return SUCCEEDED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua))) &&
         SUCCEEDED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub))) && ua == ub;
}

// The click being handled is a user's on link (not on the link of an overlay that has gone,
// which the page may have kept and put back), and link is inside overlay with the content it
// went in with.
bool UsersClickOnIntactLink(IHTMLDocument2* document, IHTMLElement* overlay, IHTMLElement* link,
                            const CComBSTR& label) {
  CComPtr<IHTMLWindow2> window;
  CComPtr<IHTMLEventObj> event;
  CComPtr<IHTMLElement> source;
  if (FAILED(document->get_parentWindow(&window)) || !window || FAILED(window->get_event(&event)) ||
      !event || !ZelIsUserEvent(event) || FAILED(event->get_srcElement(&source)) ||
      !SameObject(source, link))
    return false;
  VARIANT_BOOL inside = VARIANT_FALSE;
  CComBSTR content;
  return SUCCEEDED(overlay->contains(link, &inside)) && inside == VARIANT_TRUE &&
         SUCCEEDED(link->get_innerHTML(&content)) && content.View() == label.View();
}

// The document's site becomes a trusted domain.
void RecordTrustedDomain(IHTMLDocument2* document) {
  CComBSTR address;
  if (FAILED(document->get_URL(&address))) return;
  CComBSTR siteKey;
  if (FAILED(GetSiteKey(address, nullptr, &siteKey))) siteKey.Empty();
  CComBSTR trustKey(kDomainTrustKeyPrefix);
  trustKey += siteKey;
  CRatingStorage* storage = GetRatingStorage();
  storage->Remove(trustKey);
  storage->Insert(trustKey, std::make_unique<CSiteRating>());
}

}  // namespace

void WatchTrustChoice(CTabPage& tab) {
  PageWarning& warning = tab.warning;
  if (!warning.overlay) return;
  CComPtr<IHTMLElement> link = FirstAnchor(warning.overlay);
  CComQIPtr<IHTMLElement2> target(link);
  CComBSTR label;
  if (!target || FAILED(link->get_innerHTML(&label))) return;
  CComPtr<IDispatch> listener(new CInputEventHandler(OnTrustControlClick, &tab));
  VARIANT_BOOL attached = VARIANT_FALSE;
  if (FAILED(target->attachEvent(CComBSTR(ZT("onclick")), listener, &attached)) ||
      attached != VARIANT_TRUE)
    return;
  warning.trustLink = link;
  warning.trustLabel = std::move(label);
}

void OnTrustControlClick(VARIANT*, void* userData) {
  const PageWarning& warning = static_cast<CTabPage*>(userData)->warning;
  // Held here: nothing the tab does meanwhile lets them go under us.
  CComPtr<IHTMLElement> overlay = warning.overlay, link = warning.trustLink;
  if (!overlay || !link) return;
  CComPtr<IDispatch> documentDispatch;
  if (FAILED(overlay->get_document(&documentDispatch)) || !documentDispatch) return;
  CComQIPtr<IHTMLDocument2> document(documentDispatch);
  if (!document || !UsersClickOnIntactLink(document, overlay, link, warning.trustLabel)) return;
  CComVariant choice;
  if (FAILED(overlay->getAttribute(CComBSTR(ZT("bTrust")), 0, &choice)) || choice.vt != VT_BOOL ||
      choice.boolVal != VARIANT_TRUE)
    return;
  // Out of memory: no trusted domain this time.
  CallNoThrow([&] { RecordTrustedDomain(document); });
}

// ---- The sensitive-input guard ----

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

// ---- The warnings ----

namespace {

using Kind = PageWarning::Kind;

// Takes the page's warning out: its overlay leaves the page (with its trust link) and the input
// guard's blur handlers, which stay on the fields, do nothing from now on.
void RemoveWarning(CTabPage& tab) {
  if (tab.warning.overlay) tab.warning.overlay->put_outerHTML(CComBSTR(ZT("")));
  tab.warning = PageWarning{};
  tab.overlayShown = false;
}

void ShowPhishingOverlay(CTabPage& tab) {
  if (tab.overlayShown && tab.warning.kind == Kind::kPhishing) return;
  // A phishing page shows the phishing warning whatever went in first: that yields.
  if (tab.overlayShown) RemoveWarning(tab);
  tab.warning = PageWarning{Kind::kPhishing, InjectWarning(tab, GetOverlayTexts().phishing)};
  InjectWarning(tab, GetOverlayTexts().warningScript);
  tab.overlayShown = true;
  WatchTrustChoice(tab);
}

void ShowVaultexOverlay(CTabPage& tab) {
  if (tab.overlayShown) return;
  tab.warning = PageWarning{Kind::kVaultex, InjectWarning(tab, GetOverlayTexts().vaultex)};
  InjectWarning(tab, GetOverlayTexts().vaultexScript);
  tab.overlayShown = true;
}

// The tab's address is a web address whose site is no trusted domain of the cache.
bool UntrustedWebSite(CTabPage& tab) {
  CComBSTR siteKey;
  bool webAddress = false;
  if (!tab.url || FAILED(GetSiteKey(tab.url, &webAddress, &siteKey)) || !webAddress) return false;
  CComBSTR trustKey(kDomainTrustKeyPrefix);
  trustKey += siteKey;
  CSiteRating entry;
  // Only the presence of the key counts; the record read into entry is not looked at.
  return !GetRatingStorage()->Lookup(trustKey, entry);
}

}  // namespace

void InjectPhishingWarning(CTabPage& tab) {
  if (tab.phishingFlag && !tab.trustedFlag) ShowPhishingOverlay(tab);
}

void GuardLateRedRating(CTabPage& tab) {
  if (!tab.documentComplete || !tab.documentProcessed || tab.overlayShown || tab.phishingFlag ||
      tab.vaultexOfferFlag)
    return;
  if (tab.ratingLevel == 3 && !tab.trustedFlag && UntrustedWebSite(tab)) InstallInputGuard(tab);
}

void ShowPageWarnings(CTabPage& tab, WarningMoment moment) {
  if (moment == WarningMoment::kDocumentComplete) {
    // A trusted site with a phishing verdict falls through to the offer. Without an offer it gets
    // nothing, as the guard also needs trustedFlag to be false.
    if (tab.phishingFlag && !tab.trustedFlag) {
      ShowPhishingOverlay(tab);
    } else if (tab.vaultexOfferFlag) {
      ShowVaultexOverlay(tab);
    } else if (tab.ratingLevel == 3 && !tab.trustedFlag) {
      InstallInputGuard(tab);
    }
    return;
  }
  // A domain trusted while the page was open (in this tab or another) is not warned about.
  if (tab.phishingFlag && !tab.trustedFlag) {
    ShowPhishingOverlay(tab);
  } else if (!tab.vaultexOfferFlag) {
    if (tab.ratingLevel == 3 && !tab.trustedFlag && UntrustedWebSite(tab)) InstallInputGuard(tab);
  } else {
    ShowVaultexOverlay(tab);
  }
}
