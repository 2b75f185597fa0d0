// Shared objects read as data (LoadLibraryExW with LOAD_LIBRARY_AS_DATAFILE): the loadable
// segments are copied to their offsets as the loader would place them, and only the relocations
// that put the image's own addresses into data are applied. Nothing else of the file is used, so
// a hostile file can at worst have no resources.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "ModuleInternal.h"

namespace {

#if defined(__x86_64__)
// Builds an in-memory image of a 64-bit little-endian ELF shared object without running it, and
// finds the resource table inside. ZelReadDataFile fetches the bytes; ZelLayOutDataImage then
// checks the headers, copies the segments, applies relocations and looks up the table's symbol, in
// that order, because the table's pointers mean nothing before relocation. Layout does the bounds
// checks on image offsets and pointers that the later steps share. The resulting pointers lead
// into the image's own buffer, so they last only as long as that buffer stays where it is.
constexpr Elf64_Half kMachine = EM_X86_64;
constexpr uint32_t kRelative = R_X86_64_RELATIVE;
constexpr uint32_t kAbsolute = R_X86_64_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
constexpr uint32_t kRelative = R_AARCH64_RELATIVE;
constexpr uint32_t kAbsolute = R_AARCH64_ABS64;
#else
#error "no data-file relocations for this machine"
#endif

#ifndef SHT_RELR
#define SHT_RELR 19
#endif

// A table of count records of type T at offset in file, or null when it does not fit.
template <class T>
const T* TableAt(std::string_view file, uint64_t offset, uint64_t count) {
  // Comparing count with the remaining bytes divided by the record size avoids a product that
  // could overflow. The alignment test is on the offset, so it presumes that the file's bytes
  // themselves start suitably aligned.
  if (offset > file.size() || count > (file.size() - offset) / sizeof(T)) return nullptr;
  if (offset % alignof(T) != 0) return nullptr;
  return reinterpret_cast<const T*>(file.data() + offset);
}

class Layout {
 public:
  explicit Layout(ZelDataImage* image) : image_(image) {}

  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(image_->words.data()); }
  uint64_t base() { return reinterpret_cast<uint64_t>(bytes()); }
  // The subtraction comes after the first test and so cannot wrap, even for offsets near the top
  // of the 64-bit range.
  bool Inside(uint64_t offset, uint64_t length) {
    return offset <= image_->size && length <= image_->size - offset;
  }
  // A write that would leave the image is dropped silently. memcpy is used because a relocation
  // may name an unaligned offset.
  void Put(uint64_t offset, uint64_t value) {
    if (Inside(offset, sizeof value)) std::memcpy(bytes() + offset, &value, sizeof value);
  }
  // An address into the image, checked to lie inside it with length bytes after it.
  bool Points(const void* p, uint64_t length) {
    auto a = reinterpret_cast<uint64_t>(p);
    return a >= base() && Inside(a - base(), length);
  }
  // A zero-terminated UTF-16 text inside the image (or null).
  bool TextInside(const WCHAR* text) {
    if (!text) return true;
    if (!Points(text, 0) || reinterpret_cast<uint64_t>(text) % alignof(WCHAR) != 0) return false;
    // Steps one code unit at a time and fails when the image ends before a terminator, so later
    // readers can scan the text without a length.
    for (uint64_t at = reinterpret_cast<uint64_t>(text) - base(); Inside(at, 2); at += 2) {
      if (bytes()[at] == 0 && bytes()[at + 1] == 0) return true;
    }
    return false;
  }

 private:
  ZelDataImage* image_;
};

// Checks every pointer of the table once, after relocation, so that its users can follow them
// directly. One bad entry rejects the whole table; an empty table is accepted without a look at
// entries.
bool CheckDirectory(Layout& layout, const ZEL_RESOURCE_DIRECTORY* dir) {
  if (dir->layout != ZEL_RESOURCE_LAYOUT) return false;
  if (dir->count == 0) return true;
  const uint64_t length = uint64_t{dir->count} * sizeof(ZEL_RESOURCE_ENTRY);
  if (!layout.Points(dir->entries, length) ||
      reinterpret_cast<uint64_t>(dir->entries) % alignof(ZEL_RESOURCE_ENTRY) != 0)
    return false;
  for (DWORD i = 0; i < dir->count; ++i) {
    const ZEL_RESOURCE_ENTRY& e = dir->entries[i];
    if (!layout.TextInside(e.typeName) || !layout.TextInside(e.name)) return false;
    // Null data is allowed only with size 0.
    if (e.data ? !layout.Points(e.data, e.size) : e.size != 0) return false;
  }
  return true;
}

}  // namespace

bool ZelLayOutDataImage(std::string_view file, ZelDataImage* image) {
  *image = ZelDataImage();
  const auto* eh = TableAt<Elf64_Ehdr>(file, 0, 1);
  if (!eh || std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 ||
      eh->e_ident[EI_CLASS] != ELFCLASS64 || eh->e_ident[EI_DATA] != ELFDATA2LSB ||
      eh->e_type != ET_DYN || eh->e_machine != kMachine || eh->e_phentsize != sizeof(Elf64_Phdr) ||
      (eh->e_shnum != 0 && eh->e_shentsize != sizeof(Elf64_Shdr)))
    return false;
  const auto* ph = TableAt<Elf64_Phdr>(file, eh->e_phoff, eh->e_phnum);
  const auto* sh = TableAt<Elf64_Shdr>(file, eh->e_shoff, eh->e_shnum);
  if (!ph || (eh->e_shnum != 0 && !sh)) return false;

  uint64_t end = 0;
  for (int i = 0; i < eh->e_phnum; ++i) {
    const Elf64_Phdr& p = ph[i];
    if (p.p_type != PT_LOAD) continue;
    // The order matters: p_memsz is known to be within the limit before it is subtracted from it,
    // and p_offset to be within the file before the size left is computed.
    if (p.p_filesz > p.p_memsz || p.p_memsz > kMaxDataFileBytes ||
        p.p_vaddr > kMaxDataFileBytes - p.p_memsz || p.p_offset > file.size() ||
        p.p_filesz > file.size() - p.p_offset)
      return false;
    end = std::max<uint64_t>(end, p.p_vaddr + p.p_memsz);
  }
  if (end == 0) return false;
  image->size = end;
  // Zero fill supplies the part of a segment beyond its file bytes and the gaps between segments.
  // The size is rounded up to whole 8-byte words: 8193 bytes take 1025 words.
  image->words.assign((end + 7) / 8, 0);
  Layout layout(image);
  for (int i = 0; i < eh->e_phnum; ++i) {
    const Elf64_Phdr& p = ph[i];
    if (p.p_type == PT_LOAD && p.p_filesz > 0)
      std::memcpy(layout.bytes() + p.p_vaddr, file.data() + p.p_offset, p.p_filesz);
  }

  // The dynamic symbols, for the table's address and for relocations that name a symbol.
  const Elf64_Sym* symbols = nullptr;
  uint64_t symbolCount = 0;
  std::string_view names;
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_DYNSYM || sh[i].sh_entsize != sizeof(Elf64_Sym) ||
        sh[i].sh_link >= eh->e_shnum)
      continue;
    const Elf64_Shdr& strings = sh[sh[i].sh_link];
    symbolCount = sh[i].sh_size / sizeof(Elf64_Sym);
    symbols = TableAt<Elf64_Sym>(file, sh[i].sh_offset, symbolCount);
    if (strings.sh_offset <= file.size() && strings.sh_size <= file.size() - strings.sh_offset)
      names = file.substr(strings.sh_offset, strings.sh_size);
    break;
  }
  // With no usable symbol table, the loops over symbols and the relocations that name one do
  // nothing.
  if (!symbols) symbolCount = 0;

  for (int i = 0; i < eh->e_shnum; ++i) {
    const Elf64_Shdr& s = sh[i];
    if (s.sh_type == SHT_RELA && s.sh_entsize == sizeof(Elf64_Rela)) {
      const uint64_t count = s.sh_size / sizeof(Elf64_Rela);
      const auto* rela = TableAt<Elf64_Rela>(file, s.sh_offset, count);
      for (uint64_t k = 0; rela && k < count; ++k) {
        const uint32_t type = ELF64_R_TYPE(rela[k].r_info);
        const uint64_t symbol = ELF64_R_SYM(rela[k].r_info);
        if (type == kRelative) {
          // Addresses are made absolute against the buffer, not against a load address, so moving
          // the words afterwards would leave them dangling.
          layout.Put(rela[k].r_offset, layout.base() + rela[k].r_addend);
        } else if (type == kAbsolute && symbol != 0 && symbol < symbolCount &&
                   symbols[symbol].st_shndx != SHN_UNDEF) {
          // One of the object's own symbols; a symbol of another library stays null.
          layout.Put(rela[k].r_offset, layout.base() + symbols[symbol].st_value + rela[k].r_addend);
        }
      }
    } else if (s.sh_type == SHT_RELR && s.sh_entsize == sizeof(Elf64_Addr)) {
      // Packed relative relocations: an address, then bitmaps of the words after it.
      const uint64_t count = s.sh_size / sizeof(Elf64_Addr);
      const auto* relr = TableAt<Elf64_Addr>(file, s.sh_offset, count);
      uint64_t where = 0;
      for (uint64_t k = 0; relr && k < count; ++k) {
        uint64_t entry = relr[k];
        auto relocate = [&](uint64_t at) {
          uint64_t addend = 0;
          if (!layout.Inside(at, 8)) return;
          std::memcpy(&addend, layout.bytes() + at, 8);
          layout.Put(at, layout.base() + addend);
        };
        // An even entry is itself the offset of a word to relocate; the addend is the value
        // already stored there.
        if ((entry & 1) == 0) {
          relocate(entry);
          where = entry + 8;
        } else {
          // After the entry 0x1000, where is 0x1008. A bitmap 0xB loses its marker bit and leaves
          // binary 101, which relocates 0x1008 and 0x1018; where then moves on by 63 words to
          // 0x1200.
          for (uint64_t bit = 0; (entry >>= 1) != 0; ++bit)
            if (entry & 1) relocate(where + bit * 8);
          where += 63 * 8;
        }
      }
    }
  }

  // Symbol 0 is the reserved null entry of ELF.
  for (uint64_t k = 1; k < symbolCount; ++k) {
    const Elf64_Sym& sym = symbols[k];
    // An undefined symbol is merely a reference to another object's table. The name offset is
    // checked because substr throws when it starts past the end.
    if (sym.st_shndx == SHN_UNDEF || sym.st_name >= names.size()) continue;
    std::string_view name = names.substr(sym.st_name);
    name = name.substr(0, name.find('\0'));
    if (name != ZEL_RESOURCE_SYMBOL) continue;
    if (sym.st_value % alignof(ZEL_RESOURCE_DIRECTORY) != 0 ||
        !layout.Inside(sym.st_value, sizeof(ZEL_RESOURCE_DIRECTORY)))
      break;
    const auto* dir =
        reinterpret_cast<const ZEL_RESOURCE_DIRECTORY*>(layout.bytes() + sym.st_value);
    // A missing or rejected table leaves resources null, yet the layout still succeeds: the module
    // loads and simply has no resources.
    if (CheckDirectory(layout, dir)) image->resources = dir;
    break;
  }
  return true;
}

DWORD ZelReadDataFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  // O_NONBLOCK keeps the open from hanging on a FIFO; the check for a regular file then turns it
  // away.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return ERROR_MOD_NOT_FOUND;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaxDataFileBytes)
    return ERROR_BAD_EXE_FORMAT;
  bytes->resize(static_cast<size_t>(st.st_size));
  size_t at = 0;
  while (at < bytes->size()) {
    ssize_t n = ::pread(fd.get(), bytes->data() + at, bytes->size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the file shrank meanwhile
    at += static_cast<size_t>(n);
  }
  // Cuts the buffer to what was really read, so that the bounds checks of the layout see the true
  // length.
  bytes->resize(at);
  return ERROR_SUCCESS;
}
