#include "decoration/PageWarnings.h"

#include "decoration/TabPage.h"

void ShowPageWarnings(CTabPage&, WarningMoment) {}

void InjectPhishingWarning(CTabPage&) {}

void ReadTrustChoice(IHTMLDocument2*, IHTMLDocument3*) {}

void BuildOverlayTexts(std::u16string_view) {}
