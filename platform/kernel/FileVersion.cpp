#include "platform/kernel/FileVersion.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/CodePage.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace {

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// A program's version block lies in its ".tsl_version" section (programs cannot be loaded as
// modules). Every offset and size of the file's headers is checked against the file.
enum class ElfVersion {
  kNotElf,   // not an ELF file: the loader may try it
  kModule,   // a sound shared library without the section: its resource table counts
  kFound,    // the section's block
  kRefused,  // a program without the section, or damaged headers: never loaded
};

ElfVersion ReadVersionSection(const std::string& path, std::vector<uint8_t>* block) {
  constexpr uint64_t kMaxBlock = uint64_t{64} * 1024;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return ElfVersion::kNotElf;
  auto read_at = [fd](void* to, size_t size, uint64_t offset) {
    return pread(fd, to, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
  };
  struct stat st;
  Elf64_Ehdr header;
  ElfVersion result = ElfVersion::kNotElf;
  if (fstat(fd, &st) == 0 && read_at(&header, sizeof header, 0) &&
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0) {
    result = ElfVersion::kRefused;
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);
    const uint64_t table_size = uint64_t{header.e_shnum} * sizeof(Elf64_Shdr);
    const uint64_t program_size = uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_ident[EI_DATA] == ELFDATA2LSB &&
        header.e_shentsize == sizeof(Elf64_Shdr) && header.e_shstrndx < header.e_shnum &&
        header.e_phentsize == sizeof(Elf64_Phdr) && header.e_shoff <= file_size &&
        table_size <= file_size - header.e_shoff && header.e_phoff <= file_size &&
        program_size <= file_size - header.e_phoff &&
        read_at(sections.data(), table_size, header.e_shoff) &&
        read_at(segments.data(), program_size, header.e_phoff)) {
      bool program = header.e_type == ET_EXEC;
      bool sound = true;
      for (const Elf64_Phdr& segment : segments) {
        program = program || segment.p_type == PT_INTERP;
        sound = sound && segment.p_offset <= file_size &&
                segment.p_filesz <= file_size - segment.p_offset;
      }
      const Elf64_Shdr& names = sections[header.e_shstrndx];
      static constexpr char kName[] = ".tsl_version";
      bool named = false;
      for (const Elf64_Shdr& section : sections) {
        char name[sizeof kName] = {};
        if (section.sh_name >= names.sh_size || sizeof kName > names.sh_size - section.sh_name ||
            !read_at(name, sizeof kName, names.sh_offset + section.sh_name) ||
            std::memcmp(name, kName, sizeof kName) != 0) {
          continue;
        }
        named = true;
        if (section.sh_type == SHT_PROGBITS && section.sh_size > 0 &&
            section.sh_size <= kMaxBlock && section.sh_offset <= file_size &&
            section.sh_size <= file_size - section.sh_offset) {
          block->resize(section.sh_size);
          if (read_at(block->data(), block->size(), section.sh_offset))
            result = ElfVersion::kFound;
        }
        break;
      }
      if (!named && !program && sound)
        result = ElfVersion::kModule;
    }
  }
  close(fd);
  return result;
}

// The version block of `file`: a program's own section, else the module's resource table. The
// module is loaded for the look-up unless it already is.
bool ReadVersionBlock(LPCWSTR file, std::vector<uint8_t>* block) {
  if (!file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string path = win::NativePath(std::u16string_view(file));
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  const std::string real = RealPath(path);
  switch (ReadVersionSection(real, block)) {
    case ElfVersion::kFound:
      return true;
    case ElfVersion::kRefused:
      // The running program may still have registered a table of its own.
      if (real != RealPath(win::ModulePath(nullptr))) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
      }
      break;
    case ElfVersion::kNotElf:
    case ElfVersion::kModule:
      break;
  }
  HMODULE module = nullptr;
  bool loaded = false;
  if (real == RealPath(win::ModulePath(nullptr))) {
    module = nullptr;  // the program
  } else {
    HMODULE existing = GetModuleHandleW(file);
    if (existing && RealPath(win::ModulePath(existing)) == real) {
      module = existing;
    } else {
      std::u16string wide = win::Utf8ToUtf16(real);
      module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
      if (!module) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
      }
      loaded = true;
    }
  }
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), RT_VERSION);
  const void* data = resource ? LockResource(LoadResource(module, resource)) : nullptr;
  DWORD size = resource ? SizeofResource(module, resource) : 0;
  bool ok = data != nullptr && size > 0;
  if (ok)
    block->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  if (loaded)
    FreeLibrary(module);
  if (!ok)
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return ok;
}

// One node of a version block: wLength, wValueLength, wType, the key, the value and the
// children, each aligned to 4 bytes from the start of the block.
struct Node {
  size_t start = 0, end = 0;  // the node's bytes within the block
  std::u16string key;
  size_t value = 0, value_bytes = 0;
  UINT value_length = 0;  // as VerQueryValue reports it
  size_t children = 0;
};

size_t Align4(size_t offset) {
  return (offset + 3) & ~size_t(3);
}

uint16_t Word(const uint8_t* p, size_t offset) {
  return static_cast<uint16_t>(p[offset] | (p[offset + 1] << 8));
}

bool ParseNode(const uint8_t* base, size_t start, size_t limit, Node* node) {
  if (start + 6 > limit)
    return false;
  const size_t length = Word(base, start);
  const size_t value_length = Word(base, start + 2);
  const uint16_t type = Word(base, start + 4);
  if (length < 6 || start + length > limit || type > 1)
    return false;
  node->start = start;
  node->end = start + length;
  node->key.clear();
  size_t at = start + 6;
  for (;; at += 2) {
    if (at + 2 > node->end)
      return false;
    char16_t c = Word(base, at);
    if (c == 0)
      break;
    node->key.push_back(c);
  }
  node->value = Align4(at + 2);
  node->value_bytes = type == 1 ? value_length * 2 : value_length;
  node->value_length = static_cast<UINT>(value_length);
  if (node->value > node->end || node->value_bytes > node->end - node->value)
    return false;
  node->children = std::min(Align4(node->value + node->value_bytes), node->end);
  return true;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
  if (handle)
    *handle = 0;
  std::vector<uint8_t> block;
  if (!ReadVersionBlock(file, &block))
    return 0;
  return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoW(LPCWSTR file, DWORD, DWORD size, LPVOID data) {
  std::vector<uint8_t> block;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ReadVersionBlock(file, &block))
    return FALSE;
  if (size < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, block.data(), block.size());
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* value, PUINT length) {
  if (!block || !sub_block || !value) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* base = static_cast<const uint8_t*>(block);
  Node node;
  // The root's own length bounds everything inside it.
  if (!ParseNode(base, 0, Word(base, 0), &node) ||
      !win::EqualsIgnoreCase(node.key, u"VS_VERSION_INFO")) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  std::u16string path(sub_block);
  size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && path[at] == u'\\')
      ++at;
    if (at >= path.size())
      break;
    size_t end = path.find(u'\\', at);
    std::u16string part = path.substr(at, end == std::u16string::npos ? end : end - at);
    at = end == std::u16string::npos ? path.size() : end;
    bool found = false;
    for (size_t child = node.children; child + 6 <= node.end;) {
      Node next;
      if (!ParseNode(base, child, node.end, &next))
        break;
      if (win::EqualsIgnoreCase(next.key, part)) {
        node = next;
        found = true;
        break;
      }
      child = Align4(next.end);
    }
    if (!found) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
  }
  if (node.start == 0 &&
      (node.value_bytes < sizeof(VS_FIXEDFILEINFO) || Word(base, node.value) != 0x04BD)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  *value = const_cast<uint8_t*>(base + node.value);
  if (length)
    *length = node.value_length;
  return TRUE;
}
