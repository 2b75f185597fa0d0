// Data protection under the user's key file, and the local memory it hands out.
#include <dpapi.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zel/text.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../kernel/Fd.h"
#include "Database.h"

namespace {

// Blob layout: magic, nonce, then the sealed text (description length as 4 bytes little-endian,
// description in UTF-16, the data) with its 16-byte tag. The magic and the entropy are
// authenticated with it.
constexpr unsigned char kMagic[4] = {'Z', 'D', 'P', '1'};
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Magic and nonce stay unencrypted in front of the sealed text: 4 + 24 = 28 bytes.
constexpr size_t kHeaderBytes = sizeof kMagic + kNonceBytes;

// Bytes that are wiped when they go.
class Secret {
 public:
  // The size is fixed here and the vector never grows, so no reallocation leaves an unwiped copy
  // behind. Copying is deleted for the same reason.
  explicit Secret(size_t size) : bytes_(size) {}
  ~Secret() { sodium_memzero(bytes_.data(), bytes_.size()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  unsigned char* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The key lies beside the database, so a different ZEL_REGISTRY folder also means a different key,
// and blobs sealed under one do not open under the other. "/a/b/registry.db" gives
// "/a/b/protect.key", and a bare "x.db" gives "./protect.key".
std::string KeyPath() {
  std::string db = zel::registry::DatabasePath(true);
  if (db.empty()) return {};
  size_t slash = db.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : db.substr(0, slash);
  return folder + "/protect.key";
}

// Loops because read may deliver fewer bytes than asked for. Reaching the end of the file before
// size bytes counts as failure.
bool ReadAll(int fd, unsigned char* out, size_t size) {
  while (size > 0) {
    ssize_t n = ::read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

DWORD ReadKey(const std::string& path, Secret* key) {
  // With O_NOFOLLOW a symbolic link at the key's own name fails to open and ends as
  // ERROR_ACCESS_DENIED. Only ENOENT is reported as a missing file, because UserKey creates a key
  // on that status.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  struct stat st;
  // Checks the open descriptor rather than the path, so the file examined is the one read below
  // even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return ERROR_ACCESS_DENIED;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    std::fprintf(stderr, "data protection: refusing key file %s: not the user's alone\n",
                 path.c_str());
    return ERROR_ACCESS_DENIED;
  }
  unsigned char extra;
  // The file must hold exactly one key. The extra read has to hit the end of the file, which
  // catches one that grew after fstat.
  if (st.st_size != static_cast<off_t>(kKeyBytes) || !ReadAll(fd.get(), key->data(), kKeyBytes) ||
      ::read(fd.get(), &extra, 1) != 0)
    return ERROR_INVALID_DATA;
  return ERROR_SUCCESS;
}

// Writes a new key beside its final name and links it into place, so that two processes
// creating it at once agree on one key and nobody reads half a file.
DWORD CreateKey(const std::string& path, Secret* key) {
  randombytes_buf(key->data(), kKeyBytes);
  std::string temp = path + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
  if (fd.get() < 0) return ERROR_ACCESS_DENIED;
  bool written = ::write(fd.get(), key->data(), kKeyBytes) == static_cast<ssize_t>(kKeyBytes) &&
                 ::fsync(fd.get()) == 0;
  // link fails with EEXIST when the name is taken, where rename would replace the other process's
  // key and make blobs already sealed with it unreadable.
  int linked = written ? ::link(temp.c_str(), path.c_str()) : -1;
  // Saved before unlink can overwrite errno.
  int error = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return ERROR_SUCCESS;
  // Another process won the race: its key replaces the random one in *key.
  return written && error == EEXIST ? ReadKey(path, key) : ERROR_ACCESS_DENIED;
}

DWORD UserKey(bool create, Secret* key) {
  // Must precede any other libsodium use. It returns 1 when already initialised, so only a
  // negative result is a failure.
  if (sodium_init() < 0) return ERROR_NOT_SUPPORTED;
  std::string path = KeyPath();
  if (path.empty()) return ERROR_PATH_NOT_FOUND;
  DWORD r = ReadKey(path, key);
  // Only a missing file leads to a new key. One that is refused or has the wrong size is reported
  // and left alone, since replacing it would lose every blob sealed under it.
  return r == ERROR_FILE_NOT_FOUND && create ? CreateKey(path, key) : r;
}

// Protecting and unprotecting must build identical bytes here or the tag does not match. Null and
// empty entropy give the same result, the magic alone.
std::vector<unsigned char> AssociatedData(const DATA_BLOB* entropy) {
  const size_t extra = entropy && entropy->pbData ? entropy->cbData : 0;
  std::vector<unsigned char> aad(sizeof kMagic + extra);
  std::memcpy(aad.data(), kMagic, sizeof kMagic);
  if (extra) std::memcpy(aad.data() + sizeof kMagic, entropy->pbData, extra);
  return aad;
}

bool Valid(const DATA_BLOB* blob) { return blob && (blob->pbData || blob->cbData == 0); }

}  // namespace

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  // The size goes in front, so that LocalFree can wipe the block.
  constexpr size_t kFront = alignof(std::max_align_t);
  // Keeps kFront + uBytes from wrapping round to a small allocation.
  if (uBytes > static_cast<SIZE_T>(-1) - kFront) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* block =
      (uFlags & LMEM_ZEROINIT) ? std::calloc(1, kFront + uBytes) : std::malloc(kFront + uBytes);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Stores the caller's size without kFront; LocalFree adds it again. A front of max_align_t's
  // alignment keeps the returned pointer aligned for any ordinary type.
  std::memcpy(block, &uBytes, sizeof uBytes);
  return static_cast<char*>(block) + kFront;
}

// Takes only pointers from LocalAlloc, as it reads the size stored in front of them. Null is
// accepted, which the clean-up in CryptUnprotectData relies on.
HLOCAL LocalFree(HLOCAL hMem) {
  if (!hMem) return nullptr;
  constexpr size_t kFront = alignof(std::max_align_t);
  char* block = static_cast<char*>(hMem) - kFront;
  SIZE_T size;
  std::memcpy(&size, block, sizeof size);
  sodium_memzero(block, kFront + size);
  std::free(block);
  return nullptr;
}

BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy,
                      PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                      DATA_BLOB* pDataOut) {
  if (!Valid(pDataIn) || !pDataOut || (pOptionalEntropy && !Valid(pOptionalEntropy)))
    return Fail(ERROR_INVALID_PARAMETER);
  if (dwFlags & CRYPTPROTECT_LOCAL_MACHINE) return Fail(ERROR_NOT_SUPPORTED);
  zel::OleStringView description = szDataDescr ? zel::OleStringView(szDataDescr) : ZT("");
  const size_t descriptionBytes = description.size() * sizeof(OLECHAR);
  // The description goes in without its terminator. "Hi" with 10 data bytes gives 4 + 4 + 10 = 18
  // plain bytes and a blob of 28 + 18 + 16 = 62.
  const size_t plainBytes = 4 + descriptionBytes + pDataIn->cbData;
  const size_t blobBytes = kHeaderBytes + plainBytes + kTagBytes;
  // cbData is a 32-bit DWORD. The limit also makes the cast of descriptionBytes below lossless.
  if (blobBytes > 0xFFFFFFFFu) return Fail(ERROR_INVALID_PARAMETER);

  Secret key(kKeyBytes);
  if (DWORD r = UserKey(true, &key); r != ERROR_SUCCESS) return Fail(r);
  Secret plain(plainBytes);
  const uint32_t length = static_cast<uint32_t>(descriptionBytes);
  // Written byte by byte so that the layout does not depend on the machine's byte order: 300
  // becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) plain.data()[i] = static_cast<unsigned char>(length >> (8 * i));
  if (descriptionBytes) std::memcpy(plain.data() + 4, description.data(), descriptionBytes);
  if (pDataIn->cbData)
    std::memcpy(plain.data() + 4 + descriptionBytes, pDataIn->pbData, pDataIn->cbData);

  BYTE* blob = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, blobBytes));
  if (!blob) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(blob, kMagic, sizeof kMagic);
  unsigned char* nonce = blob + sizeof kMagic;
  // A nonce must not repeat under one key; at 24 bytes it is long enough to be drawn at random for
  // each blob.
  randombytes_buf(nonce, kNonceBytes);
  std::vector<unsigned char> aad = AssociatedData(pOptionalEntropy);
  unsigned long long sealed = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(blob + kHeaderBytes, &sealed, plain.data(),
                                             plain.size(), aad.data(), aad.size(), nullptr, nonce,
                                             key.data());
  // Set only on success. The caller owns the block and releases it with LocalFree.
  pDataOut->cbData = static_cast<DWORD>(blobBytes);
  pDataOut->pbData = blob;
  return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                        PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                        DATA_BLOB* pDataOut) {
  if (ppszDataDescr) *ppszDataDescr = nullptr;
  if (!Valid(pDataIn) || !pDataOut || (pOptionalEntropy && !Valid(pOptionalEntropy)))
    return Fail(ERROR_INVALID_PARAMETER);
  const BYTE* blob = pDataIn->pbData;
  const size_t blobBytes = pDataIn->cbData;
  // The shortest blob, with no description and no data, has 28 + 4 + 16 = 48 bytes. This keeps the
  // subtraction for plain from wrapping and guarantees four length bytes. An empty input with a
  // null pointer stops at the size test, before memcmp.
  if (blobBytes < kHeaderBytes + 4 + kTagBytes || std::memcmp(blob, kMagic, sizeof kMagic) != 0)
    return Fail(ERROR_INVALID_DATA);

  Secret key(kKeyBytes);
  // Opening never creates a key: a new one could not open an existing blob, so a missing key file
  // is reported as invalid data.
  if (DWORD r = UserKey(false, &key); r != ERROR_SUCCESS)
    return Fail(r == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_DATA : r);
  Secret plain(blobBytes - kHeaderBytes - kTagBytes);
  std::vector<unsigned char> aad = AssociatedData(pOptionalEntropy);
  unsigned long long opened = 0;
  // A wrong key, different entropy and altered bytes all fail the tag check and give the same
  // error.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          plain.data(), &opened, nullptr, blob + kHeaderBytes, blobBytes - kHeaderBytes, aad.data(),
          aad.size(), blob + sizeof kMagic, key.data()) != 0)
    return Fail(ERROR_INVALID_DATA);
  uint32_t descriptionBytes = 0;
  for (int i = 0; i < 4; ++i) descriptionBytes |= static_cast<uint32_t>(plain.data()[i]) << (8 * i);
  // An odd length cannot be UTF-16, and one beyond the remaining text would make dataBytes wrap.
  if (descriptionBytes % 2 != 0 || descriptionBytes > plain.size() - 4)
    return Fail(ERROR_INVALID_DATA);
  const size_t dataBytes = plain.size() - 4 - descriptionBytes;

  // Empty data still yields a non-null block, so null here means only that memory ran out.
  BYTE* data = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, dataBytes));
  LPWSTR description = nullptr;
  if (ppszDataDescr)
    description = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, descriptionBytes + 2));
  // Both blocks must exist before either is handed out, so a failure leaves the caller nothing to
  // free.
  if (!data || (ppszDataDescr && !description)) {
    LocalFree(data);
    LocalFree(description);
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (dataBytes) std::memcpy(data, plain.data() + 4 + descriptionBytes, dataBytes);
  if (description) {
    if (descriptionBytes) std::memcpy(description, plain.data() + 4, descriptionBytes);
    // Adds the terminator that the blob does not store; the two extra bytes allocated above hold
    // it.
    description[descriptionBytes / 2] = ZT('\0');
    *ppszDataDescr = description;
  }
  pDataOut->cbData = static_cast<DWORD>(dataBytes);
  pDataOut->pbData = data;
  return TRUE;
}
