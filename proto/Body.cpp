/*
 * Moves protobuf messages in and out of one-dimensional byte SAFEARRAYs held in a VARIANT, and
 * converts UTF-16 text to length-limited UTF-8. Both directions lock the array only while protobuf
 * copies bytes. Sizes stay within INT_MAX because the protobuf and Win32 calls take int lengths.
 */
#include "proto/Body.h"

#include <windows.h>
#include <zel/text.h>

#include <climits>

ULONG SerializeToBody(const google::protobuf::MessageLite& message, VARIANT* body) {
  // body must already be an initialized VARIANT, since VariantClear frees what its type tag names.
  VariantClear(body);
  body->vt = VT_NULL;
  const size_t size = message.ByteSizeLong();
  if (size > INT_MAX) return 0;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  if (!array) return 0;
  void* data = nullptr;
  bool written = false;
  if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
    written = size == 0 || message.SerializeToArray(data, static_cast<int>(size));
    SafeArrayUnaccessData(array);
  }
  if (!written) {
    SafeArrayDestroy(array);
    return 0;
  }
  body->vt = VT_ARRAY | VT_UI1;
  body->parray = array;
  // An empty message also gives 0, but body then holds an empty array, not VT_NULL.
  return static_cast<ULONG>(size);
}

bool ParseFromBody(const VARIANT& body, google::protobuf::MessageLite* message) {
  if (body.vt != (VT_ARRAY | VT_UI1) || !body.parray) return false;
  SAFEARRAY* array = body.parray;
  LONG lower = 0, upper = -1;
  if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(array, 1, &upper)))
    return false;
  // Widened before subtracting so that extreme bounds cannot overflow LONG; bounds 0 and -1 give
  // 0, an empty body.
  const long long count = static_cast<long long>(upper) - lower + 1;
  if (count < 0 || count > INT_MAX) return false;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return false;
  static const char kNothing = 0;
  const bool parsed = message->ParseFromArray(count ? data : &kNothing, static_cast<int>(count));
  SafeArrayUnaccessData(array);
  return parsed;
}

bool ToUtf8Field(zel::OleStringView text, size_t maxBytes, std::string* out) {
  out->clear();
  // WideCharToMultiByte fails on a zero length, so empty text succeeds here.
  if (text.empty()) return true;
  if (text.size() > INT_MAX) return false;
  const int length = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0 || static_cast<size_t>(n) > maxBytes) return false;
  out->resize(static_cast<size_t>(n));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out->data(), n,
                             nullptr, nullptr) == n;
}
