// Style sheets (IHTMLStyleSheet, IHTMLStyleSheetsCollection) over a document's style and link
// elements. Internal to the platform; the behaviour is described in mshtml.h.
#pragma once
#include <mshtml.h>
#include <zel/text.h>

#include <string_view>

namespace zel::dom {

class CHtmlDocument;

HRESULT GetStyleSheets(CHtmlDocument* document, IHTMLStyleSheetsCollection** out);
HRESULT CreateStyleSheet(CHtmlDocument* document, zel::OleStringView href, LONG index,
                         IHTMLStyleSheet** out);

}  // namespace zel::dom
