// The JBIG2 decoder for the embedded organisation: segments of an optional globals stream,
// then those of the page stream, drawn into one page bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/render/jbig2/JBIG2Bitmap.h"
#include "pdf/render/jbig2/JBIG2Segment.h"

namespace pdf {

class JBIG2HuffmanTable;

class JBIG2Stream {
 public:
  // Decodes everything at once. `limit` bounds the page and every bitmap in bytes; a non-zero
  // `max_width` and `max_height` (the image's size where the stream is embedded) bound the
  // page, and regions are decoded only as far as they reach into the page. Without them a
  // large page keeps only the rows its regions reach (see declared_rows()).
  JBIG2Stream(const uint8_t* data,
              size_t length,
              const uint8_t* globals = nullptr,
              size_t globals_length = 0,
              uint64_t limit = uint64_t{1} << 30,
              uint32_t max_width = 0,
              uint32_t max_height = 0);
  virtual ~JBIG2Stream();
  JBIG2Stream(const JBIG2Stream&) = delete;
  JBIG2Stream& operator=(const JBIG2Stream&) = delete;

  // Decodes again from the start and exposes the page's bytes through GetByte.
  virtual void Reset();
  // The next byte of the page rows, inverted (1 = white), or -1 after the last.
  virtual int GetByte();
  virtual int LookByte();

  // Null when the data held no page information.
  const JBIG2Bitmap* page() const { return page_.get(); }
  // True when the page information asked for more than the limit.
  bool over_limit() const { return over_limit_; }
  // True when the data end inside a segment (its header, or the data its length promises):
  // the page lacks what the rest would have drawn.
  bool truncated() const { return truncated_; }
  // The rows a stream of its own declares for its page when the page keeps fewer, only the
  // rows its regions reach (a page larger than glib::kBlankFillPixels); else 0.
  uint32_t declared_rows() const {
    return page_ != nullptr && uint32_t(page_->height()) < page_cut_rows_ ? page_cut_rows_ : 0;
  }
  // Kept segments (for tests): the one with that number, or null.
  const JBIG2Segment* FindSegment(uint32_t number) const;

 private:
  void Decode();
  void ReadSegments(const uint8_t* data, size_t length);
  // False when the header cannot be read and decoding stops.
  bool ReadSegment(JBIG2Reader* r);
  void Keep(std::unique_ptr<JBIG2Segment> segment);
  void Drop(uint32_t number);
  void PageInfo(JBIG2Reader* r);
  // Rows a refinement reads of its reference past its own (the adaptive pixel's reach, and
  // a refinement of a refinement).
  static constexpr int64_t kReferenceMarginRows = int64_t{2} * 130;
  // The rows an immediate region may reach on the page.
  int64_t PageRows() const;
  // Clips a region to the page before it is decoded: false when an immediate one lies wholly
  // outside (nothing to decode), else its height cut to the page's rows it reaches. Regions
  // kept for a refinement (intermediate) keep the page's rows and a margin.
  bool ClipToPage(int type, int32_t x, int32_t y, int32_t* height) const;
  // An end of stripe: the rows of a page of unknown height that its regions may use so far.
  void EndOfStripe(JBIG2Reader* r);
  // `unknown_length`: the segment's data ends with the end marker and a row count.
  void GenericRegion(uint32_t number, int type, JBIG2Reader* r, bool unknown_length);
  // The data length of an immediate generic region of unknown length: through its end
  // marker and row count, or all that is left when there is none.
  static size_t UnknownGenericLength(const uint8_t* data, size_t left);
  void RefinementRegion(uint32_t number,
                        int type,
                        const std::vector<uint32_t>& refs,
                        JBIG2Reader* r);
  void TextRegion(uint32_t number, int type, const std::vector<uint32_t>& refs, JBIG2Reader* r);
  bool SymbolDict(uint32_t number, const std::vector<uint32_t>& refs, JBIG2Reader* r);
  void PatternDict(uint32_t number, JBIG2Reader* r);
  void HalftoneRegion(uint32_t number, int type, const std::vector<uint32_t>& refs, JBIG2Reader* r);
  void CodeTable(uint32_t number, JBIG2Reader* r);
  // The tables of the referred-to tables segments, in reference order.
  std::vector<const JBIG2HuffmanTable*> UserTables(const std::vector<uint32_t>& refs) const;
  // Stores an intermediate region or draws an immediate one into the page; `height` is the
  // region's (clipped) height, of which the region may hold only the first rows.
  void Place(std::unique_ptr<JBIG2Bitmap> region,
             uint32_t number,
             int type,
             int32_t x,
             int32_t y,
             int op,
             int32_t height);

  const uint8_t* data_;
  size_t length_;
  const uint8_t* globals_;
  size_t globals_length_;
  uint64_t limit_;
  uint32_t max_width_;
  uint32_t max_height_;
  std::vector<std::unique_ptr<JBIG2Segment>> segments_;
  std::unique_ptr<JBIG2Bitmap> page_;
  bool page_height_unknown_ = false;
  // A page of unknown height: its stripe size, and the rows its ended stripes hold.
  uint32_t page_stripe_rows_ = 0x7FFF;
  uint32_t stripe_end_ = 0;
  // The declared height of a page that keeps only the rows its regions reach; 0 otherwise.
  uint32_t page_cut_rows_ = 0;
  int page_default_pixel_ = 0;
  int page_default_op_ = 0;
  bool over_limit_ = false;
  bool truncated_ = false;
  bool stop_ = false;
  // The byte interface.
  const uint8_t* out_ = nullptr;
  const uint8_t* out_end_ = nullptr;
};

}  // namespace pdf
