#include "decoration/PageWarnings.h"

#include "browser/TabWrapper.h"

void ShowPageWarnings(CTabWrapper&, WarningMoment) {}

void InjectPhishingWarning(CTabWrapper&) {}

void BuildOverlayTexts(std::u16string_view) {}
