// The document's kept box model against one laid out afresh: after every kind of change a page or
// the add-on makes, each element's box is what a layout of the changed tree from nothing gives.
#include <gtest/gtest.h>
#include <zel/script.h>
#include <zel/text.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dom/ComObject.h"
#include "platform/dom/Document.h"
#include "platform/dom/ScriptLayout.h"
#include "support/Dom.h"

using zel::dom::Box;
using zel::dom::CHtmlDocument;
using zel::dom::Node;
using zel::test::ElementById;
using zel::test::ParseHtml;

namespace {

// Compares the boxes a document keeps between changes with boxes laid out from nothing. Each test
// alternates a change, made by a page script or through the element objects, with a walk over the
// tree that reads both boxes of every element and lists those that differ. That walk is also what
// fills the cache, so leaving out a comparison between two changes would weaken the next one.
// Boxes are compared as text, which covers position and size, and the same text serves as the
// failure message.
std::string Describe(const Box& b) {
  return std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) + "x" +
         std::to_string(b.height);
}

// Every element whose kept box differs from a fresh layout's, with both boxes; the kept boxes
// are read for all of them, so that the next change meets a cache that knows the whole page.
std::string Differences(IHTMLDocument2* document) {
  // The kept boxes and the node tree belong to the implementation class and not to the COM
  // interface, hence the step down to it.
  CHtmlDocument* doc = zel::dom::ImplOf<CHtmlDocument>(document);
  std::string out;
  int index = 0;
  zel::dom::Walk(doc->root(), [&](Node* n) {
    // Text and other nodes are passed over without being counted, so the number in a message is
    // the element's position among the elements in walk order. Returning true lets the walk go on.
    if (!n->IsElement()) return true;
    // The member function answers from the document's kept model; the free function is given
    // nothing but the node and lays the tree out afresh.
    const Box kept = doc->BoxOf(n), fresh = zel::dom::BoxOf(n);
    if (Describe(kept) != Describe(fresh))
      out += " <" + Narrow(n->name) + "> #" + std::to_string(index) + " kept " + Describe(kept) +
             " fresh " + Describe(fresh) + ";";
    ++index;
    return true;
  });
  return out;
}

// Checks the error count as well as the result. A script that threw before its change would leave
// the page as it was, and the comparison after it would then pass without having tested anything.
void Eval(IHTMLDocument2* doc, const std::string& script) {
  EXPECT_EQ(zel::test::RunPageScript(doc, script), S_OK) << script;
  EXPECT_EQ(ZelGetScriptErrors(doc, nullptr), 0) << script;
}

// Some rules match nothing at first and come into force through a step: ".wide p" once a gets the
// class wide, and "#box.tall" once the paragraph p2 takes over the id box with the class tall. A
// cache that looked only at the changed element's own style would miss these.
constexpr const char* kPage =
    "<html><head><style>.wide p { width: 300px } #box.tall { height: 90px }"
    " .pad { padding: 5px; border: 2px solid; margin: 7px 3px } span.big { width: 40px }"
    " #abs { position: absolute; left: 10px; top: 30px }</style></head><body>"
    "<div id=a class=pad><p id=p1>one <b id=b1>two</b> three</p><div id=box>box</div></div>"
    "<div id=list><span id=s1>abc</span><span id=s2 class=x>de</span><img id=img src=x.png>"
    "</div><div id=abs style='display: none'><div id=inner>card text</div></div>"
    "<div id=c><p id=p2>para</p><p id=p3>para three</p></div></body></html>";

// One change after another on one page, each met by the boxes the steps before left kept.
TEST(LayoutCacheTest, KeptBoxesFollowEveryChange) {
  // The text names the change in the failure message; the function carries it out.
  struct Step {
    const char* change;
    std::function<void(IHTMLDocument2*)> make;
  };
  // Wraps a script text as a step. Only the pointer is captured, which is enough because the steps
  // pass string literals.
  auto script = [](const char* text) { return [text](IHTMLDocument2* doc) { Eval(doc, text); }; };
  // The order is part of the test, as later steps build on earlier ones. After the step for the
  // ids, box means the paragraph p2, so that is the node removed further down; p3 has moved into
  // the list before a new style sheet gives it a margin; and p1 is put into the list that is
  // emptied near the end.
  const Step steps[] = {
      {"a block's style", script("document.getElementById('box').style.height = '55px';")},
      {"an ancestor's class", script("document.getElementById('a').className = 'pad wide';")},
      {"ids", script("document.getElementById('box').id = 'gone';"
                     "var p = document.getElementById('p2'); p.id = 'box'; p.className = 'tall';")},
      {"an inline element's text",
       script("document.getElementById('b1').innerHTML = 'a much longer text';")},
      {"a block inserted", script("document.getElementById('p1').insertAdjacentHTML('afterEnd',"
                                  " '<div class=pad>new</div>');")},
      {"a node moved",
       script("document.getElementById('c').appendChild(document.getElementById('s1'));")},
      {"a node moved before another",
       script("var l = document.getElementById('list');"
              " l.insertBefore(document.getElementById('p3'), document.getElementById('s2'));")},
      {"a node removed",
       script("var b = document.getElementById('box'); b.parentNode.removeChild(b);")},
      {"a style sheet added",
       script("document.getElementById('c').insertAdjacentHTML('beforeEnd',"
              " '<style>#p3 { margin: 20px } .x { width: 50px; display: block }</style>');")},
      {"an image's size", script("document.getElementById('img').setAttribute('width', '64');")},
      {"an attribute the layout does not read",
       script("document.getElementById('img').setAttribute('title', 'a picture');")},
      {"a card shown", script("var a = document.getElementById('abs'); a.style.display = 'block';"
                              " a.style.left = '40px';")},
      {"a node removed and put in elsewhere",
       script("var p = document.getElementById('p1'); p.parentNode.removeChild(p);"
              " document.getElementById('list').appendChild(p);")},
      {"a node made and inserted",
       script("var d = document.createElement('div'); d.innerHTML = '<span>made</span>';"
              " document.getElementById('inner').appendChild(d);")},
      {"a style sheet removed",
       script("var s = document.getElementsByTagName('style')[0]; s.parentNode.removeChild(s);")},
      {"a class through the element object",
       [](IHTMLDocument2* doc) {
         // Goes through the COM element and not the script binding, so this way of changing a
         // class must reach the kept boxes too. A failed ASSERT leaves just this lambda, and the
         // steps after it still run.
         ASSERT_EQ(ElementById(doc, ZT("list"))->put_className(CComBSTR(ZT("pad"))), S_OK);
       }},
      {"a style through setAttribute of the element object",
       [](IHTMLDocument2* doc) {
         ASSERT_EQ(ElementById(doc, ZT("c"))
                       ->setAttribute(CComBSTR(ZT("style")), CComVariant(ZT("padding: 9px")), 0),
                   S_OK);
       }},
      {"a container's text", script("document.getElementById('a').innerText = 'plain text';")},
      {"a container emptied", script("document.getElementById('list').innerHTML = '';")},
      {"a written document",
       [](IHTMLDocument2* doc) {
         // write takes its text as an array of variants. SafeArrayPutElement stores a copy, so
         // html keeps its own string and SafeArrayDestroy frees the one in the array.
         SAFEARRAY* parts = SafeArrayCreateVector(VT_VARIANT, 0, 1);
         LONG index = 0;
         CComVariant html(ZT("<body><div style='margin: 4px'>written</div><p>again</p></body>"));
         SafeArrayPutElement(parts, &index, &html);
         EXPECT_EQ(doc->write(parts), S_OK);
         SafeArrayDestroy(parts);
         EXPECT_EQ(doc->close(), S_OK);
       }},
  };
  CComPtr<IHTMLDocument2> doc = ParseHtml(kPage);
  ASSERT_EQ(ZelRunDocumentScripts(doc), S_OK);
  // Besides checking the starting page, this reads every kept box, so that the first step already
  // meets a filled cache.
  EXPECT_EQ(Differences(doc), "") << "before any change";
  for (const Step& step : steps) {
    step.make(doc);
    EXPECT_EQ(Differences(doc), "") << "after " << step.change;
  }
}

// Content inserted past the depth limit goes to the node at the limit, beside what was inserted:
// a subtree laid out elsewhere, taken out by a page script and put in there, is laid out anew.
TEST(LayoutCacheTest, KeptBoxesFollowInsertionsPastTheDepthLimit) {
  // The margin applies to paragraphs under top alone. Moving them out of it changes their boxes,
  // which is what a stale entry would get wrong.
  std::string page = "<style>#top p { margin: 9px }</style><body><div id=top></div>";
  // Four levels more than the limit, so the span's markup lies past it and the parser attaches the
  // span to the last ancestor it allows.
  for (int i = 0; i < zel::dom::kMaxDepth + 4; ++i) page += "<div>";
  page += "<span id=deep>x</span>";
  CComPtr<IHTMLDocument2> doc = ParseHtml(page);
  ASSERT_EQ(ZelRunDocumentScripts(doc), S_OK);
  // Lays the subtree out under top first; the comparison that follows makes the document keep its
  // boxes there.
  Eval(doc,
       "document.getElementById('top').insertAdjacentHTML('beforeEnd',"
       " '<div><p>one</p><p>two, a longer one</p></div>');");
  EXPECT_EQ(Differences(doc), "");
  // The variable f holds the subtree while it is out of the tree. The parent of deep is the node
  // at the limit, so the subtree's own children would lie beyond it.
  Eval(doc,
       "var t = document.getElementById('top'), f = t.children[0]; t.removeChild(f);"
       " document.getElementById('deep').parentNode.appendChild(f);");
  EXPECT_EQ(Differences(doc), "");
}

}  // namespace
