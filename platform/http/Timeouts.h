// The platform's time limits of a transfer, shared by the request object and the browser's reads
// of local files. Internal to the platform.
#pragma once

namespace zel::http {

// Connecting may take this long.
inline constexpr long kConnectTimeoutMs = 20000;
// A transfer that moves no byte for this long has stalled and fails.
inline constexpr long kStallTimeoutMs = 30000;
// No transfer takes longer than this in all, however it trickles: a peer that sends a byte now
// and then must not hold a request, or a caller waiting for one, without end. A page of the
// largest size taken arrives well within it on any usable link.
inline constexpr long kTotalTimeoutMs = 120000;

// The limits for a transfer starting now: the values above, or ZEL_HTTP_CONNECT_TIMEOUT_MS,
// ZEL_HTTP_STALL_TIMEOUT_MS and ZEL_HTTP_TOTAL_TIMEOUT_MS when set to a positive number.
long ConnectTimeoutMs();
long StallTimeoutMs();
long TotalTimeoutMs();

}  // namespace zel::http
