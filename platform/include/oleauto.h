// OLE Automation functions over BSTR, VARIANT and SAFEARRAY.
#pragma once
#include <oaidl.h>

// BSTR: allocation failures return null; a null BSTR has length 0 everywhere.
WINOLEAPI_(BSTR) SysAllocString(const OLECHAR* psz);
WINOLEAPI_(BSTR) SysAllocStringLen(const OLECHAR* strIn, UINT ui);
WINOLEAPI_(BSTR) SysAllocStringByteLen(LPCSTR psz, UINT len);
WINOLEAPI_(INT) SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
WINOLEAPI_(INT) SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
WINOLEAPI_(void) SysFreeString(BSTR bstrString);
WINOLEAPI_(UINT) SysStringLen(BSTR pbstr);
WINOLEAPI_(UINT) SysStringByteLen(BSTR bstr);

// VARIANT.
WINOLEAPI_(void) VariantInit(VARIANTARG* pvarg);
WINOLEAPI VariantClear(VARIANTARG* pvarg);
WINOLEAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
WINOLEAPI VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04
#define VARIANT_LOCALBOOL 0x10
// Converts between the scalar types, VT_BSTR and VT_EMPTY/VT_NULL; numbers out of range of the
// target give DISP_E_OVERFLOW, unparsable text DISP_E_TYPEMISMATCH. Text is parsed as decimal
// ("C" locale); booleans read "True"/"False" as well as numbers.
WINOLEAPI VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                            VARTYPE vt);

// SAFEARRAY: vectors of VT_UI1, VT_I4, VT_BSTR, VT_VARIANT, VT_DISPATCH and VT_UNKNOWN elements.
WINOLEAPI_(SAFEARRAY*) SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
WINOLEAPI_(SAFEARRAY*) SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
WINOLEAPI SafeArrayDestroy(SAFEARRAY* psa);
WINOLEAPI SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);
WINOLEAPI SafeArrayLock(SAFEARRAY* psa);
WINOLEAPI SafeArrayUnlock(SAFEARRAY* psa);
WINOLEAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
WINOLEAPI SafeArrayUnaccessData(SAFEARRAY* psa);
WINOLEAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
WINOLEAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
WINOLEAPI_(UINT) SafeArrayGetDim(SAFEARRAY* psa);
WINOLEAPI_(UINT) SafeArrayGetElemsize(SAFEARRAY* psa);
WINOLEAPI SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
WINOLEAPI SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
WINOLEAPI SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);

// Comparison. VarBstrCmp compares ordinally by UTF-16 code unit, case-sensitively, whatever the
// locale; NORM_IGNORECASE folds ASCII letters. A null BSTR equals the empty string.
#define VARCMP_LT 0
#define VARCMP_EQ 1
#define VARCMP_GT 2
#define VARCMP_NULL 3
#define NORM_IGNORECASE 0x00000001
WINOLEAPI VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, LCID lcid, ULONG dwFlags);
