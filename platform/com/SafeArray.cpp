// One-dimensional SAFEARRAYs. Elements of BSTR, VARIANT and interface types are owned by the
// array and freed with it.
#include <oleauto.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Gives the bytes one element occupies in pvData. Zero marks a type these arrays can't hold, and
// SafeArrayCreate turns it into a null result, so a new case here also needs a check of
// ReleaseElements and the switches in SafeArrayPutElement and SafeArrayGetElement if its elements
// own anything.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return sizeof(IUnknown*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

ULONG Count(const SAFEARRAY* psa) { return psa->rgsabound[0].cElements; }

// Gives up what the elements own but leaves pvData allocated and its slots unchanged, so the slots
// must not be used afterwards. Null strings and null interface pointers are skipped or harmless,
// which lets a partly filled array be released too.
void ReleaseElements(SAFEARRAY* psa) {
  ULONG n = Count(psa);
  if (!psa->pvData) return;
  switch (psa->vt) {
    case VT_BSTR:
      for (ULONG i = 0; i < n; ++i) SysFreeString(static_cast<BSTR*>(psa->pvData)[i]);
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      for (ULONG i = 0; i < n; ++i) {
        if (IUnknown* u = static_cast<IUnknown**>(psa->pvData)[i]) u->Release();
      }
      break;
    case VT_VARIANT:
      for (ULONG i = 0; i < n; ++i) VariantClear(&static_cast<VARIANT*>(psa->pvData)[i]);
      break;
    default:
      break;
  }
}

// Checks an index against the array's bounds and yields the address of its element. With lower
// bound 5, 3 elements and 8-byte elements, index 7 gives offset 2 and byte 16, while index 8 gives
// DISP_E_BADINDEX.
HRESULT Slot(SAFEARRAY* psa, LONG* rgIndices, void** slot) {
  if (!psa || !rgIndices) return E_INVALIDARG;
  // The subtraction is done in 64 bits because a large index minus a negative lower bound can
  // exceed a LONG.
  LONGLONG offset = LONGLONG{rgIndices[0]} - psa->rgsabound[0].lLbound;
  if (offset < 0 || offset >= static_cast<LONGLONG>(Count(psa))) return DISP_E_BADINDEX;
  *slot = static_cast<unsigned char*>(psa->pvData) + offset * psa->cbElements;
  return S_OK;
}

}  // namespace

// Returns null for every kind of failure: a dimension count other than 1, missing bounds, an
// unsupported type, a size too large or no memory. The caller gets an unlocked array and frees it
// with SafeArrayDestroy.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  if (cDims != 1 || !rgsabound) return nullptr;
  ULONG size = ElementSize(vt);
  if (!size) return nullptr;
  ULONG n = rgsabound[0].cElements;
  // Dividing avoids the overflow that multiplying could cause: with 8-byte elements the largest
  // accepted count is 536870911.
  if (n > std::numeric_limits<uint32_t>::max() / size) return nullptr;
  auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (!psa) return nullptr;
  psa->cDims = 1;
  psa->cbElements = size;
  psa->vt = vt;
  psa->rgsabound[0] = rgsabound[0];
  psa->fFeatures = FADF_HAVEVARTYPE | (vt == VT_BSTR      ? FADF_BSTR
                                       : vt == VT_VARIANT ? FADF_VARIANT
                                       : vt == VT_DISPATCH ? FADF_DISPATCH
                                       : vt == VT_UNKNOWN  ? FADF_UNKNOWN
                                                           : 0);
  // Zeroed, so that BSTR, interface and VARIANT elements start empty.
  psa->pvData = std::calloc(n ? n : 1, size);
  // An empty array still asks for one element, since calloc may return null for zero bytes and
  // that would look like a failure here.
  if (!psa->pvData) {
    std::free(psa);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  // SAFEARRAYBOUND holds the count first and the lower bound second, the reverse of the
  // parameters.
  SAFEARRAYBOUND bound{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  // A locked array is left wholly intact, because someone may still hold the data pointer from
  // SafeArrayAccessData.
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  ReleaseElements(psa);
  std::free(psa->pvData);
  std::free(psa);
  return S_OK;
}

// Makes a deep copy by putting each element into a new array with the same type and bounds. The
// copy starts unlocked whatever the source's lock count, and a null source succeeds with a null
// result.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  SAFEARRAY* copy = SafeArrayCreate(psa->vt, 1, psa->rgsabound);
  if (!copy) return E_OUTOFMEMORY;
  ULONG n = Count(psa);
  for (ULONG i = 0; i < n; ++i) {
    LONG index = psa->rgsabound[0].lLbound + static_cast<LONG>(i);
    void* slot = nullptr;
    Slot(psa, &index, &slot);
    // SafeArrayPutElement takes strings and interface pointers by value but everything else by
    // address, so only the first two are read out of the slot.
    void* element = psa->vt == VT_BSTR ? *static_cast<BSTR*>(slot)
                    : (psa->vt == VT_DISPATCH || psa->vt == VT_UNKNOWN)
                        ? static_cast<void*>(*static_cast<IUnknown**>(slot))
                        : slot;
    HRESULT hr = SafeArrayPutElement(copy, &index, element);
    if (FAILED(hr)) {
      // The elements not reached yet are still zero, so the ordinary destroy handles a half-made
      // copy.
      SafeArrayDestroy(copy);
      return hr;
    }
  }
  *ppsaOut = copy;
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (!psa->cLocks) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

// Each successful call adds a lock that SafeArrayUnaccessData must take off again; until the count
// is back to zero SafeArrayDestroy refuses the array.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  SafeArrayLock(psa);
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[0].lLbound;
  return S_OK;
}

// The upper bound is inclusive: lower bound 5 with 3 elements gives 7, and an empty array from 0
// gives -1.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim != 1) return DISP_E_BADINDEX;
  *plUbound = psa->rgsabound[0].lLbound + static_cast<LONG>(Count(psa)) - 1;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  *pvt = psa->vt;
  return S_OK;
}

// Stores a copy of the value or a reference of its own, so the caller keeps what it passed in. A
// null pv stores a null string or interface, but is refused for plain values.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  void* slot = nullptr;
  HRESULT hr = Slot(psa, rgIndices, &slot);
  if (FAILED(hr)) return hr;
  switch (psa->vt) {
    case VT_BSTR: {
      BSTR copy = nullptr;
      // The new string is made before the old one is freed, so a failed allocation leaves the
      // element as it was. SysStringLen keeps embedded nulls.
      if (pv && !(copy = SysAllocStringLen(static_cast<BSTR>(pv), SysStringLen(static_cast<BSTR>(pv)))))
        return E_OUTOFMEMORY;
      SysFreeString(*static_cast<BSTR*>(slot));
      *static_cast<BSTR*>(slot) = copy;
      return S_OK;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      auto* u = static_cast<IUnknown*>(pv);
      // AddRef comes before Release so that storing the pointer already in the slot can't destroy
      // the object in between.
      if (u) u->AddRef();
      if (IUnknown* old = *static_cast<IUnknown**>(slot)) old->Release();
      *static_cast<IUnknown**>(slot) = u;
      return S_OK;
    }
    case VT_VARIANT:
      return VariantCopy(static_cast<VARIANT*>(slot), static_cast<VARIANT*>(pv));
    default:
      if (!pv) return E_INVALIDARG;
      std::memcpy(slot, pv, psa->cbElements);
      return S_OK;
  }
}

// Hands out a copy the caller owns: strings need SysFreeString, interfaces Release and variants
// VariantClear. What pv held before is overwritten without being freed.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  void* slot = nullptr;
  HRESULT hr = Slot(psa, rgIndices, &slot);
  if (FAILED(hr)) return hr;
  if (!pv) return E_INVALIDARG;
  switch (psa->vt) {
    case VT_BSTR: {
      BSTR src = *static_cast<BSTR*>(slot);
      BSTR copy = src ? SysAllocStringLen(src, SysStringLen(src)) : nullptr;
      if (src && !copy) return E_OUTOFMEMORY;
      *static_cast<BSTR*>(pv) = copy;
      return S_OK;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      IUnknown* u = *static_cast<IUnknown**>(slot);
      if (u) u->AddRef();
      *static_cast<IUnknown**>(pv) = u;
      return S_OK;
    }
    case VT_VARIANT:
      // VariantCopy clears its destination first, so an uninitialised one has to be made empty
      // beforehand.
      VariantInit(static_cast<VARIANT*>(pv));
      return VariantCopy(static_cast<VARIANT*>(pv), static_cast<VARIANT*>(slot));
    default:
      std::memcpy(pv, slot, psa->cbElements);
      return S_OK;
  }
}
