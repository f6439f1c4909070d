// The CID-to-Unicode tables of the Adobe character collections.
#include "pdf/render/fonts/CollectionFonts.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <initializer_list>
#include <map>
#include <mutex>

#include "pdf/core/runtime/ThreadContext.h"

namespace pdf {
namespace {

// One folder of tables, one file per collection ("Adobe-Japan1"), one hexadecimal Unicode value
// a line, the line's number being the CID.
constexpr const char* kTableFolder = "/usr/share/poppler/cidToUnicode/";
// The collections have at most about 65536 CIDs; a longer table is not one of them.
constexpr size_t kMaxCIDs = 0x10000;
constexpr std::streamsize kMaxLine = 64;

std::shared_ptr<const std::vector<uint16_t>> ReadTable(const std::string& path) {
  std::ifstream in(path);
  if (!in)
    return nullptr;
  auto table = std::make_shared<std::vector<uint16_t>>();
  std::string line;
  while (std::getline(in, line)) {
    if (table->size() >= kMaxCIDs || static_cast<std::streamsize>(line.size()) > kMaxLine)
      return nullptr;
    uint32_t value = 0;
    size_t digits = 0;
    for (char c : line) {
      if (!std::isxdigit(static_cast<unsigned char>(c)))
        break;
      value = value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                     ? c - '0'
                                                     : std::tolower(c) - 'a' + 10);
      if (++digits > 6)
        return nullptr;
    }
    table->push_back(value <= 0xFFFF ? static_cast<uint16_t>(value) : 0);
  }
  if (table->empty())
    return nullptr;
  return table;
}

}  // namespace

int32_t CollectionCharset(const std::string& registry, const std::string& ordering) {
  if (registry != "Adobe")
    return 0;
  if (ordering == "Japan1")
    return 128;
  if (ordering == "GB1")
    return 134;
  if (ordering == "CNS1")
    return 136;
  if (ordering == "Korea1")
    return 129;
  return 0;
}

std::shared_ptr<const std::vector<uint16_t>> CollectionUnicode(const std::string& ordering) {
  if (CollectionCharset("Adobe", ordering) == 0)
    return nullptr;
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const std::vector<uint16_t>>> tables;
  std::lock_guard<std::mutex> lock(mutex);
  auto at = tables.find(ordering);
  if (at != tables.end())
    return at->second;
  // Kept for the process: the thread's heap would take it with the thread.
  TStandardHeapScope shared;
  std::shared_ptr<const std::vector<uint16_t>> table =
      ReadTable(std::string(kTableFolder) + "Adobe-" + ordering);
  tables.emplace(ordering, table);
  return table;
}

bool CollectionFontIsSans(const std::string& name, bool sans_flag) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto has = [&](std::initializer_list<const char*> words) {
    for (const char* word : words)
      if (lower.find(word) != std::string::npos)
        return true;
    return false;
  };
  // Checked in this order: "HeiseiMin" is a Mincho, "SimHei" a sans.
  if (has({"sans", "gothic", "goth", "kaku", "dotum", "gulim"}))
    return true;
  if (has({"mincho", "ryumin", "heiseimin", "song", "sung", "ming", "batang", "myeongjo", "kai",
           "serif"}))
    return false;
  if (has({"hei"}))
    return true;
  return sans_flag;
}

std::vector<std::string> CollectionFacePreference(int32_t charset, bool sans) {
  // fontconfig's order for ja, zh-cn, zh-tw and ko with Debian's packages installed side by
  // side: the IPA faces before Noto CJK for Japanese, Noto CJK before the Arphic and other
  // faces for Chinese and Korean.
  struct SOrder {
    int32_t charset;
    std::vector<std::string> serif, sans;
  };
  static const SOrder kOrders[] = {
      // The proportional IPA faces first: the glyphs are the same, and their Latin is set
      // as text expects.
      {128,
       {"IPAPMincho", "IPAMincho", "IPAexMincho", "Noto Serif CJK JP", "TakaoMincho"},
       {"IPAPGothic", "IPAGothic", "IPAexGothic", "Noto Sans CJK JP", "TakaoGothic", "VL Gothic"}},
      {134,
       {"Noto Serif CJK SC", "AR PL SungtiL GB", "AR PL UMing CN", "AR PL UKai CN"},
       {"Noto Sans CJK SC", "WenQuanYi Zen Hei", "WenQuanYi Micro Hei", "Droid Sans Fallback"}},
      {136,
       {"Noto Serif CJK TC", "AR PL Mingti2L Big5", "AR PL UMing TW", "AR PL UKai TW"},
       {"Noto Sans CJK TC", "WenQuanYi Zen Hei", "WenQuanYi Micro Hei", "Droid Sans Fallback"}},
      {129,
       {"Noto Serif CJK KR", "UnBatang", "NanumMyeongjo", "Baekmuk Batang"},
       {"Noto Sans CJK KR", "UnDotum", "NanumGothic", "Baekmuk Gulim"}},
  };
  for (const SOrder& order : kOrders) {
    if (order.charset != charset)
      continue;
    std::vector<std::string> out = sans ? order.sans : order.serif;
    const std::vector<std::string>& other = sans ? order.serif : order.sans;
    out.insert(out.end(), other.begin(), other.end());
    return out;
  }
  return {};
}

}  // namespace pdf
