#include "ui/ZelToolbar.h"

CZelToolbar::CZelToolbar() : query(this) {}

void CZelToolbar::OpenInNewTab(BSTR) {}
