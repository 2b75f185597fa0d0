// The boundary of every call the browser or the platform makes into the add-on: nothing thrown
// inside may leave it, since the caller is no C++ code that expects it. Any thread.
#pragma once
#include <atlbase.h>
#include <windows.h>

#include <new>
#include <type_traits>

// Runs body and gives its result: an HRESULT, or S_OK for a body without one. What it throws
// becomes the failure: a CAtlException its code, a failed allocation E_OUTOFMEMORY, anything
// else E_FAIL.
template <class Body>
HRESULT CallNoThrow(Body&& body) noexcept {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
      body();
      return S_OK;
    } else {
      return body();
    }
  } catch (const CAtlException& e) {
    return e.m_hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// The same for a body whose result is no HRESULT: fallback when it throws.
template <class Result, class Body>
Result CallNoThrow(Result fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}
