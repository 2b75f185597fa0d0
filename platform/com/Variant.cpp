// VARIANT lifetime and the conversions the add-on uses.
#include <oleauto.h>
#include <zel/ascii.h>
#include <zel/text.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

// Zeroes the value as well as the type, so a variant that is later given a pointer type such as
// VT_BSTR starts with a null pointer. Old content is overwritten without being released, so a
// variant that owns something must go through VariantClear instead.
void VariantInit(VARIANTARG* pvarg) {
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
  pvarg->llVal = 0;
}

// Frees what the variant owns and leaves it VT_EMPTY. With VT_BYREF set the variant only points at
// someone else's value, so nothing is freed and only the pointer is forgotten.
HRESULT VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  if (!(pvarg->vt & VT_BYREF)) {
    if (pvarg->vt & VT_ARRAY) {
      HRESULT hr = SafeArrayDestroy(pvarg->parray);
      // SafeArrayDestroy refuses a locked array. Returning before VariantInit leaves the variant
      // owning it, so it can be cleared again later.
      if (FAILED(hr)) return hr;
    } else {
      switch (pvarg->vt) {
        case VT_BSTR:
          SysFreeString(pvarg->bstrVal);
          break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
          if (pvarg->punkVal) pvarg->punkVal->Release();
          break;
        default:
          break;
      }
    }
  }
  VariantInit(pvarg);
  return S_OK;
}

// Duplicates the source first and clears the destination last, so a failed allocation leaves the
// destination as it was. A by-reference source is copied as the bare pointer, and the copy must
// not outlive what it points to.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  VARIANT copy = *pvargSrc;
  if (!(copy.vt & VT_BYREF)) {
    if (copy.vt & VT_ARRAY) {
      HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (copy.vt == VT_BSTR && copy.bstrVal) {
      // The length is passed on explicitly, so embedded null characters survive. A null BSTR skips
      // this branch and stays null instead of becoming an allocated empty string.
      copy.bstrVal = SysAllocStringLen(copy.bstrVal, SysStringLen(copy.bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((copy.vt == VT_DISPATCH || copy.vt == VT_UNKNOWN) && copy.punkVal) {
      copy.punkVal->AddRef();
    }
  }
  HRESULT hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *pvargDest = copy;
  return S_OK;
}

// Follows one level of indirection and then lets VariantCopy make the owned copy. If a VT_VARIANT
// target is itself by reference, the result stays by reference.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
  if (!pvargSrc) return E_INVALIDARG;
  if (!(pvargSrc->vt & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);
  if (pvargSrc->vt == (VT_BYREF | VT_VARIANT)) return VariantCopy(pvarDest, pvargSrc->pvarVal);
  VARIANT value;
  // value only borrows the string or interface pointer it is given below, so it is never passed to
  // VariantClear; VariantCopy duplicates the string or adds the reference.
  VariantInit(&value);
  value.vt = pvargSrc->vt & ~VT_BYREF;
  if (!pvargSrc->byref) return E_INVALIDARG;
  switch (value.vt) {
    case VT_BSTR:
      value.bstrVal = *pvargSrc->pbstrVal;
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      value.punkVal = *pvargSrc->ppunkVal;
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      value.lVal = *pvargSrc->plVal;
      break;
    case VT_BOOL:
    case VT_I2:
    case VT_UI2:
      value.iVal = *pvargSrc->piVal;
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  return VariantCopy(pvarDest, &value);
}

namespace {

bool IsInteger(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      return true;
    default:
      return false;
  }
}

// The scalar value of a source, as a double (exact for every 32-bit value) or, for 64-bit
// integers, as an integer.
struct Number {
  // True when value has no fraction by construction, so Fit can skip rounding. Text made of digits
  // still counts as false; rounding 12 gives 12.
  bool isInt;
  long double value;
};

zel::OleString Widen(const std::string& s) { return zel::OleString(s.begin(), s.end()); }

// Accepts true or false in any letter case, or a decimal number, with spaces and tabs around it. A
// null, empty or blank string is a type mismatch, not zero.
HRESULT ParseText(BSTR text, Number* out) {
  UINT n = SysStringLen(text);
  std::string narrow;
  for (UINT i = 0; i < n; ++i) {
    if (text[i] > 0x7f) return DISP_E_TYPEMISMATCH;
    narrow.push_back(static_cast<char>(text[i]));
  }
  size_t b = narrow.find_first_not_of(" \t");
  size_t e = narrow.find_last_not_of(" \t");
  if (b == std::string::npos) return DISP_E_TYPEMISMATCH;
  narrow = narrow.substr(b, e - b + 1);
  std::string lower = zel::AsciiLower(narrow);
  if (lower == "true") {
    *out = {true, -1};
    return S_OK;
  }
  if (lower == "false") {
    *out = {true, 0};
    return S_OK;
  }
  // strtold alone would also take words such as inf and nan, and hexadecimal input such as 0x10.
  // This filter leaves only the characters of decimal notation; a malformed order such as 1-2 is
  // caught below, where end stops short of the text's end.
  for (char c : narrow) {
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return DISP_E_TYPEMISMATCH;
  }
  errno = 0;
  char* end = nullptr;
  long double v = std::strtold(narrow.c_str(), &end);
  if (end != narrow.c_str() + narrow.size()) return DISP_E_TYPEMISMATCH;
  if (errno == ERANGE || !std::isfinite(v)) return DISP_E_OVERFLOW;
  *out = {false, v};
  return S_OK;
}

// A boolean becomes -1 or 0 whatever non-zero value it holds, and a date is taken as its
// underlying double. VT_NULL and objects have no numeric value and end in the default case.
HRESULT ToNumber(const VARIANT* src, Number* out) {
  switch (src->vt) {
    case VT_EMPTY:
      *out = {true, 0};
      return S_OK;
    case VT_I1:
      *out = {true, static_cast<long double>(src->cVal)};
      return S_OK;
    case VT_UI1:
      *out = {true, static_cast<long double>(src->bVal)};
      return S_OK;
    case VT_I2:
      *out = {true, static_cast<long double>(src->iVal)};
      return S_OK;
    case VT_UI2:
      *out = {true, static_cast<long double>(src->uiVal)};
      return S_OK;
    case VT_BOOL:
      *out = {true, src->boolVal ? -1.0L : 0.0L};
      return S_OK;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      *out = {true, static_cast<long double>(src->lVal)};
      return S_OK;
    case VT_UI4:
    case VT_UINT:
      *out = {true, static_cast<long double>(src->ulVal)};
      return S_OK;
    case VT_I8:
      *out = {true, static_cast<long double>(src->llVal)};
      return S_OK;
    case VT_UI8:
      *out = {true, static_cast<long double>(src->ullVal)};
      return S_OK;
    case VT_R4:
      *out = {false, static_cast<long double>(src->fltVal)};
      return S_OK;
    case VT_R8:
    case VT_DATE:
      *out = {false, static_cast<long double>(src->dblVal)};
      return S_OK;
    case VT_BSTR:
      return ParseText(src->bstrVal, out);
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Fractions round half to even, as OLE Automation does.
template <class T>
HRESULT Fit(const Number& n, long double lo, long double hi, T* out) {
  // The range is checked after rounding: for VT_I1, 127.4 becomes 127 and fits, while 127.5
  // becomes 128 and overflows. For an unsigned target -0.4 rounds to zero and fits.
  long double v = n.isInt ? n.value : std::nearbyint(n.value);
  if (v < lo || v > hi) return DISP_E_OVERFLOW;
  *out = static_cast<T>(v);
  return S_OK;
}

HRESULT ToText(const VARIANT* src, USHORT flags, BSTR* out) {
  std::string text;
  switch (src->vt) {
    case VT_EMPTY:
      break;
    case VT_BOOL:
      text = (flags & VARIANT_ALPHABOOL) ? (src->boolVal ? "True" : "False")
                                         : (src->boolVal ? "-1" : "0");
      break;
    case VT_R4:
    case VT_R8:
    case VT_DATE: {
      char buf[64];
      // Prints up to fifteen significant digits: the double 0.1 gives 0.1 and 1e20 gives 1E+20. A
      // VT_R4 is widened first, so its 0.1 gives 0.100000001490116.
      std::snprintf(buf, sizeof buf, "%.15G",
                    src->vt == VT_R4 ? static_cast<double>(src->fltVal) : src->dblVal);
      text = buf;
      break;
    }
    case VT_UI8:
      // 64-bit values are printed straight from the integer, because Number's long double is no
      // more precise than a double on some platforms.
      text = std::to_string(src->ullVal);
      break;
    case VT_I8:
      text = std::to_string(src->llVal);
      break;
    default: {
      Number n;
      HRESULT hr = ToNumber(src, &n);
      if (FAILED(hr)) return hr;
      text = std::to_string(static_cast<long long>(n.value));
    }
  }
  zel::OleString wide = Widen(text);
  *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                          VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  // The reference is resolved into an owned copy and the conversion starts over on it. The second
  // pass also resolves a reference that was nested in a VT_VARIANT.
  if (pvarSrc->vt & VT_BYREF) {
    VARIANT plain;
    VariantInit(&plain);
    HRESULT hr = VariantCopyInd(&plain, pvarSrc);
    if (FAILED(hr)) return hr;
    hr = VariantChangeType(pvargDest, &plain, wFlags, vt);
    VariantClear(&plain);
    return hr;
  }
  // This comes before the VT_NULL test, so VT_NULL to VT_NULL is a plain copy while VT_NULL to
  // another type fails.
  if (pvarSrc->vt == vt) return VariantCopy(pvargDest, pvarSrc);

  // The result is built apart from the destination, which is not touched until the conversion has
  // succeeded.
  VARIANT result;
  VariantInit(&result);
  result.vt = vt;
  HRESULT hr = S_OK;
  if (pvarSrc->vt == VT_NULL) {
    hr = DISP_E_TYPEMISMATCH;
  } else if (vt == VT_EMPTY) {
    result.vt = VT_EMPTY;
  } else if (vt == VT_NULL) {
    result.vt = VT_NULL;
  } else if (vt == VT_BSTR) {
    hr = ToText(pvarSrc, wFlags, &result.bstrVal);
  } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (pvarSrc->vt != VT_DISPATCH && pvarSrc->vt != VT_UNKNOWN) {
      hr = DISP_E_TYPEMISMATCH;
    } else if (!pvarSrc->punkVal) {
      result.punkVal = nullptr;
    } else {
      hr = pvarSrc->punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                            reinterpret_cast<void**>(&result.punkVal));
      if (FAILED(hr)) hr = DISP_E_TYPEMISMATCH;
    }
  } else {
    Number n;
    hr = ToNumber(pvarSrc, &n);
    if (SUCCEEDED(hr)) {
      switch (vt) {
        case VT_BOOL:
          result.boolVal = n.value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
          break;
        case VT_I1:
          hr = Fit(n, -128, 127, &result.cVal);
          break;
        case VT_UI1:
          hr = Fit(n, 0, 255, &result.bVal);
          break;
        case VT_I2:
          hr = Fit(n, -32768, 32767, &result.iVal);
          break;
        case VT_UI2:
          hr = Fit(n, 0, 65535, &result.uiVal);
          break;
        case VT_I4:
        case VT_INT:
          hr = Fit(n, -2147483648.0L, 2147483647.0L, &result.lVal);
          break;
        case VT_UI4:
        case VT_UINT:
          hr = Fit(n, 0, 4294967295.0L, &result.ulVal);
          break;
        case VT_I8:
          hr = Fit(n, -9223372036854775808.0L, 9223372036854775807.0L, &result.llVal);
          break;
        case VT_UI8:
          hr = Fit(n, 0, 18446744073709551615.0L, &result.ullVal);
          break;
        case VT_R4:
          if (std::fabs(n.value) > 3.402823466e38L)
            hr = DISP_E_OVERFLOW;
          else
            result.fltVal = static_cast<float>(n.value);
          break;
        case VT_R8:
        case VT_DATE:
          result.dblVal = static_cast<double>(n.value);
          break;
        default:
          hr = DISP_E_BADVARTYPE;
          break;
      }
    }
    if (!IsInteger(vt) && vt != VT_BOOL && vt != VT_R4 && vt != VT_R8 && vt != VT_DATE &&
        SUCCEEDED(hr))
      hr = DISP_E_BADVARTYPE;
  }
  if (FAILED(hr)) return hr;
  // The destination may be the source itself.
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *pvargDest = result;
  return S_OK;
}
