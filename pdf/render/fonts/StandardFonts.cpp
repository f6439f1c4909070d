// Loading the standard fonts' substitutes from fonts-urw-base35.
#include "pdf/render/fonts/StandardFonts.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "pdf/render/fonts/FontEncoding.h"
#include "pdf/render/fonts/FontInfo.h"

namespace pdf {
namespace {

// Loads the program and AFM widths of a standard font's substitute on first request and hands the
// same shared data to later callers. StandardFontData reads both files under the cache's mutex,
// keyed by file name, and passes the AFM text through ParseAfmWidths. StandardFontWidths then
// turns those widths by glyph name into a table by character code, going through an encoding. The
// cache holds the folders beside the loaded data, so a change of folders empties it under the same
// lock.
const char kProgramDir[] = "/usr/share/fonts/opentype/urw-base35";
const char kAfmDir[] = "/usr/share/fonts/type1/urw-base35";
// Far above any font of the package; a larger file is not what we expect there.
constexpr long kMaxFileBytes = 16L << 20;

struct Cache {
  std::mutex mutex;
  std::string program_dir = kProgramDir, afm_dir = kAfmDir;
  std::map<std::string, std::shared_ptr<const SStdFontData>> loaded;
};

Cache& TheCache() {
  // Never deleted: no destructor runs at process exit, when other threads may still hold the data
  // or the mutex.
  static Cache* cache = new Cache;
  return *cache;
}

bool ReadFile(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  // A failed ftell (-1) and an empty file both stop at size > 0, and the limit is tested before
  // the buffer is sized.
  ok = ok && size > 0 && size <= kMaxFileBytes && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    out->resize(static_cast<size_t>(size));
    // A short read returns false with *out already resized, so callers must ignore the text then.
    ok = std::fread(out->data(), 1, out->size(), f) == out->size();
  }
  std::fclose(f);
  return ok;
}

}  // namespace

std::map<std::string, int> ParseAfmWidths(const std::string& text) {
  std::map<std::string, int> widths;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline ends at the text's size; pos then passes it and the loop
    // stops.
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // Only "C " lines describe a glyph here; "Comment" or "CH" lines fail on the second character.
    if (line.size() < 2 || line[0] != 'C' || line[1] != ' ')
      continue;
    // Fields are separated by ";": keep WX and N.
    int width = 0;
    bool has_width = false;
    std::string name;
    size_t f = 0;
    while (f < line.size()) {
      size_t semi = line.find(';', f);
      if (semi == std::string::npos)
        semi = line.size();
      size_t a = f;
      while (a < semi && line[a] == ' ')
        ++a;
      const std::string field = line.substr(a, semi - a);
      // "C 65 ; WX 722 ; N A ;" yields 722 under "A": atoi stops at the blank, and the name loses
      // its trailing one below.
      if (field.rfind("WX ", 0) == 0) {
        width = std::atoi(field.c_str() + 3);
        has_width = true;
      } else if (field.rfind("N ", 0) == 0) {
        name = field.substr(2);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\r'))
          name.pop_back();
      }
      f = semi + 1;
    }
    if (has_width && !name.empty())
      widths.emplace(name, width);
  }
  return widths;
}

std::shared_ptr<const SStdFontData> StandardFontData(const SStandardFont* font) {
  if (font == nullptr || font->file_name == nullptr)
    return nullptr;
  Cache& cache = TheCache();
  // Held across the file reads, so threads asking for the same font at once read it only once.
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto it = cache.loaded.find(font->file_name);
  if (it != cache.loaded.end())
    return it->second;
  std::shared_ptr<SStdFontData> data;
  std::string program, afm;
  if (ReadFile(cache.program_dir + "/" + font->file_name + ".otf", &program) &&
      ReadFile(cache.afm_dir + "/" + font->file_name + ".afm", &afm)) {
    data = std::make_shared<SStdFontData>();
    data->program.assign(program.begin(), program.end());
    data->widths = ParseAfmWidths(afm);
    // A file without a single usable glyph line counts as unreadable, and null is cached for it.
    if (data->widths.empty())
      data.reset();
  }
  // A missing file is remembered too: the answer stays the same for the whole process.
  cache.loaded.emplace(font->file_name, data);
  return data;
}

SPdfWidths StandardFontWidths(const SStdFontData& data, const TFontEncoding& encoding) {
  SPdfWidths w;
  w.first = 0;
  w.last = 255;
  w.widths.assign(256, 0);
  for (int c = 0; c < 256; ++c) {
    const char* name = encoding.GetNameOrNull(c);
    if (name == nullptr)
      continue;
    auto it = data.widths.find(name);
    if (it != data.widths.end())
      w.widths[static_cast<size_t>(c)] = it->second;
  }
  return w;
}

void SetStandardFontFoldersForTesting(const std::string& program_dir, const std::string& afm_dir) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.program_dir = program_dir.empty() ? kProgramDir : program_dir;
  cache.afm_dir = afm_dir.empty() ? kAfmDir : afm_dir;
  // Remembered failures go too, so the new folders are tried for every font.
  cache.loaded.clear();
}

}  // namespace pdf
