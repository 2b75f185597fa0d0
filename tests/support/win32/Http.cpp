#include <zel/http.h>

LONG ZelLiveHttpRequestCount() { return 0; }
