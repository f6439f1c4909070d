// The Olympus converter: interlaced, plain, padded (E-300 family) and compressed (E-3, E-410,
// E-510) layouts, with black and white balance from the maker note.
#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/camera/CameraTables.h"
#include "imaging/tiff/camera/MakerBalance.h"
#include "imaging/tiff/camera/UnpackEntropy.h"
#include "imaging/tiff/camera/UnpackInterlaced.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {
namespace {

bool Between(int32_t model, int32_t first, int32_t last) {
  return model >= first && model <= last;
}

// The image-processing directory that item 0x2040 of the maker note points at; its offsets
// count from 12 bytes before the maker note's own directory.
int32_t ProcessingDirectory(Parser& parser, int32_t note) {
  const IFDItem* pointer = parser.FindItem(note, 0x2040);
  if (pointer == nullptr || pointer->count == 0)
    return -1;
  const IFD* dir = parser.directory(static_cast<uint32_t>(note));
  // The subtraction below is unsigned, so a sum under 12 would wrap to a huge base; a sum of
  // exactly 12 is accepted and gives base 0.
  if (dir->base + dir->offset < 12)
    return -1;
  const uint64_t base = dir->base + dir->offset - 12;
  const uint64_t offset = pointer->GetUInt(0);
  int32_t index = parser.FindDirectory(offset, base);
  // A directory that was already read is reused, so a repeated call does not read it twice.
  if (index >= 0)
    return index;
  // The parser's base is changed only for this read and put back before returning, so later
  // offsets still count from the old one. The read's own result is ignored: the second lookup
  // decides, and stays negative if nothing was added.
  const uint64_t saved = parser.base();
  parser.set_base(base);
  (void)parser.ReadDirectory(offset);
  index = parser.FindDirectory(offset, base);
  parser.set_base(saved);
  return index;
}

}  // namespace

ERetcode Reader::DecodeOlympusRaw(MemoryBitmap* bitmap) {
  const int32_t model = cameraModel;
  if (CameraThumbnailRequested() || model <= 0)
    return CameraUnsupported();
  CameraRawJob job;
  job.context.filters = CameraFiltersOrDefault(*this, 0x94949494, &job.colors);
  job.format = CameraOutputFormat(*this, tags.bits_per_sample);
  const bool compressed = model == 0x406 || model == 0x40B || model == 0x40D;
  const bool e300 = model == 0x408 || model == 0x409 || model == 0x40C;
  int black = 0;
  E300State e300_state;
  if (Between(model, 0x400, 0x404) || Between(model, 0x40E, 0x412)) {
    job.context.unpack = UnpackP12OlympusInterlaced;
    job.bits = 12;
  } else if (compressed) {
    job.context.unpack = UnpackOlympusCompressed;
    job.bits = 12;
  } else if (e300) {
    job.context.unpack = UnpackE300;
    job.bits = 12;
    black = 62;
    // The unpacker reaches this state through a pointer to a local, so it must stay alive until
    // CameraLoad returns. With a stored width of 3360, model 0x409 keeps 3330 columns and the
    // other two keep 3340.
    e300_state.raw_width = tags.image_width;
    e300_state.image_width = tags.image_width - (model == 0x409 ? 30 : 20);
    if (e300_state.image_width < 1)
      return kBADI;
    job.context.maker = &e300_state;
    job.raw_width = e300_state.image_width;
    job.raw_height = tags.image_length;
  } else {
    job.context.unpack = UnpackB16;
    job.bits = 16;
    // These are starting values: black is handed by address to OlympusBlackBalance below, before
    // it goes into the context.
    black = model == 0x405 ? 1024 : (model == 0x407 ? 2048 : 0);
  }
  CameraMatrixFromTable(job, kMakerOlympus, model);
  bool nikon_style = false;
  const int32_t note = FindMakerNoteDirectory(&nikon_style);
  if (note >= 0) {
    auto item = [&](int32_t dir, uint16_t tag) { return dir >= 0 ? FindItem(dir, tag) : nullptr; };
    const IFDItem* red = item(note, 0x1017);
    const IFDItem* blue = item(note, 0x1018);
    // With both 0x1017 and 0x1018 present the processing directory is not looked up. The -1 then
    // makes item() return null for 0x600 and 0x100 and turns the compressed flag off.
    const int32_t processing =
        red != nullptr && blue != nullptr ? -1 : ProcessingDirectory(*this, note);
    (void)OlympusBlackBalance(item(note, 0x1012), red, blue, item(processing, 0x600),
                              item(processing, 0x100), compressed && processing >= 0, &black,
                              job.multipliers);
  }
  // Black has to be in the context before CameraLoad runs the unpacker, and is copied to the job
  // from there only afterwards.
  job.context.black = black;
  TSL_RETURN_IF_ERROR(CameraLoad(job, bitmap));
  truncated = 0;
  job.black = job.context.black;
  return CameraDevelop(job, bitmap);
}

}  // namespace glib::Libtiff
