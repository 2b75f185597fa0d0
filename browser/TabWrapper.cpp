#include "browser/TabWrapper.h"

CTabWrapper::CTabWrapper() : query(this) {}

void CTabWrapper::CheckSite(bool) {}
