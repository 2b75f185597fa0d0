#include "browser/TabWrapper.h"

#include "browser/ModuleGlobals.h"

CTabWrapper* currentTab = nullptr;

CTabWrapper::CTabWrapper() : query(this) {}

CTabWrapper::~CTabWrapper() {
  ModuleLockGuard guard;
  if (currentTab == this) currentTab = nullptr;
}

void CTabWrapper::CheckSite(bool) {}

// The band window that receives the posted state comes with the navigation code.
void CTabWrapper::PostEnabled(bool) {}
