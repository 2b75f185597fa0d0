// Shell objects: the band interfaces live in <shobjidl.h>.
#pragma once
#include <shobjidl.h>
