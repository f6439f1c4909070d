// Private fonts: font programs added from memory and from files, found, read back and removed.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/gdi/FontFaces.h"
#include "platform/gdi/GdiExt.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/gdi/Sfnt.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace gdi {

// Registers fonts from memory or from files as entries in the shared list of TheFonts(), and takes
// them out again or hands back their bytes. Both ways of adding go through RegisterFonts, which
// probes the font with FreeType and inserts one entry per usable face. Memory fonts are known
// later by a nonzero id that doubles as the caller's handle, file fonts by their converted path.
// Adding, removing and PrivateFontProgram hold the list's mutex, and the shared pointer returned
// here keeps the bytes alive after the lock is released.
std::shared_ptr<const std::string> PrivateFontProgram(const LOGFONTW& lf) {
  Fonts& f = TheFonts();
  std::lock_guard<std::mutex> lock(f.mutex);
  std::shared_ptr<FaceEntry> e = Match(f, lf);
  if (!e || !e->memory_id || !e->bytes)
    return nullptr;
  return e->bytes;
}

// The font program bytes of the DC's font (the whole file).
bool FontBytes(Dc& dc, std::string* out) {
  ResolvedFont r;
  if (!Resolve(dc, &r))
    return false;
  // Memory fonts are copied from the entry; the rest are read from disk again, and a failed open
  // leaves `out` untouched.
  if (r.entry->bytes) {
    *out = *r.entry->bytes;
    return true;
  }
  FILE* file = std::fopen(r.entry->path.c_str(), "rb");
  if (!file)
    return false;
  out->clear();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
    out->append(buffer, n);
  std::fclose(file);
  return true;
}

namespace {

// Returns a nonzero id if at least one face was added, else 0. `count` is written only when the
// face loop is reached, so callers zero it first.
uintptr_t RegisterFonts(std::shared_ptr<std::string> bytes,
                        const std::string& path,
                        bool enumerable,
                        DWORD* count) {
  Fonts& f = TheFonts();
  std::lock_guard<std::mutex> lock(f.mutex);
  LoadSystemFaces(f);
  if (bytes && !SfntValid(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()))
    return 0;
  // The 1 for files only signals success; their entries store memory_id 0, which marks them as not
  // from memory.
  const uintptr_t id = bytes ? f.next_memory_id.fetch_add(1) : 1;
  FT_Face probe = nullptr;
  FT_Long faces = 0;
  {
    // FreeType needs opening and closing of faces on one library serialized, so the probe lives
    // entirely inside this lock.
    std::lock_guard<std::mutex> life(FaceLifeMutex());
    // Face index -1 makes FreeType check the format and report num_faces without loading a
    // particular face.
    FT_Error err =
        bytes ? FT_New_Memory_Face(f.library, reinterpret_cast<const FT_Byte*>(bytes->data()),
                                   static_cast<FT_Long>(bytes->size()), -1, &probe)
              : FT_New_Face(f.library, path.c_str(), -1, &probe);
    if (err)
      return 0;
    // Collections are capped: no font this system registers has more faces.
    faces = std::min<FT_Long>(probe->num_faces, 64);
    FT_Done_Face(probe);
  }
  DWORD added = 0;
  for (FT_Long i = 0; i < faces; ++i) {
    auto e = std::make_shared<FaceEntry>();
    // FreeType reads from this buffer without copying it, so the faces of a collection share
    // ownership of the one string.
    e->bytes = bytes;
    e->path = path;
    e->index = static_cast<int>(i);
    e->enumerable = enumerable;
    e->memory_id = bytes ? id : 0;
    // Faces that fail to load or have no family name are skipped and not counted: a collection of
    // three with one bad face reports 2.
    if (!LoadFace(f, *e) || !e->face->family_name)
      continue;
    e->family = e->face->family_name;
    e->style = e->face->style_name ? e->face->style_name : "Regular";
    const TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(e->face, FT_SFNT_OS2));
    // A missing OS/2 table or a weight class of 0 falls back to the bold flag, giving 700 or 400.
    e->weight = os2 && os2->usWeightClass ? os2->usWeightClass
                                          : (e->face->style_flags & FT_STYLE_FLAG_BOLD ? 700 : 400);
    e->italic = (e->face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    if (bytes)
      e->full_name = Lower(FullName(e->face));
    f.faces.insert(f.faces.begin(), e);
    ++f.generation;
    ++added;
  }
  if (count)
    *count = added;
  return added ? id : 0;
}

// Turns "C:\Fonts\a.ttf" into "/Fonts/a.ttf". Adding and removing both use it, so either spelling
// finds the same entry.
std::string UnixPath(std::string path) {
  // Windows-style paths: drive letters map to "/", backslashes to slashes.
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
    path = path.substr(2);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

}  // namespace gdi

using namespace gdi;

HANDLE AddFontMemResourceEx(const void* data, DWORD size, void*, DWORD* count) {
  if (count)
    *count = 0;
  if (!data || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The copy lets the caller release its buffer as soon as the call returns.
  auto bytes = std::make_shared<std::string>(static_cast<const char*>(data), size);
  const uintptr_t id = RegisterFonts(bytes, std::string(), false, count);
  if (!id) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(id);
}

BOOL RemoveFontMemResourceEx(HANDLE handle) {
  Fonts& f = TheFonts();
  std::lock_guard<std::mutex> lock(f.mutex);
  const uintptr_t id = reinterpret_cast<uintptr_t>(handle);
  const size_t before = f.faces.size();
  // The list no longer finds the faces; each is freed when nothing draws with it any more.
  f.faces.erase(std::remove_if(f.faces.begin(), f.faces.end(),
                               [&](const auto& e) { return e->memory_id && e->memory_id == id; }),
                f.faces.end());
  ++f.generation;
  if (f.faces.size() == before) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

int AddFontResourceExA(LPCSTR path, DWORD flags, void*) {
  if (!path)
    return 0;
  DWORD count = 0;
  // FR_NOT_ENUM alone decides enumerability: flags 0x30 hide the faces, while FR_PRIVATE (0x10) by
  // itself leaves them enumerable.
  RegisterFonts(nullptr, UnixPath(path), (flags & FR_NOT_ENUM) == 0, &count);
  return static_cast<int>(count);
}

int AddFontResourceExW(LPCWSTR path, DWORD flags, void* reserved) {
  return path ? AddFontResourceExA(win::Utf16ToUtf8(path).c_str(), flags, reserved) : 0;
}

BOOL RemoveFontResourceExA(LPCSTR path, DWORD, void*) {
  if (!path)
    return FALSE;
  const std::string unix_path = UnixPath(path);
  Fonts& f = TheFonts();
  std::lock_guard<std::mutex> lock(f.mutex);
  const size_t before = f.faces.size();
  f.faces.erase(std::remove_if(f.faces.begin(), f.faces.end(),
                               [&](const auto& e) {
                                 // Drops all faces registered under this path, but keeps system
                                 // fonts: paths starting with a kFontDirs entry or equal to a
                                 // kFontFiles entry stay listed.
                                 return !e->bytes && !e->memory_id && e->path == unix_path &&
                                        std::find_if(std::begin(kFontDirs), std::end(kFontDirs),
                                                     [&](const char* d) {
                                                       return e->path.rfind(d, 0) == 0;
                                                     }) == std::end(kFontDirs) &&
                                        std::find(std::begin(kFontFiles), std::end(kFontFiles),
                                                  e->path) == std::end(kFontFiles);
                               }),
                f.faces.end());
  ++f.generation;
  return f.faces.size() != before ? TRUE : FALSE;
}

BOOL RemoveFontResourceExW(LPCWSTR path, DWORD flags, void* reserved) {
  return path ? RemoveFontResourceExA(win::Utf16ToUtf8(path).c_str(), flags, reserved) : FALSE;
}
