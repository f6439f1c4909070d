// pdftool fontfile: runs a font-file builder of the registration road on a program file
// and writes the built font; the PDF side's values come from the options.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/core/runtime/Exception.h"
#include "pdf/render/fontfile/OpenTypeBuilder.h"
#include "pdf/render/fontfile/TrueTypeBuilder.h"
#include "pdf/render/fontfile/Type1Program.h"
#include "tools/pdftool/Subcommands.h"

namespace pdftool {
namespace {

bool ReadAll(const char* path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteAll(const char* path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, by)) {
    if (!part.empty())
      parts.push_back(part);
  }
  return parts;
}

// "FIRST:W,W,..." into the PDF widths.
bool ParseWidths(const std::string& text, pdf::SPdfWidths* widths) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos)
    return false;
  widths->first = std::atoi(text.substr(0, colon).c_str());
  for (const std::string& w : Split(text.substr(colon + 1), ','))
    widths->widths.push_back(std::atoi(w.c_str()));
  widths->last = widths->first + static_cast<int>(widths->widths.size()) - 1;
  return widths->first >= 0 && widths->first <= 255 && !widths->widths.empty();
}

}  // namespace

int FontFile(int argc, char** argv) {
  if (argc < 3)
    return -1;
  const std::string kind = argv[0];
  const char* in_path = argv[1];
  const char* out_path = argv[2];
  std::string full_name, family;
  pdf::SFontEncoding encoding;
  bool have_encoding = false, glyphs = false;
  pdf::SPdfWidths widths;
  std::vector<std::string> charset;
  bool have_charset = false;
  for (int i = 3; i < argc; ++i) {
    const std::string opt = argv[i];
    const bool has_value = i + 1 < argc;
    if (opt == "--name" && has_value) {
      full_name = argv[++i];
    } else if (opt == "--family" && has_value) {
      family = argv[++i];
    } else if (opt == "--encoding" && has_value) {
      if (!pdf::MakeNamedEncoding(argv[++i], &encoding))
        return -1;
      have_encoding = true;
    } else if (opt == "--widths" && has_value) {
      if (!ParseWidths(argv[++i], &widths))
        return -1;
    } else if (opt == "--charset" && has_value) {
      charset = Split(argv[++i], ',');
      have_charset = true;
    } else if (opt == "--glyphs") {
      glyphs = true;
    } else {
      return -1;
    }
  }
  if (kind != "type1" && kind != "cff" && kind != "truetype")
    return -1;
  std::vector<uint8_t> input;
  if (!ReadAll(in_path, &input)) {
    std::fprintf(stderr, "pdftool: cannot read %s\n", in_path);
    return 1;
  }
  try {
    std::vector<uint8_t> output;
    pdf::TGlyphTable table;
    if (kind == "truetype") {
      pdf::TTrueTypeBuilder builder(full_name, input.data(), input.size());
      builder.font_name = full_name.empty() ? "TrueTypeFont" : full_name;
      builder.family_name = family.empty() ? builder.font_name : family;
      builder.widths = widths;
      pdf::TCharInfoList list;
      output = builder.Build(&list, nullptr);
      if (glyphs)
        pdf::PublishCharInfoList(list, widths, true, &table);
    } else {
      pdf::TOpenTypeBuilder builder(full_name);
      pdf::SType1Program program;
      pdf::TCharInfoList program_encoding;
      if (kind == "type1") {
        pdf::ReadType1Program(input.data(), input.size(), &program);
        for (const auto& [code, name] : program.encoding) {
          auto r = std::make_unique<pdf::SCharInfo>();
          r->name = name;
          r->Unicode = code;
          program_encoding.AddAlternate(code, std::move(r));
        }
        if (!program.standard_encoding)
          builder.program_encoding = &program_encoding;
        builder.weight = program.weight;
        builder.italic_angle = program.italic_angle;
        builder.style = program.fixed_pitch ? 0x40 : 0;
        builder.xMin = program.bbox[0];
        builder.yMin = program.bbox[1];
        builder.xMax = program.bbox[2];
        builder.yMax = program.bbox[3];
        if (full_name.empty())
          full_name = program.font_name;
        if (family.empty())
          family = program.family_name;
      }
      builder.font_name = full_name.empty() ? "CFFFont" : full_name;
      builder.family_name = family.empty() ? builder.font_name : family;
      builder.widths = widths;
      builder.ascent = builder.yMax;
      builder.descent = builder.yMin;
      if (have_encoding)
        builder.encoding = &encoding;
      if (have_charset)
        builder.glyph_names = &charset;
      if (kind == "type1") {
        output = builder.Build(nullptr, 0, &program);
      } else {
        output = builder.Build(input.data(), input.size(), nullptr);
        if (builder.ascent == 0 && builder.descent == 0) {
          // The box comes from the program's Top DICT: rebuild with it as the metrics.
          builder.ascent = builder.yMax;
          builder.descent = builder.yMin;
          output = builder.Build(input.data(), input.size(), nullptr);
        }
      }
      if (glyphs) {
        pdf::TCharInfoList list;
        if (kind == "type1")
          builder.PublishGlyphs(&table, &list, false);
        else
          builder.PublishCFFGlyphs(&table, &list);
      }
    }
    if (!WriteAll(out_path, output)) {
      std::fprintf(stderr, "pdftool: cannot write %s\n", out_path);
      return 1;
    }
    if (glyphs)
      std::fputs(table.Dump().c_str(), stdout);
  } catch (const pdf::TException& e) {
    std::fprintf(stderr, "pdftool: %s: error %d: %s\n", in_path, e.code(), e.GetMessage());
    return 1;
  }
  return 0;
}

}  // namespace pdftool
