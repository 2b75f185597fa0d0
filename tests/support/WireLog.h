// The requests that the test programs' loopback servers receive, written to the file that
// ZEL_WIRE_LOG names (nothing when it is unset), one line a request: the test's full name, then
// method, target, version, the header lines joined by CRLF and the body, the last two in hex,
// separated by tabs. ./zel cross-test compares the lines of a suite's Linux and Wine runs.
#pragma once
#include "support/LoopbackServer.h"

namespace zel::test {

void LogRequest(const HttpRequest& request);

}  // namespace zel::test
