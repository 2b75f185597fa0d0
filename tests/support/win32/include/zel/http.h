// The stand-in's request-object extensions that the suites call, on Windows: the request
// objects are the system's, which keeps no count of them that a program can read.
#pragma once
#include <msxml2.h>

// Always 0: the tests' own handlers and the add-on's response count still show what is left.
LONG ZelLiveHttpRequestCount();
