// What a document makes of the parts that sit above it (elements, collections, style sheets, the
// script objects) and what it tells its scripts: declared here for Document.cpp, defined in each
// part's own file, which includes Document.h. So the document includes none of the parts that
// include it. Internal to the platform.
#pragma once
#include <atlbase.h>
#include <mshtml.h>
#include <zel/text.h>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace zel::dom {

class CHtmlDocument;
class Node;
class ScriptHost;

// The element object of node, which becomes node's wrapper (Element.cpp).
CComPtr<IHTMLElement> NewElement(CHtmlDocument* document, std::shared_ptr<Node> node);

// The live collection of the elements inside root that filter takes, every one when filter is
// empty (Collection.cpp).
CComPtr<IHTMLElementCollection> NewElementCollection(CHtmlDocument* document,
                                                     std::shared_ptr<Node> root,
                                                     std::function<bool(const Node&)> filter);

// get_styleSheets and createStyleSheet of the document; the behaviour is described in mshtml.h
// (StyleSheet.cpp).
HRESULT GetStyleSheets(CHtmlDocument* document, IHTMLStyleSheetsCollection** out);
HRESULT CreateStyleSheet(CHtmlDocument* document, zel::OleStringView href, LONG index,
                         IHTMLStyleSheet** out);

// get_Script and get_parentWindow of the document (ScriptObjects.cpp).
HRESULT MakeScriptDispatch(CHtmlDocument* document, IDispatch** out);
HRESULT MakeWindow(CHtmlDocument* document, IHTMLWindow2** out);

// What the document tells its scripts (ScriptHost.cpp): document.close() made new content (its
// scripts run in document order, then the body's load); nodes were put into the document (their
// defer scripts are queued).
void RunWrittenScripts(CHtmlDocument* document);
void QueueInsertedScripts(ScriptHost& scripts, const std::vector<Node*>& roots);

}  // namespace zel::dom
