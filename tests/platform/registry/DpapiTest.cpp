// Data protection: round trips, tampering, the wrong key, the key file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wincrypt.h>
#include <windows.h>
#include <zel/text.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/TempRegistry.h"
#include "support/Wine.h"

namespace {

using Bytes = std::vector<BYTE>;

// Owns one buffer that the API allocated and frees it when the scope ends, on early returns too.
// It starts with a null pointer, which LocalFree accepts, so a call that fills nothing in needs no
// special care. The bytes are copied out, so the result may outlive the Blob; a copy of the Blob
// itself would free the same buffer twice.
struct Blob {
  DATA_BLOB blob{0, nullptr};
  ~Blob() { LocalFree(blob.pbData); }
  Bytes bytes() const { return Bytes(blob.pbData, blob.pbData + blob.cbData); }
};

// Makes a view, not a copy: the vector has to stay alive and unresized while the DATA_BLOB is in
// use. The reference is non-const because pbData is a pointer to writable bytes.
DATA_BLOB In(Bytes& bytes) { return {static_cast<DWORD>(bytes.size()), bytes.data()}; }

Bytes Protect(Bytes data, const OLECHAR* description = nullptr, Bytes* entropy = nullptr) {
  DATA_BLOB in = In(data);
  DATA_BLOB extra = entropy ? In(*entropy) : DATA_BLOB{0, nullptr};
  Blob out;
  EXPECT_TRUE(CryptProtectData(&in, description, entropy ? &extra : nullptr, nullptr, nullptr,
                               CRYPTPROTECT_UI_FORBIDDEN, &out.blob));
  return out.bytes();
}

// The data, or nothing with the error in *error.
std::optional<Bytes> Unprotect(Bytes blob, DWORD* error = nullptr, Bytes* entropy = nullptr,
                               zel::OleString* description = nullptr) {
  DATA_BLOB in = In(blob);
  DATA_BLOB extra = entropy ? In(*entropy) : DATA_BLOB{0, nullptr};
  Blob out;
  LPWSTR text = nullptr;
  SetLastError(0);
  if (!CryptUnprotectData(&in, description ? &text : nullptr, entropy ? &extra : nullptr, nullptr,
                          nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
    if (error) *error = GetLastError();
    return std::nullopt;
  }
  if (description) {
    *description = text;
    LocalFree(text);
  }
  return out.bytes();
}

class Protection : public TempRegistryTest {};

TEST_F(Protection, RoundTrips) {
  Bytes ticket = {'T', 'G', 'T', '-', 0, 1, 2, 0xff};
  Bytes entropy = {1, 2, 3};
  struct Case {
    Bytes data;
    const OLECHAR* description;
    Bytes* entropy;
    bool standInOnly = false;
  };
  const Case cases[] = {
      {ticket, nullptr, nullptr},
      {ticket, ZT("tgt"), &entropy},
      // Windows says nothing of a blob of no bytes at no address (Wine refuses it); the
      // add-on's ticket always carries its terminator.
      {{}, ZT(""), nullptr, true},
      {Bytes(100000, 0x5a), ZT("big"), nullptr},
  };
  for (const Case& c : cases) {
    if (c.standInOnly && !zel::test::kStandIn) continue;
    SCOPED_TRACE(c.data.size());
    Bytes blob = Protect(c.data, c.description, c.entropy);
    EXPECT_GT(blob.size(), c.data.size());
    zel::OleString description;
    auto data = Unprotect(blob, nullptr, c.entropy, &description);
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, c.data);
    EXPECT_EQ(description, c.description ? c.description : ZT(""));
  }
  // The secret does not show in the blob, and each blob is new.
  Bytes a = Protect(ticket), b = Protect(ticket);
  EXPECT_NE(a, b);
  EXPECT_EQ(std::search(a.begin(), a.end(), ticket.begin(), ticket.begin() + 4), a.end());
}

TEST_F(Protection, TamperedOrMismatchedBlobsFail) {
  Bytes entropy = {9, 9};
  const Bytes blob = Protect({'s', 'e', 'c', 'r', 'e', 't'}, ZT("d"), &entropy);
  struct Case {
    std::string what;
    Bytes blob;
    Bytes entropy;
    // Windows "decrypts and does an integrity check of the data"; Wine's check leaves out the
    // blob's master-key id, description and salt, and it reads past a byte added at the end.
    bool wineAccepts = false;
  };
  std::vector<Case> cases = {
      {"empty", {}, entropy},
      {"truncated", Bytes(blob.begin(), blob.end() - 1), entropy},
      {"extended", blob, entropy, true},
      {"other entropy", blob, {9, 8}},
      {"no entropy", blob, {}},
  };
  cases[2].blob.push_back(0);
  for (size_t at : {size_t{0}, size_t{5}, size_t{30}, blob.size() / 2, blob.size() - 1}) {
    Case flipped{"flipped byte " + std::to_string(at), blob, entropy,
                 at == 30 || at == blob.size() / 2};
    flipped.blob[at] ^= 0x01;
    cases.push_back(flipped);
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.wineAccepts && zel::test::UnderWine()) continue;
    DWORD error = 0;
    EXPECT_FALSE(Unprotect(c.blob, &error, &c.entropy));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_DATA));
  }
  Bytes same = entropy;
  EXPECT_TRUE(Unprotect(blob, nullptr, &same));
}

#if !defined(_WIN32)
// The stand-in's key file beside its registry; Windows keeps the user's keys itself.
TEST_F(Protection, BlobOpensOnlyWithTheKeyItWasMadeUnder) {
  const Bytes blob = Protect({'t', 'g', 't'});
  {
    TempRegistry other;  // another folder: another user's key as far as the blob can tell
    DWORD error = 0;
    EXPECT_FALSE(Unprotect(blob, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_TRUE(Unprotect(Protect({'x'})));
  }
  EXPECT_EQ(Unprotect(blob), (Bytes{'t', 'g', 't'}));
}

TEST_F(Protection, KeyFileIsTheUsersAlone) {
  Protect({'x'});
  const std::string keyFile = registry_.folder() + "/protect.key";
  struct stat st;
  ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // A key that others could read is not used.
  const Bytes blob = Protect({'y'});
  ASSERT_EQ(chmod(keyFile.c_str(), 0644), 0);
  DWORD error = 0;
  EXPECT_FALSE(Unprotect(blob, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_EQ(chmod(keyFile.c_str(), 0600), 0);
  EXPECT_TRUE(Unprotect(blob));
}

#endif

TEST_F(Protection, BadArguments) {
  Blob out;
  Bytes data = {1};
  DATA_BLOB in = In(data);
  DATA_BLOB broken{4, nullptr};
  struct Case {
    DATA_BLOB* in;
    DATA_BLOB* out;
    DWORD flags;
    DWORD error;  // Windows names none: the stand-in's, checked there; elsewhere any
    bool standInOnly = false;
  };
  for (const Case& c :
       {Case{nullptr, &out.blob, 0, ERROR_INVALID_PARAMETER},
        Case{&in, nullptr, 0, ERROR_INVALID_PARAMETER},
        Case{&broken, &out.blob, 0, ERROR_INVALID_PARAMETER},
        // The stand-in keeps to the user's key that the add-on uses; Windows
        // has the machine's too.
        Case{&in, &out.blob, CRYPTPROTECT_LOCAL_MACHINE, ERROR_NOT_SUPPORTED, true}}) {
    if (c.standInOnly && !zel::test::kStandIn) continue;
    SetLastError(0);
    EXPECT_FALSE(CryptProtectData(c.in, nullptr, nullptr, nullptr, nullptr, c.flags, c.out));
    if (zel::test::kStandIn) {
      EXPECT_EQ(GetLastError(), c.error);
    } else {
      EXPECT_NE(GetLastError(), 0u);
    }
  }
  EXPECT_EQ(out.blob.pbData, nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

}  // namespace
