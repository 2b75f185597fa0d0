// The sensitive-input guard of red-rated sites: a hidden overlay, a checking script and the
// warning script in the page, and a blur handler on each text and password input that asks the
// checking script whether what the user left looks like a card number or a password.
//
// Everything here runs on the tab's thread, where the page calls the handlers.
#pragma once
#include <oaidl.h>
#include <zel/text.h>

#include "decoration/InputEventHandler.h"

class CTabPage;

// Unless the page shows an overlay already: appends the sensitive-input overlay, the checking
// script and the warning script, sets overlayShown, and binds every input of type "text" or
// "password" now in the page to OnInputBlur. Inputs added later are not bound.
void InstallInputGuard(CTabPage& tab);

// The blur callback (userData is the tab): calls the page's onInputBlur with the element that
// lost the focus, while the guard is the page's warning. Silent when any step fails.
void OnInputBlur(VARIANT* pVarResult, void* userData);

// The checking script as it goes into the page.
const OLECHAR* InputCheckScript();
