// Cryptography: on this platform only the data-protection part.
#pragma once
#include <dpapi.h>
