// The script host over parsed documents: page scripts, the DOM binding, handlers, timers,
// get_Script, focus and blur, and the budgets that stop hostile scripts.
#include <gtest/gtest.h>
#include <zel/script.h>
#include <zel/text.h>

#include <chrono>
#include <string>
#include <utility>

#include "support/Dom.h"
#include "support/Wait.h"

using zel::test::DocumentHtml;
using zel::test::ElementById;
using zel::test::ParseHtml;
using zel::test::PumpUntil;

namespace {

// Loads small pages, runs their scripts in the host and checks the outcome from outside, through
// the COM interfaces a browser add-on would use. Page globals and functions are reached through
// get_Script, results are turned into text for comparison, and the host's error count tells
// whether a script failed. A counting IDispatch object plays the listener for focus and click
// events. Timers and inserted defer scripts need the message loop, so those tests pump it before
// they look. The hostile cases check that a stopped script or handler leaves the page working.
CComPtr<IHTMLDocument2> RunPage(std::string_view markup) {
  CComPtr<IHTMLDocument2> doc = ParseHtml(markup);
  EXPECT_EQ(ZelRunDocumentScripts(doc), S_OK);
  return doc;
}

// Reads a global through get_Script.
CComVariant Global(IHTMLDocument2* doc, const OLECHAR* name) {
  CComPtr<IDispatch> script;
  doc->get_Script(&script);
  DISPID id = DISPID_UNKNOWN;
  // GetIDsOfNames is declared with non-const names, hence the cast.
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  CComVariant v;
  // A name that cannot be found gives an empty variant, which Text turns into an empty string; a
  // test that compares with a real value therefore still fails.
  if (FAILED(script->GetIDsOfNames(IID_NULL, names, 1, 0x800, &id))) return v;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  script->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr);
  return v;
}

// Calls a page function through get_Script as the add-on does; args in call order.
HRESULT Call(IHTMLDocument2* doc, const OLECHAR* name, std::vector<CComVariant> args,
             CComVariant* result) {
  CComPtr<IDispatch> script;
  HRESULT hr = doc->get_Script(&script);
  if (FAILED(hr)) return hr;
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  hr = script->GetIDsOfNames(IID_NULL, names, 1, 0x800, &id);
  if (FAILED(hr)) return hr;
  if (result) result->Clear();  // Invoke takes an empty VARIANT for its result
  // DISPPARAMS wants the arguments last one first: describe(el, 7) is passed as 7, el. The copies
  // are plain VARIANTARGs that own nothing, so args has to stay alive until Invoke returns, which
  // it does as a by-value parameter.
  std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
  DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return script->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
}

// Converts a variant to text for comparing. One that has no string form gives its type number in
// angle brackets, so the failure message shows what came back. The length is taken from the BSTR
// and not from a terminator, so embedded nulls are kept.
std::string Text(const CComVariant& v) {
  CComVariant s;
  if (FAILED(VariantChangeType(&s, &v, 0, VT_BSTR))) return "<" + std::to_string(v.vt) + ">";
  return Narrow(zel::OleStringView(s.bstrVal, SysStringLen(s.bstrVal)));
}

// The count adds up over the life of a document: a test that provokes two errors one after the
// other reads 1 and then 2. A null second argument means the message is not wanted.
LONG Errors(IHTMLDocument2* doc) { return ZelGetScriptErrors(doc, nullptr); }

TEST(ScriptTest, RunsThePagesScriptsInDocumentOrderAgainstTheDom) {
  auto doc = RunPage(
      "<body><div id=a class=c1>x</div><script>var order = 'one';"
      "document.getElementById('a').innerHTML = '<b>' + document.getElementById('a').className"
      " + '</b>';</script><p id=p></p><script>order += ',two:' + "
      "(document.getElementById('p') ? 'p' : 'none') + ':' + document.all.length + ':' + "
      "document.all.tags('div').length + ':' + (window === self && self === top);</script>");
  // By the second script the first has put a b element into the div, so document.all holds html,
  // head, body, div, b, script, p and script, which makes 8, and one of them is a div.
  EXPECT_EQ(Text(Global(doc, ZT("order"))), "one,two:p:8:1:true");
  EXPECT_EQ(zel::test::OuterHtml(ElementById(doc, ZT("a"))),
            "<div id=\"a\" class=\"c1\"><b>c1</b></div>");
  EXPECT_EQ(Errors(doc), 0);
}

TEST(ScriptTest, GetScriptInvokesPageFunctionsWithElementsAndReadsResults) {
  auto doc = RunPage(
      "<input id=i type=password value=secret><script>"
      "function describe(el, n) { return el.type + ':' + el.value + ':' + n; }"
      "function same(el) { return el === document.getElementById('i'); }"
      "function four(val) { return val.length == 4 && val.search('[0-9]{4}') == 0; }"
      "</script>");
  // Kept in a variable because the same object is handed to two page functions below. The cast to
  // IDispatch makes the variant one that holds an object.
  CComPtr<IHTMLElement> input = ElementById(doc, ZT("i"));
  CComVariant result;
  ASSERT_EQ(Call(doc, ZT("describe"),
                 {CComVariant(static_cast<IDispatch*>(input.p)), CComVariant(7)}, &result),
            S_OK);
  EXPECT_EQ(Text(result), "password:secret:7");
  // An element that comes in from outside must turn into the very script object the page gets from
  // its own lookup, or the strict comparison would be false.
  ASSERT_EQ(Call(doc, ZT("same"), {CComVariant(static_cast<IDispatch*>(input.p))}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  struct Case {
    const OLECHAR* value;
    bool four;
  };
  // The page function wants a length of 4 and a match at index 0. 12a4 has the length but no run
  // of four digits, so search gives -1; 12345 matches at 0 but is too long.
  for (Case c : {Case{ZT("1234"), true}, Case{ZT("12a4"), false}, Case{ZT("12345"), false}}) {
    ASSERT_EQ(Call(doc, ZT("four"), {CComVariant(c.value)}, &result), S_OK);
    EXPECT_EQ(result.boolVal != VARIANT_FALSE, c.four) << Narrow(c.value);
  }
  // The page has no such function, and Call passes the failing HRESULT on unchanged. The listener
  // further down relies on this to cope with pages that lack its function.
  EXPECT_EQ(Call(doc, ZT("missing"), {}, &result), DISP_E_MEMBERNOTFOUND);
}

TEST(ScriptTest, SetAttributeKeepsABooleanABooleanForTheDom) {
  auto doc = RunPage(
      "<div id=d></div><script>var d = document.getElementById('d');"
      "d.setAttribute('bTrust', true); d.setAttribute('action', 'yes');"
      "var back = typeof d.getAttribute('bTrust') + typeof d.getAttribute('action');</script>");
  // The two typeof results are joined without a separator: boolean for the attribute set to true,
  // string for the other.
  EXPECT_EQ(Text(Global(doc, ZT("back"))), "booleanstring");
  CComVariant v;
  // The COM side must see the same type as the script does, a VT_BOOL and not the text of one.
  ElementById(doc, ZT("d"))->getAttribute(CComBSTR(ZT("bTrust")), 0, &v);
  EXPECT_EQ(v.vt, VT_BOOL);
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);
}

TEST(ScriptTest, StyleAndTheBoxModel) {
  auto doc = RunPage(
      "<body><div id=card style='display: none; width: 210px'>a</div><div id=w>text</div>"
      "<span id=s>abcd</span><script>var c = document.getElementById('card');"
      "var hidden = c.offsetWidth + 'x' + c.offsetHeight;"
      "c.style.display = 'block'; c.style.left = '15px'; c.style.backgroundColor = 'red';"
      "var shown = c.offsetWidth + 'x' + c.offsetHeight + ' ' + c.style.display;"
      "var w = document.getElementById('w'); var s = document.getElementById('s');"
      "var others = w.offsetWidth + 'x' + w.offsetHeight + ' ' + s.offsetWidth + 'x' + "
      "s.offsetHeight + ' ' + innerWidth + 'x' + innerHeight;</script>");
  // An element that is not displayed has no size, even though its style gives a width.
  EXPECT_EQ(Text(Global(doc, ZT("hidden"))), "0x0");
  // Once shown, the card has its styled width of 210 and the height of one line, 20.
  EXPECT_EQ(Text(Global(doc, ZT("shown"))), "210x20 block");
  // A block without a width fills the window's 1024 pixels, while an inline element is as wide as
  // its text: four characters make 32, so 8 each.
  EXPECT_EQ(Text(Global(doc, ZT("others"))), "1024x20 32x20 1024x768");
  CComVariant style;
  ElementById(doc, ZT("card"))->getAttribute(CComBSTR(ZT("style")), 0, &style);
  // A property that is set again keeps its place, so display stays first; new ones are added in
  // the order the script set them, with backgroundColor written as background-color.
  EXPECT_EQ(Text(style), "display: block; width: 210px; left: 15px; background-color: red;");
}

// The box model reads the page's style sheets under the style attribute, as a browser does.
TEST(ScriptTest, TheBoxModelFollowsTheStyleSheets) {
  // The sheet hides card until the script sets its display, and the print rule's width of 1px is
  // ignored. The box shrunk has no width and takes that of its widest content, 50 against 32 for
  // the text, with two lines making 40. For narrow, the important 300px beats the style
  // attribute's 100px, and div.narrow beats the later .tall by specificity, so the height is 40.
  // The hover rule does not apply to the link, which keeps 16 for two characters.
  auto doc = RunPage(
      "<head><style>/* a card */ #card { display: none; width: 210px; position: absolute; }\n"
      "div.narrow { width: 300px !important; height: 40px } .tall { height: 60px; }\n"
      "#list span { width: 24px } @media print { #card { width: 1px } } a:hover { width: 9px }"
      "</style></head><body><div id=card>a</div><div id=shrunk style='position: absolute'>"
      "<span>abcd</span><div style='width: 50px'>x</div></div>"
      "<div id=narrow class='narrow tall' style='width: 100px'>b</div>"
      "<div id=list><span id=s>abcd</span><a id=a>ab</a></div>"
      "<div id=huge style='width: 1e30px; height: nanpx'>c</div><script>"
      "function box(id) { var e = document.getElementById(id);"
      "  return e.offsetWidth + 'x' + e.offsetHeight; }"
      "var hidden = box('card'); document.getElementById('card').style.display = 'block';"
      "var all = [hidden, box('card'), box('shrunk'), box('narrow'), box('s'), box('a'),"
      "  box('huge')].join();"
      "</script></body>");
  // A length past all reason is held at 2^24 pixels, one that is no number is not taken.
  EXPECT_EQ(Text(Global(doc, ZT("all"))), "0x0,210x20,50x40,300x40,24x20,16x20,16777216x20");
  EXPECT_EQ(Errors(doc), 0);
}

// Margins (neighbours' folding into the larger), borders and padding place the boxes; offsetWidth
// and offsetHeight are of the border box; a display in the style makes a block inline.
TEST(ScriptTest, TheBoxModelHasMarginsBordersAndPadding) {
  // The first inner block starts at 15 + 18 = 33. The second is at 33 + 20 + 18 = 71, because the
  // two margins of 18 between them fold into one. The line after it starts at 71 + 20 + 18 = 109,
  // and flat sits on it behind the 16 pixels of the span, at 17 + 16 = 33. The block sized follows
  // at 129, and its 5 pixels of padding add to the width of 100.
  auto doc = RunPage(
      "<head><style>#outer { padding: 4px 6px; border: 1px solid; margin: 10px }"
      ".gap { margin: 18px 0 } #sized { width: 100px; padding-left: 5px }</style></head><body>"
      "<div id=outer><div id=first class=gap>a</div><div id=second class=gap>b</div>"
      "<span>ab</span><div id=flat style='display: inline'>cd</div><div id=sized>c</div></div>"
      "<script>function box(id) { var e = document.getElementById(id);"
      "  return [e.offsetLeft, e.offsetTop, e.offsetWidth, e.offsetHeight].join(' '); }"
      "var all = [box('outer'), box('first'), box('second'), box('flat'), box('sized')]"
      "    .join();</script></body>");
  // outer: 10 in, 1024 - 20 wide; its content 11 + 6 from the left and 10 + 1 + 4 from the top,
  // 18 + 20 + 18 + 20 + 18 + 20 + 20 high inside the frame of 5 + 5.
  EXPECT_EQ(Text(Global(doc, ZT("all"))),
            "10 10 1004 144,17 33 990 20,17 71 990 20,33 109 16 20,17 129 105 20");
  EXPECT_EQ(Errors(doc), 0);
}

TEST(ScriptTest, InlineHandlersRunAsFunctionsWithTheEvent) {
  auto doc = RunPage(
      "<a id=a href='http://elsewhere.example/' onclick=\"log += 'a:' + this.id + ':' + "
      "window.event.srcElement.id + ':' + event.type; return false;\">x</a>"
      "<div id=outer onclick=\"log += ',outer'\"><span id=in onclick=\"log += 'in'\">y</span></div>"
      "<script>var log = '';</script>");
  // The expected text is the literal "a:", then the id of this, the id of the event's source and
  // the event's type, so one string checks what this is and both ways to the event, window.event
  // and event.
  EXPECT_EQ(ElementById(doc, ZT("a"))->click(), S_OK);
  EXPECT_EQ(Text(Global(doc, ZT("log"))), "a:a:a:click");
  // Clears the log through the page's own eval. No result is wanted, so Call is given a null
  // pointer and passes it on to Invoke.
  ASSERT_EQ(Call(doc, ZT("eval"), {CComVariant(ZT("log = ''"))}, nullptr), S_OK);
  ElementById(doc, ZT("in"))->click();  // goes up to the enclosing element
  EXPECT_EQ(Text(Global(doc, ZT("log"))), "in,outer");
  EXPECT_EQ(Errors(doc), 0);
}

TEST(ScriptTest, TimersRunOnTheMessageLoopAndCanBeCleared) {
  auto doc = RunPage(
      "<script>var fired = '';"
      "setTimeout(function () { fired += 'f'; }, 5);"
      "var t = setTimeout(function () { fired += 'never'; }, 5); clearTimeout(t);"
      "window.setTimeout(\"fired += 's'\", 10);</script>");
  // Nothing has pumped messages so far, so no timer can have run, however long the page took to
  // load.
  EXPECT_EQ(Text(Global(doc, ZT("fired"))), "");
  // Waits for two characters. Had the cleared timer run as well, its text would stand in the
  // string and the exact comparison below would fail.
  EXPECT_TRUE(PumpUntil([&] { return Text(Global(doc, ZT("fired"))).size() >= 2; }));
  EXPECT_EQ(Text(Global(doc, ZT("fired"))), "fs");
}

TEST(ScriptTest, InsertedDeferScriptsRunAfterTheInsertionReturns) {
  auto doc = RunPage("<body><div id=last></div><script>var ran = '';</script></body>");
  CComPtr<IHTMLElement> last = ElementById(doc, ZT("last"));
  ASSERT_EQ(last->insertAdjacentHTML(
                CComBSTR(ZT("afterEnd")),
                CComBSTR(ZT("&nbsp;<script defer language=\"JavaScript\">ran += 'defer';"
                            "function later() { return 'defined'; }</script>"
                            "<script>ran += 'plain';</script>"))),
            S_OK);
  EXPECT_EQ(Text(Global(doc, ZT("ran"))), "");  // not from inside the insertion
  // The text has to be exactly "defer" at that moment, so the inserted script without the defer
  // attribute must not have added its own.
  EXPECT_TRUE(PumpUntil([&] { return Text(Global(doc, ZT("ran"))) == "defer"; }));
  CComVariant result;
  // A function declared by the inserted script becomes a global of the page and can be called from
  // outside like any other.
  EXPECT_EQ(Call(doc, ZT("later"), {}, &result), S_OK);
  EXPECT_EQ(Text(result), "defined");
}

TEST(ScriptTest, AWrittenDocumentRunsItsScriptsAndItsOnload) {
  auto doc = RunPage("<p>before</p>");
  // write takes an array of variants and gets a copy of the text, so the array can be destroyed
  // once the call is back.
  SAFEARRAY* parts = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  LONG index = 0;
  CComVariant html(
      ZT("<body onload=\"order += ',load'\"><script>var order = 'script';</script></body>"));
  SafeArrayPutElement(parts, &index, &html);
  ASSERT_EQ(doc->write(parts), S_OK);
  SafeArrayDestroy(parts);
  ASSERT_EQ(doc->close(), S_OK);
  // There is no pumping between close and this check, so the script and the onload handler must
  // both have run by the time close returns. The order matters as well, since the handler appends
  // to a variable the script defines.
  EXPECT_EQ(Text(Global(doc, ZT("order"))), "script,load");
}

// A blur handler as the add-on gives one: a COM object called with DISPID_VALUE.
class BlurCounter final : public IDispatch {
 public:
  // Keeps a plain pointer to the document and takes no reference. The tests declare the document
  // ahead of the handler, so the document is destroyed after it.
  explicit BlurCounter(IHTMLDocument2* doc) : doc_(doc) {}
  int calls = 0;
  std::string source;
  // Like source, this is overwritten on each call and describes the latest event.
  bool user = false;
  std::string pageSaw;  // what the page's whoLeft(srcElement) answered, when it has one
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IDispatch) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Counts but does not delete, since the object lives on the stack of a test. Whoever was given
  // the handler has to let go of it before that test ends.
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    // Calls to other members succeed without being counted, so calls is the number of times the
    // object itself was invoked as a handler.
    if (id != DISPID_VALUE) return S_OK;
    ++calls;
    CComPtr<IHTMLWindow2> window;
    CComPtr<IHTMLEventObj> event;
    CComPtr<IHTMLElement> src;
    // The event is read from the window and not from the call's arguments. Each step depends on
    // the one before, so where there is no event or no source element, source becomes an empty
    // string.
    doc_->get_parentWindow(&window);
    if (window) window->get_event(&event);
    if (event) event->get_srcElement(&src);
    CComBSTR srcId;
    if (src) src->get_id(&srcId);
    source = Narrow(srcId.View());
    user = ZelIsUserEvent(event) != FALSE;
    // As the add-on does: hand the element to a page function.
    CComVariant answer;
    // This calls back into the page while its event is still being handled. On a page without
    // whoLeft the call fails and pageSaw keeps its earlier value, which lets the click test use
    // the same class.
    if (SUCCEEDED(
            Call(doc_, ZT("whoLeft"), {CComVariant(static_cast<IDispatch*>(src.p))}, &answer)))
      pageSaw = Text(answer);
    return S_OK;
  }

 private:
  IHTMLDocument2* doc_;
  // The initial count stands for the test's own hold on the object.
  ULONG refs_ = 1;
};

TEST(ScriptTest, MovingTheFocusBlursTheElementThatHadIt) {
  auto doc = RunPage(
      "<input id=a type=text><input id=b type=text onblur=\"log += 'b'\"><button id=c>c</button>"
      "<script>var log = ''; function whoLeft(el) {"
      "return el.id + ':' + window.event.type + ':' + window.event.srcElement.id; }</script>");
  BlurCounter handler(doc);
  // put_onblur belongs to IHTMLControlElement, so the element is queried for that interface first.
  CComQIPtr<IHTMLControlElement> a(ElementById(doc, ZT("a")));
  ASSERT_TRUE(a);
  CComVariant h(static_cast<IDispatch*>(&handler));
  ASSERT_EQ(a->put_onblur(h), S_OK);

  // Typing also gives the field the focus, which is why moving to b right afterwards blurs a.
  ASSERT_EQ(ZelUserType(ElementById(doc, ZT("a")), ZT("1234")), S_OK);
  EXPECT_EQ(handler.calls, 0);  // typing does not leave the field
  ASSERT_EQ(ZelUserFocus(ElementById(doc, ZT("b"))), S_OK);
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(handler.source, "a");
  EXPECT_TRUE(handler.user);
  // The parts are the id of the element handed over, the event's type and its source. The last two
  // show that window.event is still in place inside a page function called from the handler.
  EXPECT_EQ(handler.pageSaw, "a:blur:a");
  CComBSTR value;
  CComQIPtr<IHTMLInputElement>(ElementById(doc, ZT("a")))->get_value(&value);
  EXPECT_EQ(Narrow(value.View()), "1234");

  ZelUserClick(ElementById(doc, ZT("c")));  // a click elsewhere takes the focus along
  // The inline onblur of b wrote this. The count of the COM handler is not touched, as it is
  // attached to a alone.
  EXPECT_EQ(Text(Global(doc, ZT("log"))), "b");

  // The focus goes to a and straight on to b, so a loses it once more and the count rises from 1
  // to 2.
  ASSERT_EQ(Call(doc, ZT("eval"),
                 {CComVariant(ZT("document.getElementById('a').focus();"
                                 "document.getElementById('b').focus()"))},
                 nullptr),
            S_OK);
  EXPECT_EQ(handler.calls, 2);
  EXPECT_FALSE(handler.user);  // a script moved the focus
  // A VT_NULL variant takes the handler off. The constructor makes an object variant with a null
  // pointer, so the type is changed by hand.
  CComVariant none(static_cast<IDispatch*>(nullptr));
  none.vt = VT_NULL;
  // Detached before the test ends, because the handler is destroyed ahead of the document, which
  // would otherwise still refer to it.
  a->put_onblur(none);
}

TEST(ScriptTest, AUsersClickIsToldApartFromAScriptsClick) {
  auto doc = RunPage(
      "<div id=overlay><a id=trust onclick=\"document.getElementById('overlay')"
      ".setAttribute('bTrust', true)\">t</a></div>");
  // The class has nothing in it that is tied to blur; attached to onclick it counts clicks and
  // records who made them.
  BlurCounter listener(doc);
  CComQIPtr<IHTMLElement2> overlay(ElementById(doc, ZT("overlay")));
  VARIANT_BOOL attached = VARIANT_FALSE;
  // The listener sits on the enclosing div, so it hears the link's clicks as they bubble up, and
  // the source it records is the link.
  ASSERT_EQ(overlay->attachEvent(CComBSTR(ZT("onclick")), &listener, &attached), S_OK);
  EXPECT_EQ(attached, VARIANT_TRUE);

  // The click comes from a script. It reaches the same handlers as a user's click, and only the
  // user flag tells the two apart.
  ASSERT_EQ(
      Call(doc, ZT("eval"), {CComVariant(ZT("document.getElementById('trust').click()"))}, nullptr),
      S_OK);
  EXPECT_EQ(listener.calls, 1);
  EXPECT_FALSE(listener.user);
  EXPECT_EQ(listener.source, "trust");

  ASSERT_EQ(ZelUserClick(ElementById(doc, ZT("trust"))), S_OK);
  EXPECT_EQ(listener.calls, 2);
  EXPECT_TRUE(listener.user);
  // The same pointer that was attached identifies the listener to remove. The click after it must
  // leave the count at 2, and the document no longer refers to an object that is about to go out
  // of scope.
  overlay->detachEvent(CComBSTR(ZT("onclick")), &listener);
  ZelUserClick(ElementById(doc, ZT("trust")));
  EXPECT_EQ(listener.calls, 2);
}

struct HostileCase {
  // Also used as the name of the generated test, so it must be unique and made of letters, digits
  // or underscores.
  const char* name;
  const char* script;
  const char* error;  // part of the reported message
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileScriptTest : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileScriptTest, IsStoppedAndTheDocumentGoesOn) {
  // Started ahead of the load, so the ten seconds cover parsing and both scripts together.
  const auto start = std::chrono::steady_clock::now();
  // The hostile script and the one after it are separate elements: the failure of the first must
  // not keep the second from running.
  auto doc = RunPage(std::string("<body><script>") + GetParam().script +
                     "</script><script>var after = 'ran';</script></body>");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  CComBSTR message;
  // Exactly one error: a stopped script is reported once, and the second script adds none.
  EXPECT_EQ(ZelGetScriptErrors(doc, &message), 1);
  EXPECT_NE(Narrow(message.View()).find(GetParam().error), std::string::npos)
      << Narrow(message.View());
  EXPECT_EQ(Text(Global(doc, ZT("after"))), "ran");
}

// The looping cases differ in where the time goes. A catch in the page must not swallow the
// timeout, and a loop that spends its time inside built-ins must be stopped too. Doubling a string
// exhausts the memory after a few dozen steps, long before time runs out. In the backtracking case
// the text is 63 letters a with no b, so the nested repeat has an exponential number of ways to
// split it, and the matcher gives up with a RangeError.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileScriptTest,
    testing::Values(
        HostileCase{"Loop", "for (;;) {}", "timeout"},
        HostileCase{"LoopThatCatches", "for (;;) { try { for (;;) {} } catch (e) {} }", "timeout"},
        HostileCase{"Recursion", "function f() { return f() + 1; } f();", "RangeError"},
        // Each string is made once and differs from the others, so that the heap fills well
        // within the time budget even under ThreadSanitizer.
        HostileCase{"Allocation", "var a = []; for (;;) a.push((a.length + ' ').repeat(100000));",
                    "alloc failed"},
        HostileCase{"StringDoubling", "var s = 'x'; for (;;) s = s + s;", "alloc failed"},
        HostileCase{"SlowBuiltIns", "for (;;) new Array(100000).join('x');", "timeout"},
        HostileCase{"Backtracking", "/(a+)+b/.test(new Array(64).join('a'));", "RangeError"},
        HostileCase{"Throw", "throw new Error('from the page');", "from the page"},
        HostileCase{"Syntax", "this is not a script", "SyntaxError"}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// A binding made to fail in the middle of its call, while it holds a text it read before (the
// page's own toString throws): the page catches its error, and the binding lets go of what it
// held on the way out, which the sanitizer tree's leak check sees.
TEST(ScriptTest, ABindingThatFailsMidwayLetsGoOfWhatItHeld) {
  const std::pair<const char*, const char*> cases[] = {
      {"a style property by its long name", "el.style.backgroundColor = hostile"},
      {"an attribute of a long name", "el.setAttribute('data-a-long-attribute-name', hostile)"},
      {"the tags of a collection of a long tag name",
       "document.getElementsByTagName('blockquote').tags(hostile)"},
  };
  // The trace adds the case's name to a failure, as the checks below read the same for each case.
  for (const auto& [name, statement] : cases) {
    SCOPED_TRACE(name);
    // Turning hostile into text runs its toString, which throws inside the binding. The variable
    // caught starts as "nothing", so a binding that did not pass the error on would show.
    auto doc = RunPage(std::string("<div id=el></div><script>"
                                   "var el = document.getElementById('el'), caught = 'nothing';"
                                   "var hostile = {toString: function () {"
                                   "  throw new Error('from the page'); }};"
                                   "try { ") +
                       statement + "; } catch (e) { caught = e.message; }</script>");
    EXPECT_EQ(Text(Global(doc, ZT("caught"))), "from the page");
    // The page caught the error itself, so the host has nothing to report.
    EXPECT_EQ(Errors(doc), 0);
  }
}

// A page's getter that throws where no script of the page runs (the event object read back
// after a user's click, a global read through get_Script): the error is the page's, reported,
// and the browser and the page go on.
TEST(ScriptTest, AGetterThatThrowsOutsideThePagesScriptsIsReported) {
  // The handler of a puts a throwing getter on its own event object, so the error comes up when
  // the host reads returnValue after the handler has finished. The page also defines a global
  // whose getter throws, for the second half of the test.
  auto doc = RunPage(
      "<a id=a onclick=\"Object.defineProperty(event, 'returnValue', {get: function () {"
      " throw new Error('trap'); }})\">x</a><a id=b onclick='clicked = true'>y</a>"
      "<script>var clicked = false; Object.defineProperty(window, 'trap', {get: function () {"
      " throw new Error('trap'); }});</script>");
  ZelUserClick(ElementById(doc, ZT("a")));
  EXPECT_EQ(Errors(doc), 1);
  ZelUserClick(ElementById(doc, ZT("b")));
  EXPECT_EQ(Global(doc, ZT("clicked")).boolVal, VARIANT_TRUE);

  CComPtr<IDispatch> script;
  ASSERT_EQ(doc->get_Script(&script), S_OK);
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(ZT("trap"))};
  // Looking up the name must not run the getter: the lookup succeeds, and the final count of 2
  // leaves room for just one error besides the click's.
  ASSERT_EQ(script->GetIDsOfNames(IID_NULL, names, 1, 0x800, &id), S_OK);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  CComVariant value;
  // The getter's error reaches the caller as DISP_E_EXCEPTION, and the result variant stays empty
  // as checked below.
  EXPECT_EQ(script->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(value.vt, VT_EMPTY);
  CComBSTR message;
  EXPECT_EQ(ZelGetScriptErrors(doc, &message), 2);
  EXPECT_NE(Narrow(message.View()).find("trap"), std::string::npos) << Narrow(message.View());
}

// Stopping the first handler must end that run alone. The error is counted once, and the next
// click still gets to run its handler and set the global.
TEST(ScriptTest, AHandlerThatLoopsIsStoppedAndTheNextEventRuns) {
  auto doc = RunPage(
      "<a id=a onclick='for(;;){}'>x</a><a id=b onclick='clicked = true'>y</a>"
      "<script>var clicked = false;</script>");
  ZelUserClick(ElementById(doc, ZT("a")));
  EXPECT_EQ(Errors(doc), 1);
  ZelUserClick(ElementById(doc, ZT("b")));
  EXPECT_EQ(Global(doc, ZT("clicked")).boolVal, VARIANT_TRUE);
}

}  // namespace
