/*
 * Pins down how the BSTR, VARIANT and SAFEARRAY calls behave: string lengths, comparison,
 * conversion between types and ownership on copying. The tests call the API directly and share no
 * state, so they can run in any order. Most conversions come from a table that pairs a source
 * value with the result code and number it must give.
 */
#include <atlbase.h>
#include <gtest/gtest.h>
#include <zel/text.h>

#include <cstring>

TEST(Bstr, LengthPrefixAndEmbeddedNulls) {
  BSTR s = SysAllocStringLen(ZT("a\0b"), 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  // The prefix counts bytes, not characters: 3 characters of 2 bytes each make 6. The null in the
  // middle counts like any other character.
  EXPECT_EQ(SysStringByteLen(s), 6u);
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(s[3], ZT('\0'));
  SysFreeString(s);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

TEST(Bstr, VarBstrCmpIsOrdinalAndCaseSensitive) {
  CComBSTR a(ZT("Abc")), b(ZT("abc")), c(ZT("abcd")), empty(ZT(""));
  // Ordinal order compares character codes, and 'A' (65) comes before 'a' (97).
  EXPECT_EQ(VarBstrCmp(a, b, LOCALE_USER_DEFAULT, 0), VARCMP_LT);
  EXPECT_EQ(VarBstrCmp(b, a, LOCALE_USER_DEFAULT, 0), VARCMP_GT);
  EXPECT_EQ(VarBstrCmp(b, c, LOCALE_USER_DEFAULT, 0), VARCMP_LT);
  EXPECT_EQ(VarBstrCmp(a, b, LOCALE_USER_DEFAULT, NORM_IGNORECASE), VARCMP_EQ);
  EXPECT_EQ(VarBstrCmp(nullptr, empty, LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
}

TEST(Variant, ChangeTypeTable) {
  struct Case {
    CComVariant src;
    VARTYPE to;
    HRESULT hr;
    LONG i4;
  };
  const Case cases[] = {
      {CComVariant(ZT("42")), VT_I4, S_OK, 42},
      {CComVariant(ZT(" -7 ")), VT_I4, S_OK, -7},
      {CComVariant(ZT("2.5")), VT_I4, S_OK, 2},  // half to even
      {CComVariant(ZT("3.5")), VT_I4, S_OK, 4},
      {CComVariant(ZT("x1")), VT_I4, DISP_E_TYPEMISMATCH, 0},
      {CComVariant(ZT("99999999999")), VT_I4, DISP_E_OVERFLOW, 0},
      {CComVariant(true), VT_I4, S_OK, -1},
      {CComVariant(), VT_I4, S_OK, 0},
  };
  for (const auto& c : cases) {
    CComVariant out;
    EXPECT_EQ(VariantChangeType(&out, &c.src, 0, c.to), c.hr);
    // After a failed conversion the output is not looked at, so the number in those rows has no
    // meaning.
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(out.vt, c.to);
      EXPECT_EQ(out.lVal, c.i4);
    }
  }
  CComVariant n(123);
  ASSERT_EQ(n.ChangeType(VT_BSTR), S_OK);
  EXPECT_EQ(CComBSTR(n.bstrVal).View(), ZT("123"));
}

TEST(Variant, CopyOwnsByteArray) {
  CComVariant v;
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
  BYTE* data;
  ASSERT_EQ(SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data)), S_OK);
  data[0] = 1, data[1] = 2, data[2] = 3;
  SafeArrayUnaccessData(v.parray);
  CComVariant copy(v);
  // The copy has its own array; were it shared, clearing v would free the data read below.
  ASSERT_NE(copy.parray, v.parray);
  v.Clear();
  LONG ub;
  ASSERT_EQ(SafeArrayGetUBound(copy.parray, 1, &ub), S_OK);
  EXPECT_EQ(ub, 2);
  LONG i = 2;
  BYTE b;
  ASSERT_EQ(SafeArrayGetElement(copy.parray, &i, &b), S_OK);
  EXPECT_EQ(b, 3);
  // Three elements from lower bound 0 have the indexes 0 to 2, so 3 is the first one outside.
  i = 3;
  EXPECT_EQ(SafeArrayGetElement(copy.parray, &i, &b), DISP_E_BADINDEX);
}
