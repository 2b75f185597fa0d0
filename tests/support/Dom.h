// Documents in tests: parse markup into a real document, read texts back as UTF-8.
#pragma once
#include <atlbase.h>
#include <exdisp.h>
#include <mshtml.h>
#include <zel/dom.h>
#include <zel/text.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/Text.h"

namespace zel::test {

// A document parsed from markup, at address url; null when the markup is refused.
inline CComPtr<IHTMLDocument2> ParseHtml(
    std::string_view markup, const OLECHAR* url = ZT("http://example.com/dir/page.html")) {
  CComPtr<IHTMLDocument2> doc;
  ZelCreateHtmlDocument(markup.data(), markup.size(), url, &doc);
  return doc;
}

// The whole document as HTML.
inline std::string DocumentHtml(IHTMLDocument2* doc) {
  CComBSTR html;
  ZelGetDocumentHtml(doc, &html);
  return ::Narrow(html.View());
}

inline CComPtr<IHTMLElement> ElementById(IHTMLDocument2* doc, const OLECHAR* id) {
  CComQIPtr<IHTMLDocument3> doc3(doc);
  CComPtr<IHTMLElement> e;
  if (doc3) doc3->getElementById(CComBSTR(id), &e);
  return e;
}

// The document's elements of a tag, in document order.
inline std::vector<CComPtr<IHTMLElement>> ElementsByTag(IHTMLDocument2* doc, const OLECHAR* tag) {
  std::vector<CComPtr<IHTMLElement>> elements;
  CComQIPtr<IHTMLDocument3> doc3(doc);
  CComPtr<IHTMLElementCollection> found;
  if (!doc3 || FAILED(doc3->getElementsByTagName(CComBSTR(tag), &found)) || !found) return elements;
  LONG n = 0;
  found->get_length(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IDispatch> item;
    found->item(CComVariant(static_cast<int>(i)), CComVariant(), &item);
    elements.emplace_back(CComQIPtr<IHTMLElement>(item));
  }
  return elements;
}

inline std::string OuterHtml(IHTMLElement* e) {
  CComBSTR html;
  if (e) e->get_outerHTML(&html);
  return ::Narrow(html.View());
}

// A global of the document's scripts (through get_Script); empty when there is none.
inline CComVariant ScriptGlobal(IHTMLDocument2* doc, const OLECHAR* name) {
  CComPtr<IDispatch> globals;
  CComVariant value;
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (!doc || FAILED(doc->get_Script(&globals)) || !globals ||
      FAILED(globals->GetIDsOfNames(IID_NULL, names, 1, 0x800, &id)))
    return value;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  globals->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
  return value;
}

// Runs code in the document's scripts as the page's own (eval); the call's result.
inline HRESULT RunPageScript(IHTMLDocument2* doc, const std::string& code) {
  CComPtr<IDispatch> globals;
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(ZT("eval"))};
  HRESULT hr = doc ? doc->get_Script(&globals) : E_POINTER;
  if (SUCCEEDED(hr)) hr = globals->GetIDsOfNames(IID_NULL, names, 1, 0x800, &id);
  if (FAILED(hr)) return hr;
  CComVariant text(zel::OleString(code.begin(), code.end()).c_str());
  DISPPARAMS params = {&text, nullptr, 1, 0};
  CComVariant result;
  return globals->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
}

// The document a browser shows, or null.
inline CComPtr<IHTMLDocument2> BrowserDocument(IWebBrowser2* browser) {
  CComPtr<IDispatch> d;
  if (browser) browser->get_Document(&d);
  return CComQIPtr<IHTMLDocument2>(d);
}

// The HTML of the document a browser shows, "" without one.
inline std::string BrowserHtml(IWebBrowser2* browser) {
  CComPtr<IHTMLDocument2> doc = BrowserDocument(browser);
  return doc ? DocumentHtml(doc) : "";
}

// Clicks the element of that id in the document a browser shows; false when there is none.
inline bool ClickById(IWebBrowser2* browser, const OLECHAR* id) {
  CComPtr<IHTMLDocument2> doc = BrowserDocument(browser);
  CComPtr<IHTMLElement> e = doc ? ElementById(doc, id) : nullptr;
  return e && SUCCEEDED(e->click());
}

}  // namespace zel::test
