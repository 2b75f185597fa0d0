// BSTR: [4-byte byte length][UTF-16 text][null], the pointer at the text.
#include <oleauto.h>
#include <zel/ascii.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Allocates, measures, frees and compares BSTRs on the malloc heap. The allocating functions all
// end in AllocBytes, which stores the byte count in front of the text and returns a pointer just
// past that count. SysFreeString and SysStringByteLen step back by the same kPrefix to reach the
// block or the count, and a null BSTR has length 0.
constexpr size_t kPrefix = sizeof(uint32_t);

BSTR AllocBytes(const void* data, size_t bytes) {
  if (bytes > std::numeric_limits<uint32_t>::max() - kPrefix - sizeof(OLECHAR)) return nullptr;
  // Room for an odd byte count plus the terminating null character.
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + 2 * sizeof(OLECHAR)));
  if (!block) return nullptr;
  uint32_t len = static_cast<uint32_t>(bytes);
  std::memcpy(block, &len, kPrefix);
  if (data) {
    std::memcpy(block + kPrefix, data, bytes);
  } else {
    // Without source data the text is zeroed but still has the full length asked for.
    std::memset(block + kPrefix, 0, bytes);
  }
  std::memset(block + kPrefix + bytes, 0, 2 * sizeof(OLECHAR));
  return reinterpret_cast<BSTR>(block + kPrefix);
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  if (ui > (std::numeric_limits<uint32_t>::max() - 16) / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(strIn, size_t{ui} * sizeof(OLECHAR));
}

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(std::char_traits<OLECHAR>::length(psz)));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (!pbstr) return FALSE;
  // The copy is made before the old string is freed, so psz may point into *pbstr, and a failed
  // allocation leaves *pbstr as it was.
  BSTR fresh = SysAllocStringLen(psz, len);
  if (!fresh) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  return SysReAllocStringLen(pbstr, psz,
                             psz ? static_cast<UINT>(std::char_traits<OLECHAR>::length(psz)) : 0);
}

void SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(reinterpret_cast<unsigned char*>(bstrString) - kPrefix);
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t len;
  std::memcpy(&len, reinterpret_cast<unsigned char*>(bstr) - kPrefix, kPrefix);
  return len;
}

// The division drops an odd last byte: 5 bytes count as 2 characters.
UINT SysStringLen(BSTR pbstr) { return SysStringByteLen(pbstr) / sizeof(OLECHAR); }

HRESULT VarBstrCmp(BSTR bstrLeft, BSTR bstrRight, LCID lcid, ULONG dwFlags) {
  UINT la = SysStringLen(bstrLeft), lb = SysStringLen(bstrRight);
  UINT n = la < lb ? la : lb;
  for (UINT i = 0; i < n; ++i) {
    OLECHAR a = bstrLeft[i], b = bstrRight[i];
    if (dwFlags & NORM_IGNORECASE) {
      a = zel::AsciiLower(a);
      b = zel::AsciiLower(b);
    }
    if (a != b) return a < b ? VARCMP_LT : VARCMP_GT;
  }
  // One text is the start of the other here, so the shorter sorts first: "ab" against "abc" gives
  // VARCMP_LT.
  if (la == lb) return VARCMP_EQ;
  return la < lb ? VARCMP_LT : VARCMP_GT;
}
