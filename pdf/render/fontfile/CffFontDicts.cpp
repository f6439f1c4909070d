// The Font DICTs of a CID-keyed CFF program. The output font is name-keyed with a single
// Private DICT, so each glyph is rewritten with its own Font DICT's local subroutines inlined
// and its width made explicit.
#include "pdf/render/fontfile/CffSubrs.h"
#include "pdf/render/fontfile/CffTable.h"

#include "pdf/core/runtime/PdfError.h"

namespace pdf::cff {
namespace {

// An offset operand of a DICT entry, checked against the program's length.
size_t Offset(const SDictEntry& e, int i, size_t length, const char* context) {
  const double v = e.Num(i);
  if (!(v >= 0 && v <= static_cast<double>(length)))
    RaisePDFError(142, context);
  return static_cast<size_t>(v);
}

// FDSelect indexes Font DICTs by one byte.
constexpr size_t kMaxFontDicts = 256;

}  // namespace

void TCFF_table::ReadFontDicts(int glyph_count) {
  const char* const kContext = "TCFF_table::ReadFontDicts";
  font_dicts_.clear();
  fd_select_.clear();
  if (top_[kTopFDArray].present == 0 || top_[kTopFDSelect].present == 0)
    RaisePDFError(142, kContext);
  const uint8_t* const end = source_ + source_length_;

  SCursor fa{source_ + Offset(top_[kTopFDArray], 0, source_length_, kContext), end};
  SCFFIndex fdarray;
  fdarray.Read(&fa);
  if (fdarray.count < 1 || static_cast<size_t>(fdarray.count) > kMaxFontDicts)
    RaisePDFError(142, kContext);
  for (const std::string& object : fdarray.objects) {
    SCFFDict fd;
    fd.InitTop();
    fd.ResetForParse();
    const auto* d = reinterpret_cast<const uint8_t*>(object.data());
    fd.ParsePrivate(SCursor{d, d + object.size()});  // a Font DICT reads like any DICT
    SFontDict out;
    const SDictEntry& priv = fd[kTopPrivate];
    if (priv.present != 0 && priv.count >= 2) {
      const size_t size = Offset(priv, 0, source_length_, kContext);
      const size_t at = Offset(priv, 1, source_length_, kContext);
      if (size > source_length_ - at)
        RaisePDFError(142, kContext);
      SCFFDict p;
      p.InitPrivate();
      p.ResetForParse();
      p.ParsePrivate(SCursor{source_ + at, source_ + at + size});
      out.default_width = p[kPrivDefaultWidthX].Num();
      out.nominal_width = p[kPrivNominalWidthX].Num();
      if (p[kPrivSubrs].present != 0) {
        const size_t rel = Offset(p[kPrivSubrs], 0, source_length_, kContext);
        if (rel > source_length_ - at)
          RaisePDFError(142, kContext);
        SCursor sc{source_ + at + rel, end};
        out.subrs.Read(&sc);
      }
    }
    font_dicts_.push_back(std::move(out));
  }

  SCursor c{source_ + Offset(top_[kTopFDSelect], 0, source_length_, kContext), end};
  const size_t glyphs = static_cast<size_t>(glyph_count);
  const int format = c.U8(kContext);
  if (format == 0) {
    c.Need(glyphs, kContext);
    fd_select_.assign(c.p, c.p + glyphs);
  } else if (format == 3) {
    const size_t ranges = c.UBE(2, kContext);
    c.Need(ranges * 3 + 2, kContext);
    fd_select_.reserve(glyphs);
    uint32_t first = c.UBE(2, kContext);
    if (ranges == 0 || first != 0)
      RaisePDFError(142, kContext);
    for (size_t r = 0; r < ranges; ++r) {
      const uint8_t fd = c.U8(kContext);
      const uint32_t next = c.UBE(2, kContext);  // the next range's first glyph or the sentinel
      if (next <= first)
        RaisePDFError(142, kContext);
      for (uint32_t g = first; g < next && fd_select_.size() < glyphs; ++g)
        fd_select_.push_back(fd);
      first = next;
    }
  } else {
    RaisePDFError(142, kContext);
  }
  if (fd_select_.size() < glyphs)
    RaisePDFError(142, kContext);
  for (uint8_t fd : fd_select_) {
    if (fd >= font_dicts_.size())
      RaisePDFError(142, kContext);
  }
}

void TCFF_table::FlattenCIDCharStrings() {
  // Real programs take a few hundred tokens a glyph; this allows tens of thousands of glyphs
  // far beyond that and still ends a hostile program in seconds.
  int64_t budget = int64_t{1} << 27;
  SCFFIndex flat;
  for (int i = 0; i < charstrings_index_.count; ++i) {
    const SFontDict& fd = font_dicts_[fd_select_[static_cast<size_t>(i)]];
    const SGlyphContext context{&gsubrs_, &fd.subrs, fd.default_width, fd.nominal_width, &budget};
    const std::string g =
        FlattenCharString(charstrings_index_.objects[static_cast<size_t>(i)], context);
    flat.Add(g.size(), g.data(), false);
  }
  charstrings_index_ = std::move(flat);
  // Nothing calls a subroutine any more.
  gsubrs_.Clear();
  font_dicts_.clear();
}

}  // namespace pdf::cff
