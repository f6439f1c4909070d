#include "pdf/render/jbig2/JBIG2Stream.h"

#include <algorithm>

#include "imaging/base/DecoderLimits.h"
#include "pdf/render/jbig2/JBIG2ArithState.h"
#include "pdf/render/jbig2/JBIG2GenericRegion.h"
#include "pdf/render/jbig2/JBIG2HuffmanTable.h"
#include "pdf/render/jbig2/JBIG2PatternDict.h"
#include "pdf/render/jbig2/JBIG2SymbolDict.h"
#include "pdf/render/jbig2/JBIG2TextRegion.h"

namespace pdf {

namespace {

// The region segment information field.
struct SRegionInfo {
  int32_t width = 0, height = 0, x = 0, y = 0;
  int op = 0;
};

// `rows`, when given, caps the height (the row count that ends a region of unknown length).
bool ReadRegionInfo(JBIG2Reader* r,
                    uint64_t limit,
                    SRegionInfo* info,
                    const uint32_t* rows = nullptr) {
  uint32_t w, h, x, y, flags;
  if (!r->ReadU32(&w) || !r->ReadU32(&h) || !r->ReadU32(&x) || !r->ReadU32(&y) ||
      !r->ReadU8(&flags))
    return false;
  if (rows != nullptr && *rows < h)
    h = *rows;
  if (!Jbig2SizeFits(w, h, limit))
    return false;
  info->width = int32_t(w);
  info->height = int32_t(h);
  info->x = int32_t(x);
  info->y = int32_t(y);
  info->op = int(flags & 7);
  return true;
}

}  // namespace

JBIG2Stream::JBIG2Stream(const uint8_t* data,
                         size_t length,
                         const uint8_t* globals,
                         size_t globals_length,
                         uint64_t limit,
                         uint32_t max_width,
                         uint32_t max_height)
    : data_(data),
      length_(length),
      globals_(globals),
      globals_length_(globals_length),
      limit_(limit),
      max_width_(max_width),
      max_height_(max_height) {
  Decode();
}

JBIG2Stream::~JBIG2Stream() = default;

void JBIG2Stream::Decode() {
  segments_.clear();
  page_.reset();
  over_limit_ = false;
  truncated_ = false;
  stop_ = false;
  page_height_unknown_ = false;
  page_cut_rows_ = 0;
  stripe_end_ = 0;
  // Global segments first: the page's regions may refer to them.
  if (globals_ != nullptr && globals_length_ != 0)
    ReadSegments(globals_, globals_length_);
  stop_ = over_limit_;
  if (!stop_ && data_ != nullptr)
    ReadSegments(data_, length_);
  if (over_limit_)
    page_.reset();
}

void JBIG2Stream::Reset() {
  out_ = out_end_ = nullptr;
  Decode();
  if (page_ != nullptr) {
    out_ = page_->data();
    out_end_ = out_ + page_->size();
  }
}

int JBIG2Stream::GetByte() {
  if (out_ >= out_end_)
    return -1;
  return *out_++ ^ 0xFF;
}

int JBIG2Stream::LookByte() {
  if (out_ >= out_end_)
    return -1;
  return *out_ ^ 0xFF;
}

const JBIG2Segment* JBIG2Stream::FindSegment(uint32_t number) const {
  for (const auto& s : segments_)
    if (s->number() == number)
      return s.get();
  return nullptr;
}

void JBIG2Stream::Keep(std::unique_ptr<JBIG2Segment> segment) {
  Drop(segment->number());
  segments_.push_back(std::move(segment));
}

void JBIG2Stream::Drop(uint32_t number) {
  segments_.erase(std::remove_if(segments_.begin(), segments_.end(),
                                 [&](const auto& s) { return s->number() == number; }),
                  segments_.end());
}

void JBIG2Stream::ReadSegments(const uint8_t* data, size_t length) {
  JBIG2Reader r(data, length);
  while (!stop_ && r.left() > 0)
    if (!ReadSegment(&r)) {
      truncated_ = true;  // a header cut short, or a dictionary that cannot be read
      break;
    }
}

bool JBIG2Stream::ReadSegment(JBIG2Reader* r) {
  uint32_t number, flags, count_byte;
  if (!r->ReadU32(&number) || !r->ReadU8(&flags) || !r->ReadU8(&count_byte))
    return false;
  const int type = int(flags & 0x3F);
  uint64_t count = count_byte >> 5;
  if (count == 7) {
    if (r->left() < 3)
      return false;
    // The long form: the count in the low 29 bits of four bytes, then the retention bits.
    const uint8_t* p = r->here() - 1;
    count = (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]) & 0x1FFFFFFF;
    if (!r->Skip(3))
      return false;
    if (!r->Skip(size_t((count + 8) / 8)))
      return false;
  }
  const size_t ref_size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
  if (count > r->left() / ref_size)
    return false;
  std::vector<uint32_t> refs;
  refs.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t v;
    const bool ok = ref_size == 1 ? r->ReadU8(&v) : ref_size == 2 ? r->ReadU16(&v) : r->ReadU32(&v);
    if (!ok)
      return false;
    refs.push_back(v);
  }
  uint32_t page_assoc, data_length;
  if (!(flags & 0x40 ? r->ReadU32(&page_assoc) : r->ReadU8(&page_assoc)) ||
      !r->ReadU32(&data_length))
    return false;
  // A length past the data takes what is left; so does the unknown length, except for an
  // immediate generic region, which ends at its end marker and row count.
  size_t n = data_length;
  const bool unknown = data_length == 0xFFFFFFFF && (type == 38 || type == 39);
  if (unknown)
    n = UnknownGenericLength(r->here(), r->left());
  else if (data_length == 0xFFFFFFFF || n > r->left())
    n = r->left();
  if (data_length != 0xFFFFFFFF && data_length > r->left())
    truncated_ = true;
  JBIG2Reader seg(r->here(), n);
  r->Skip(n);
  switch (type) {
    case 0:
      if (!SymbolDict(number, refs, &seg))
        return false;
      break;
    case 4:
    case 6:
    case 7:
      TextRegion(number, type, refs, &seg);
      break;
    case 16:
      PatternDict(number, &seg);
      break;
    case 20:
    case 22:
    case 23:
      HalftoneRegion(number, type, refs, &seg);
      break;
    case 36:
    case 38:
    case 39:
      GenericRegion(number, type, &seg, unknown);
      break;
    case 40:
    case 42:
    case 43:
      RefinementRegion(number, type, refs, &seg);
      break;
    case 48:
      PageInfo(&seg);
      break;
    case 50:
      EndOfStripe(&seg);
      break;
    case 53:
      CodeTable(number, &seg);
      break;
    default:
      break;  // end of stripe, page, file, profiles, extensions: nothing to draw
  }
  return !stop_;
}

void JBIG2Stream::PageInfo(JBIG2Reader* r) {
  uint32_t width, height, xres, yres, flags, striping;
  if (!r->ReadU32(&width) || !r->ReadU32(&height) || !r->ReadU32(&xres) || !r->ReadU32(&yres) ||
      !r->ReadU8(&flags) || !r->ReadU16(&striping))
    return;
  page_height_unknown_ = height == 0xFFFFFFFF;
  // Regions of a page of unknown height lie in stripes of at most this many rows; a page that
  // declares no stripe size gets the largest.
  page_stripe_rows_ = (striping & 0x7FFF) != 0 ? striping & 0x7FFF : 0x7FFF;
  stripe_end_ = 0;
  if (page_height_unknown_)
    height = striping & 0x7FFF;
  // The image that embeds the stream has its own size: the page never needs more.
  if (max_width_ != 0)
    width = std::min(width, max_width_);
  if (max_height_ != 0)
    height = std::min(height, max_height_);
  if (!Jbig2SizeFits(width, height, limit_)) {
    over_limit_ = true;
    stop_ = true;
    return;
  }
  page_default_pixel_ = (flags >> 2) & 1;
  page_default_op_ = int((flags >> 3) & 3);
  // A stream of its own (no image around it) whose page is larger than a picture completed
  // with blank rows keeps only the rows its regions reach, as the image decoders keep
  // the rows their data reach: it starts one row tall and grows with its regions, so that a
  // few bytes declaring a huge page cost what they draw.
  if (max_width_ == 0 && max_height_ == 0 && !page_height_unknown_ &&
      uint64_t{width} * height > glib::kBlankFillPixels) {
    page_cut_rows_ = height;
    height = 1;
  }
  page_ = std::make_unique<JBIG2Bitmap>(0, int32_t(width), int32_t(height));
  if (page_default_pixel_)
    page_->Fill(1);
}

void JBIG2Stream::Place(std::unique_ptr<JBIG2Bitmap> region,
                        uint32_t number,
                        int type,
                        int32_t x,
                        int32_t y,
                        int op,
                        int32_t height) {
  if (region == nullptr)
    return;
  if ((type & 3) == 0) {  // intermediate: kept for a refinement
    region->set_number(number);
    Keep(std::move(region));
    return;
  }
  if (page_ == nullptr)
    return;
  if (page_height_unknown_ || page_cut_rows_ != 0) {
    int64_t bottom = int64_t(uint32_t(y)) + region->height();
    if (max_height_ != 0)
      bottom = std::min<int64_t>(bottom, max_height_);
    if (page_cut_rows_ != 0)
      bottom = std::min<int64_t>(bottom, page_cut_rows_);
    if (y >= 0 && bottom > page_->height()) {
      if (!Jbig2SizeFits(page_->width(), bottom, limit_))
        return;
      page_->Grow(int32_t(bottom), page_default_pixel_);
    }
  }
  page_->Combine(*region, x, y, op);
  // The rows below those the data reached are white: combined as such on a page of known
  // height (a page that grows does not grow for them).
  if (!page_height_unknown_ && page_cut_rows_ == 0 && region->height() < height)
    page_->CombineWhite(x, int64_t{y} + region->height(), region->width(),
                        height - region->height(), op);
}

int64_t JBIG2Stream::PageRows() const {
  // A page of unknown height grows to its regions within the stripe being coded (the rows
  // the ended stripes hold and one stripe more), or as far as a picture is completed with
  // blank rows when that is more (streams that end no stripe), up to the image's height when
  // known; a page that keeps the rows its regions reach, up to its declared height.
  if (page_height_unknown_) {
    const int64_t rows =
        std::max<int64_t>(int64_t{stripe_end_} + page_stripe_rows_,
                          int64_t(glib::kBlankFillPixels / uint64_t(std::max(page_->width(), 1))));
    return max_height_ != 0 ? std::min<int64_t>(rows, max_height_) : rows;
  }
  if (page_cut_rows_ != 0)
    return page_cut_rows_;
  return page_->height();
}

bool JBIG2Stream::ClipToPage(int type, int32_t x, int32_t y, int32_t* height) const {
  if ((type & 3) == 0) {
    // An intermediate region is refined at its own place: a refinement reads its reference
    // only a few rows past its own, and its own rows below the page are never decoded. So
    // rows past the page's and that margin cannot reach a drawn pixel.
    if (page_ != nullptr)
      *height = int32_t(std::min<int64_t>(*height, PageRows() + kReferenceMarginRows));
    return true;
  }
  if (page_ == nullptr)
    return false;  // an immediate region without a page draws nothing
  if (uint32_t(x) >= uint32_t(page_->width()))
    return false;
  const int64_t rows = PageRows();
  if (int64_t{uint32_t(y)} >= rows)
    return false;
  *height = int32_t(std::min<int64_t>(*height, rows - int64_t{uint32_t(y)}));
  return true;
}

void JBIG2Stream::EndOfStripe(JBIG2Reader* r) {
  uint32_t last_row;
  if (!page_height_unknown_ || !r->ReadU32(&last_row))
    return;
  // A stripe ends after its last row and holds at most the page's stripe size: an end row
  // further on claims rows no region may use.
  stripe_end_ = uint32_t(std::clamp<int64_t>(int64_t{last_row} + 1, stripe_end_,
                                             int64_t{stripe_end_} + page_stripe_rows_));
}

size_t JBIG2Stream::UnknownGenericLength(const uint8_t* data, size_t left) {
  // The region information (17 bytes), the flags, the adaptive pixels of arithmetic coding;
  // then the coded data up to its end marker (0xFF 0xAC, or 0x00 0x00 for MMR) and the row
  // count of four bytes.
  if (left < 18)
    return left;
  const uint8_t flags = data[17];
  const bool mmr = flags & 1;
  const size_t start = 18 + (mmr ? 0 : (flags >> 1 & 3) == 0 ? 8 : 2);
  const uint8_t first = mmr ? 0x00 : 0xFF, second = mmr ? 0x00 : 0xAC;
  for (size_t i = start; i + 6 <= left; ++i)
    if (data[i] == first && data[i + 1] == second)
      return i + 6;
  return left;
}

void JBIG2Stream::GenericRegion(uint32_t number, int type, JBIG2Reader* r, bool unknown_length) {
  SRegionInfo info;
  uint32_t flags;
  uint32_t rows = 0;
  if (unknown_length) {
    // The height is the row count after the data; the data stops before it.
    if (r->length() < 22)
      return;
    const uint8_t* end = r->data() + r->length() - 4;
    rows = uint32_t(end[0]) << 24 | uint32_t(end[1]) << 16 | uint32_t(end[2]) << 8 | end[3];
    *r = JBIG2Reader(r->data(), r->length() - 4);
  }
  if (!ReadRegionInfo(r, limit_, &info, unknown_length ? &rows : nullptr) || !r->ReadU8(&flags) ||
      !ClipToPage(type, info.x, info.y, &info.height))
    return;
  const bool mmr = flags & 1;
  SJbig2GenericParams p;
  p.width = info.width;
  p.height = info.height;
  p.templ = int((flags >> 1) & 3);
  p.tpgdon = (flags >> 3) & 1;
  // The region keeps only the rows its data reach: a few bytes declaring a huge region cost
  // what they decode.
  p.reached_rows_only = true;
  std::unique_ptr<JBIG2Bitmap> region;
  if (mmr) {
    size_t consumed = 0;
    region = DecodeGenericMMR(r->here(), r->left(), p.width, p.height, false, &consumed);
  } else {
    const int at_count = p.templ == 0 ? 8 : 2;
    for (int i = 0; i < at_count; ++i) {
      if (!r->ReadS8(&p.at[i]))
        return;
    }
    SJbig2ArithState s;
    s.gb.assign(GenericContextCount(p.templ), SJbig2Context{});
    s.dec.Start(r->here(), r->left());
    region = DecodeGenericArith(&s.dec, s.gb.data(), p);
  }
  Place(std::move(region), number, type, info.x, info.y, info.op, info.height);
}

void JBIG2Stream::RefinementRegion(uint32_t number,
                                   int type,
                                   const std::vector<uint32_t>& refs,
                                   JBIG2Reader* r) {
  if (refs.size() > 1)
    return;
  SRegionInfo info;
  uint32_t flags;
  if (!ReadRegionInfo(r, limit_, &info) || !r->ReadU8(&flags) ||
      !ClipToPage(type, info.x, info.y, &info.height))
    return;
  SJbig2RefineParams p;
  p.width = info.width;
  p.height = info.height;
  p.templ = int(flags & 1);
  p.tpgron = (flags >> 1) & 1;
  if (p.templ == 0)
    for (int i = 0; i < 4; ++i) {
      int32_t v;
      if (!r->ReadS8(&v))
        return;
      p.at[i] = int8_t(v);
    }
  // The reference: the intermediate region referred to, read in place, or the part of the page
  // under the region (pixels outside it are white), only as much as lies on the page.
  std::unique_ptr<JBIG2Bitmap> under;
  if (refs.size() == 1) {
    const JBIG2Segment* s = FindSegment(refs[0]);
    if (s == nullptr || s->GetType() != 0)
      return;
    p.reference = static_cast<const JBIG2Bitmap*>(s);
  } else {
    if (page_ == nullptr)
      return;
    const int64_t x0 = std::max<int64_t>(info.x, 0), y0 = std::max<int64_t>(info.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{info.x} + info.width, page_->width());
    const int64_t y1 = std::min<int64_t>(int64_t{info.y} + info.height, page_->height());
    under = page_->Extract(int32_t(x0), int32_t(y0), int32_t(std::max<int64_t>(x1 - x0, 0)),
                           int32_t(std::max<int64_t>(y1 - y0, 0)));
    p.reference = under.get();
    p.dx = x0 - info.x;
    p.dy = y0 - info.y;
  }
  p.reached_rows_only = true;
  SJbig2ArithState s;
  s.gr.assign(RefinementContextCount(p.templ), SJbig2Context{});
  s.dec.Start(r->here(), r->left());
  auto region = DecodeRefinement(&s.dec, s.gr.data(), p);
  if (refs.size() == 1)
    Drop(refs[0]);
  Place(std::move(region), number, type, info.x, info.y, info.op, info.height);
}

bool JBIG2Stream::SymbolDict(uint32_t number, const std::vector<uint32_t>& refs, JBIG2Reader* r) {
  std::vector<const JBIG2SymbolDict*> inputs;
  for (uint32_t ref : refs) {
    const JBIG2Segment* s = FindSegment(ref);
    if (s != nullptr && s->GetType() == 1)
      inputs.push_back(static_cast<const JBIG2SymbolDict*>(s));
  }
  auto dict = DecodeSymbolDict(number, r->here(), r->left(), inputs, UserTables(refs), limit_);
  if (dict == nullptr)
    return false;
  Keep(std::move(dict));
  return true;
}

void JBIG2Stream::TextRegion(uint32_t number,
                             int type,
                             const std::vector<uint32_t>& refs,
                             JBIG2Reader* r) {
  SRegionInfo info;
  uint32_t flags;
  if (!ReadRegionInfo(r, limit_, &info) || !r->ReadU16(&flags) ||
      !ClipToPage(type, info.x, info.y, &info.height))
    return;
  SJbig2TextParams p;
  p.width = info.width;
  p.height = info.height;
  const bool huff = flags & 1;
  p.refine = (flags >> 1) & 1;
  p.log_strips = int((flags >> 2) & 3);
  p.ref_corner = int((flags >> 4) & 3);
  p.transposed = (flags >> 6) & 1;
  p.comb_op = int((flags >> 7) & 3);
  p.def_pixel = int((flags >> 9) & 1);
  p.ds_offset = int((flags >> 10) & 0x1F);
  if (p.ds_offset >= 16)
    p.ds_offset -= 32;
  p.rtemplate = int((flags >> 15) & 1);
  uint32_t huff_flags = 0;
  if (huff && !r->ReadU16(&huff_flags))
    return;
  if (p.refine && p.rtemplate == 0)
    for (int i = 0; i < 4; ++i) {
      int32_t v;
      if (!r->ReadS8(&v))
        return;
      p.rat[i] = int8_t(v);
    }
  uint32_t instances;
  if (!r->ReadU32(&instances))
    return;
  std::vector<const JBIG2Bitmap*> symbols;
  for (uint32_t ref : refs) {
    const JBIG2Segment* s = FindSegment(ref);
    if (s != nullptr && s->GetType() == 1)
      for (const auto& b : static_cast<const JBIG2SymbolDict*>(s)->symbols)
        symbols.push_back(b.get());
  }
  const int code_length = Jbig2CodeLength(symbols.size());
  if (symbols.empty() || code_length > 30)
    return;
  p.instances = instances;
  p.symbols = &symbols;
  p.limit = limit_;
  if (huff) {
    SJbig2TextTables t;
    const std::vector<const JBIG2HuffmanTable*> user = UserTables(refs);
    size_t next = 0;
    // Each field picks a standard table or the next user table; 2 picks nothing for some.
    auto pick = [&](uint32_t sel, std::initializer_list<int> standard,
                    const JBIG2HuffmanTable** out) {
      if (sel == 3 || (standard.size() == 1 && sel == 1)) {
        if (next >= user.size())
          return false;
        *out = user[next++];
        return true;
      }
      if (sel >= standard.size())
        return false;
      *out = &Jbig2StandardTable(standard.begin()[sel]);
      return true;
    };
    if (!pick(huff_flags & 3, {6, 7}, &t.fs) || !pick((huff_flags >> 2) & 3, {8, 9, 10}, &t.ds) ||
        !pick((huff_flags >> 4) & 3, {11, 12, 13}, &t.dt) ||
        !pick((huff_flags >> 6) & 3, {14, 15}, &t.rdw) ||
        !pick((huff_flags >> 8) & 3, {14, 15}, &t.rdh) ||
        !pick((huff_flags >> 10) & 3, {14, 15}, &t.rdx) ||
        !pick((huff_flags >> 12) & 3, {14, 15}, &t.rdy) ||
        !pick((huff_flags >> 14) & 1, {1}, &t.rsize))
      return;
    JBIG2BitReader bits(r->here(), r->left());
    JBIG2HuffmanTable ids;
    if (!ReadJbig2SymbolIdTable(&bits, symbols.size(), &ids))
      return;
    t.ids = &ids;
    std::vector<SJbig2Context> gr(RefinementContextCount(p.rtemplate));
    JBIG2HuffTextCoder coder(&bits, t, p.log_strips, &gr);
    Place(DecodeTextRegion(&coder, p), number, type, info.x, info.y, info.op, info.height);
    return;
  }
  SJbig2ArithState s;
  s.gr.assign(RefinementContextCount(p.rtemplate), SJbig2Context{});
  s.iaid.Reset(code_length);
  s.dec.Start(r->here(), r->left());
  Place(DecodeTextRegionArith(&s, p), number, type, info.x, info.y, info.op, info.height);
}

std::vector<const JBIG2HuffmanTable*> JBIG2Stream::UserTables(
    const std::vector<uint32_t>& refs) const {
  std::vector<const JBIG2HuffmanTable*> out;
  for (uint32_t ref : refs) {
    const JBIG2Segment* s = FindSegment(ref);
    if (s != nullptr && s->GetType() == 3)
      out.push_back(&static_cast<const JBIG2CodeTable*>(s)->table);
  }
  return out;
}

void JBIG2Stream::PatternDict(uint32_t number, JBIG2Reader* r) {
  auto dict = DecodePatternDict(number, r->here(), r->left(), limit_);
  if (dict != nullptr)
    Keep(std::move(dict));
}

void JBIG2Stream::HalftoneRegion(uint32_t number,
                                 int type,
                                 const std::vector<uint32_t>& refs,
                                 JBIG2Reader* r) {
  // Exactly one referred-to segment, a pattern dictionary; anything else draws nothing.
  if (refs.size() != 1)
    return;
  const JBIG2Segment* s = FindSegment(refs[0]);
  if (s == nullptr || s->GetType() != 2)
    return;
  SRegionInfo info;
  if (!ReadRegionInfo(r, limit_, &info) || !ClipToPage(type, info.x, info.y, &info.height))
    return;
  Place(DecodeHalftoneRegion(r->here(), r->left(), info.width, info.height,
                             *static_cast<const JBIG2PatternDict*>(s), limit_),
        number, type, info.x, info.y, info.op, info.height);
}

void JBIG2Stream::CodeTable(uint32_t number, JBIG2Reader* r) {
  auto table = DecodeCodeTable(number, r->here(), r->left());
  if (table != nullptr)
    Keep(std::move(table));
}

}  // namespace pdf
