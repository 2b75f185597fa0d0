// Platform extension: the documents' script host and the input of a user (zel/userevent.h tells
// a user's event from one that a page's script caused).
//
// Script host. Every document shown by a browser has one script context (a Duktape heap of its
// own) on the document's thread. The page's script elements run in document order once the
// document is parsed, before DownloadComplete; a script element inserted later (innerHTML,
// insertAdjacentHTML) runs when it carries the defer attribute, as the browser runs inserted
// scripts: after the call that inserted it has returned, from the document's message loop, in
// the order inserted. Script elements with a src or a type other than JavaScript are not run.
// Inline handlers (onclick, onblur, onfocus, onmouseover, onmouseout, onmousemove, onload) are
// compiled as functions of one parameter, event, the first time their event fires; this is the
// element. window.event is the event being handled. setTimeout and clearTimeout run on the
// document's message loop (thread timers). Assigning document.location.href or
// window.location.href navigates the document's browser (after the run, from the message
// loop); a javascript: address runs in the document shown and fetches nothing. The body's load
// event fires before DocumentComplete. IHTMLDocument2::close runs the written document's
// scripts and then its load event. Frames run their own scripts; their top and parent are
// stand-ins, not the windows of other documents. A script error is written to stderr
// ("script error: ADDRESS: MESSAGE") and ends only the run it happened in.
//
// Budgets. Each run (a script element, a handler, a timer, an Invoke through get_Script) may
// take kZelScriptRunBudgetMs of real time; a run started by another run (an element's click()
// from a handler) shares its budget. A run over the budget ends with a RangeError that no
// try/catch of the page can hold up. The check runs between the script's own steps, so one call
// of a built-in function (a join of a long array) finishes or fails first; a regular expression
// may take 10^7 steps (then a RangeError). A document's heap may hold kZelScriptMemoryBudget
// bytes; an allocation beyond fails with an error ("alloc failed") in the script. Calls nest at
// most kZelScriptMaxEventDepth events deep (an event handler that fires events); deeper dispatches
// are dropped. Duktape's own limits stop deep recursion (a RangeError).
//
// Box model (offsetWidth/offsetHeight, clientWidth/clientHeight, the view, hover positions):
// the view is kZelViewWidth x kZelViewHeight pixels and never scrolls (scroll offsets are 0,
// the scroll size is the body's box). A property is read from the style attribute over the
// rules of the page's style elements (type, id and class selectors and descendants; !important,
// then specificity, then order). An element with display none (or inside one that has it) has
// an empty box. A width or height given in px is taken; a percentage is of the containing
// block's width (widths) or of the view's height (heights). Otherwise a block element (any
// element but a, span, img, input, button, select, textarea, label, b, i, em, strong, small,
// font, code) is as wide as its containing block and as high as its content: its child
// blocks stacked, each run of inline content one line of kZelLineHeight pixels. An inline
// element is kZelCharWidth pixels per character of its text wide (img and input: their width
// and height attributes, else 16 x 16 and 150 x kZelLineHeight) and one line high; a display
// given in the style makes an element inline (inline...) or a block (any other). Blocks
// stack downwards from their parent's top left; inline elements sit side by side in their line.
// A block's margins, border widths and padding (px) count as a browser's: the margins of
// neighbouring blocks fold into the larger, width and height are of the content, the box (and
// offsetWidth/offsetHeight) is the border's.
// An element whose style says position absolute sits at its style's left and top (px); without
// a width it shrinks to its content (its lines side by side, its blocks' widest).
#pragma once
#include <mshtml.h>
#include <zel/userevent.h>

// A run may take a second: the pages' own scripts and the add-on's take well under a
// millisecond, and a page that loops for ever holds the tab up for no longer than that.
inline constexpr DWORD kZelScriptRunBudgetMs = 1000;
// 64 MiB per document: far above what a page's scripts keep, small enough that a page that
// allocates without bound leaves the process room for its other tabs.
inline constexpr size_t kZelScriptMemoryBudget = size_t{64} << 20;
// Events fired from handlers of events, 32 deep: enough for any page, and a bound on the C
// stack used by handlers that click each other.
inline constexpr int kZelScriptMaxEventDepth = 32;

inline constexpr LONG kZelViewWidth = 1024;
inline constexpr LONG kZelViewHeight = 768;
inline constexpr LONG kZelLineHeight = 20;
inline constexpr LONG kZelCharWidth = 8;

// ---- A user's input (for the host) ----
// Each acts as a person does, on the element's thread; the events they fire are a user's
// (ZelIsUserEvent). E_INVALIDARG for an element that is not one of the platform's.
//
// A click: the focus moves to the element (blur on the one that had it, then focus) when it is
// a, button, input, select or textarea, else away from the element that had it (blur); then
// click fires on the element and goes up to the document; unless a handler returned false (or
// set returnValue false), the default action follows (a link is followed, a submit button
// submits its form, a check box or radio button is ticked).
WINBASEAPI HRESULT ZelUserClick(IHTMLElement* element);
// Moves the focus to the element (blur on the one that had it, then focus on it).
WINBASEAPI HRESULT ZelUserFocus(IHTMLElement* element);
// Moves the focus to the element, then sets its value to text (as IHTMLInputElement::put_value
// does). No other event fires: the blur comes with the next focus move.
WINBASEAPI HRESULT ZelUserType(IHTMLElement* element, LPCWSTR text);
// The pointer comes to rest on the centre of the element's box: mouseout on the element it was on
// before (when another), then mousemove and mouseover on this one, each going up to the
// document, with clientX and clientY at that point.
WINBASEAPI HRESULT ZelUserHover(IHTMLElement* element);

// ---- A user's event or a page's: zel/userevent.h ----

// ---- Tests ----
// Gives a document made by ZelCreateHtmlDocument a script context and runs its script elements
// now, as a browser does after the parse (a document may have them run once). Its location
// assignments go nowhere.
WINBASEAPI HRESULT ZelRunDocumentScripts(IHTMLDocument2* document);
// The number of script errors of the document so far, and the last one's message (may be null).
WINBASEAPI LONG ZelGetScriptErrors(IHTMLDocument2* document, BSTR* lastMessage);
