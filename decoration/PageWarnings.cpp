#include "decoration/PageWarnings.h"

#include "decoration/TabPage.h"

void ShowPageWarnings(CTabPage&, WarningMoment) {}

void InjectPhishingWarning(CTabPage&) {}

void BuildOverlayTexts(std::u16string_view) {}
