/*
 * Defines the process-wide pointer to the current tab, null at first.
 */
#include "net/QueryOwners.h"

ITabOwner* currentTab = nullptr;
