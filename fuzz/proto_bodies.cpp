// Every message the add-on reads from a reply body, parsed from the input as the body.
#include <atlbase.h>

#include <cstring>

#include "FuzzSupport.h"
#include "proto/Body.h"
#include "zel_gpb.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CComVariant body;
  body.vt = VT_ARRAY | VT_UI1;
  body.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  if (!body.parray) return 0;
  void* bytes = nullptr;
  SafeArrayAccessData(body.parray, &bytes);
  if (size) std::memcpy(bytes, data, size);
  SafeArrayUnaccessData(body.parray);
  zel_gpb::All::Phishing::Response phishing;
  zel_gpb::All::GetProperty::Response property;
  zel_gpb::All::Command::Response command;
  zel_gpb::All::Command::Request request;  // what the local service's peer reads
  ParseFromBody(body, &phishing);
  ParseFromBody(body, &property);
  ParseFromBody(body, &command);
  ParseFromBody(body, &request);
  return 0;
}
