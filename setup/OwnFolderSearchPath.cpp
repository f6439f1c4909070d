#include "setup/OwnFolderSearchPath.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace setup {

namespace {

constexpr char kOwnFolder[] = "$ORIGIN";
constexpr size_t kOwnFolderLength = sizeof(kOwnFolder) - 1;
// Far above what a linker writes; a header claiming more is not a real one.
constexpr uint64_t kMaxHeaders = 4096;
constexpr uint64_t kMaxDynamicEntries = 65536;

bool ReadAt(int fd, uint64_t offset, void* out, size_t size) {
  auto* p = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
    if (n <= 0)
      return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

// True when [offset, offset + size) lies inside a file of `file_size` bytes.
bool Inside(uint64_t offset, uint64_t size, uint64_t file_size) {
  return offset <= file_size && size <= file_size - offset;
}

bool Fail(std::string* error, const char* reason) {
  *error = reason;
  return false;
}

}  // namespace

bool ConfineSearchPathToOwnFolder(int fd, std::string* error) {
  struct stat st;
  if (fstat(fd, &st) != 0)
    return Fail(error, "cannot read the file's size");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  unsigned char ident[EI_NIDENT];
  if (size < sizeof(ident) || !ReadAt(fd, 0, ident, sizeof(ident)) ||
      std::memcmp(ident, ELFMAG, SELFMAG) != 0)
    return true;  // not an ELF file: nothing is loaded through it
  if (ident[EI_CLASS] != ELFCLASS64 || ident[EI_DATA] != ELFDATA2LSB)
    return Fail(error, "an ELF file of another class than this system's");
  Elf64_Ehdr header;
  if (size < sizeof(header) || !ReadAt(fd, 0, &header, sizeof(header)))
    return Fail(error, "a truncated ELF header");
  if (header.e_phnum == 0)
    return true;
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > kMaxHeaders ||
      !Inside(header.e_phoff, uint64_t{header.e_phnum} * sizeof(Elf64_Phdr), size))
    return Fail(error, "program headers outside the file");
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!ReadAt(fd, header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr)))
    return Fail(error, "unreadable program headers");

  const Elf64_Phdr* dynamic = nullptr;
  for (const Elf64_Phdr& segment : segments)
    if (segment.p_type == PT_DYNAMIC)
      dynamic = &segment;
  if (!dynamic)
    return true;  // statically linked: no search path
  if (!Inside(dynamic->p_offset, dynamic->p_filesz, size) ||
      dynamic->p_filesz / sizeof(Elf64_Dyn) > kMaxDynamicEntries)
    return Fail(error, "a dynamic section outside the file");
  std::vector<Elf64_Dyn> entries(dynamic->p_filesz / sizeof(Elf64_Dyn));
  if (!ReadAt(fd, dynamic->p_offset, entries.data(), entries.size() * sizeof(Elf64_Dyn)))
    return Fail(error, "an unreadable dynamic section");

  uint64_t strtab_address = 0, strtab_size = 0;
  bool has_strtab = false;
  std::vector<uint64_t> paths;  // offsets of the search paths in the string table
  for (const Elf64_Dyn& entry : entries) {
    if (entry.d_tag == DT_NULL)
      break;
    if (entry.d_tag == DT_STRTAB) {
      strtab_address = entry.d_un.d_ptr;
      has_strtab = true;
    } else if (entry.d_tag == DT_STRSZ) {
      strtab_size = entry.d_un.d_val;
    } else if (entry.d_tag == DT_RUNPATH || entry.d_tag == DT_RPATH) {
      paths.push_back(entry.d_un.d_val);
    }
  }
  if (paths.empty())
    return true;
  if (!has_strtab)
    return Fail(error, "a search path without a string table");
  // The string table is named by its address; the loaded segment holding it gives its place
  // in the file.
  uint64_t strtab_offset = 0;
  bool mapped = false;
  for (const Elf64_Phdr& segment : segments) {
    if (segment.p_type == PT_LOAD && strtab_address >= segment.p_vaddr &&
        strtab_address - segment.p_vaddr < segment.p_filesz &&
        strtab_size <= segment.p_filesz - (strtab_address - segment.p_vaddr)) {
      strtab_offset = segment.p_offset + (strtab_address - segment.p_vaddr);
      mapped = true;
      break;
    }
  }
  if (!mapped || !Inside(strtab_offset, strtab_size, size))
    return Fail(error, "a string table outside the file");

  for (uint64_t at : paths) {
    if (at >= strtab_size)
      return Fail(error, "a search path outside the string table");
    std::vector<char> text(strtab_size - at);
    if (!ReadAt(fd, strtab_offset + at, text.data(), text.size()))
      return Fail(error, "an unreadable search path");
    const size_t length = strnlen(text.data(), text.size());
    if (length == text.size())
      return Fail(error, "an unterminated search path");
    const std::string_view path(text.data(), length);
    if (path == kOwnFolder)
      continue;
    if (path.substr(0, kOwnFolderLength + 1) != std::string(kOwnFolder) + ":") {
      *error = "a search path that looks outside the file's own folder first: ";
      *error += path;
      return false;
    }
    // Ending the text after the first entry keeps every other string of the table in place.
    const char end = '\0';
    if (pwrite(fd, &end, 1, static_cast<off_t>(strtab_offset + at + kOwnFolderLength)) != 1)
      return Fail(error, "cannot write the search path");
  }
  return true;
}

}  // namespace setup
