// The end of a page: what the writer left open is finished, the page image is built from the
// row file, cropped, scaled, padded and watermarked, and saved through the format registry.
#include <cstring>
#include <thread>

#include "engine/messages/Texts.h"
#include "engine/raster/RZ.h"
#include "engine/raster/RZSession.h"
#include "imaging/pixmap/AutoCrop.h"
#include "imaging/pixmap/CreateFromFileDescriptor.h"
#include "imaging/pixmap/Cropsizeto.h"
#include "imaging/pixmap/LoadSave.h"
#include "imaging/pixmap/Scale.h"
#include "platform/shell/Folders.h"
#include "platform/shell/Path.h"
#include "platform/shell/WideCrt.h"
#include "platform/win/CodePage.h"
#include "platform/win/Format.h"

namespace engine {
namespace {

constexpr DWORD kResultReduce = 0xE1010001;
constexpr DWORD kResultDisk = 0xE1010004;
// Equal to kWatermarkNothingToDraw. RunPipeline relies on this to go on without a mark when
// nothing of it would be visible.
constexpr DWORD kResultFormat = 0xE1010005;
constexpr DWORD kResultMemory = 0xE1010007;
constexpr DWORD kResultBadFile = 0xE101000A;
constexpr DWORD kResultWatermarkFile = 0xE1010010;
constexpr DWORD kResultPermission = 0xE1010011;
// The zoom mode in which the page is also padded to the exact requested size.
constexpr int kThumbnail = 7;
// The sixteenth failure is final, so there are at most 15 pauses of 33 ms, about half a second in
// all.
constexpr int kSaveAttempts = 16;

std::u16string MessageOf(DWORD code) {
  const char16_t* text = GetText(static_cast<uint32_t>(EngineErrorToTextId(code)));
  return text != nullptr ? text : u"";
}

// The settings follow the type and reserved bytes of the block, hence the offset of 2. The result
// means something only for a picture block.
const char16_t* WatermarkFile(const BYTE* block) {
  return reinterpret_cast<const WatermarkPicture*>(block + 2)->filename;
}

}  // namespace

// Copies the row file into a new one with each row mapped to the reduced palette, then puts the
// new file in place of the old. The reducer must have its palette and mapping ready and temp_ must
// stand at its start. On failure the new file is closed and temp_ stays as it was.
DWORD RZSession::Remap() {
  FILE* file = CreateTempFile();
  if (file == nullptr) {
    Log(u"Can't create tempfile2='%s'\n", temp_folder.c_str());
    return kResultDisk;
  }
  std::vector<uint8_t> row;
  try {
    row.resize((uint64_t{static_cast<uint32_t>(width_)} * static_cast<uint32_t>(row_bits_) + 7) /
               8);
  } catch (const std::bad_alloc&) {
    fclose(file);
    return kResultMemory;
  }
  // Rows are packed to whole bytes: 1001 pixels at 4 bits take 501. The 64-bit product keeps wide
  // rows from overflowing.
  const size_t out_bytes =
      (uint64_t{static_cast<uint32_t>(width_)} * static_cast<uint32_t>(target_bits_) + 7) / 8;
  progress_.SetCurrent(3);
  {
    glib::ProgressCounter counter(static_cast<uint32_t>(row.size()), static_cast<uint32_t>(height_),
                                  image_.progress, image_.progress_user, "decrease colors...");
    for (int32_t y = 0; y < height_; ++y) {
      if (!counter.Step(static_cast<uint32_t>(y))) {
        progress_.SetCurrent(-1);
        fclose(file);
        return 0xE1010006;
      }
      if (fread(row.data(), 1, row.size(), temp_) != row.size()) {
        break;
      }
      const uint8_t* mapped = reducer_.MapRow(row.data());
      fwrite(mapped, 1, out_bytes, file);
    }
  }
  progress_.SetCurrent(-1);
  // The rows are now in their final colours. Clearing collecting_ makes the save use the plain
  // operation instead of reducing again, and the row size and format must change with it, because
  // the page header is built from them.
  collecting_ = false;
  row_bits_ = target_bits_;
  row_format_ = save_->target;
  fclose(temp_);
  temp_ = file;
  _fseeki64(temp_, 0, SEEK_SET);
  return 0;
}

// Resets the progress and frees the page image whichever way RunPipeline returned.
std::unique_ptr<JobResult> RZSession::End() {
  auto result = RunPipeline();
  progress_.SetCurrent(-1);
  image_.Clear();
  return result;
}

// Settles which steps the row writer already did, reduces colours where needed, turns the row file
// into image_, then crops, scales, pads, marks and saves it. The flags crop_requested_, zoom_ and
// mark_ stand for work still to do; clearing one skips its step here.
std::unique_ptr<JobResult> RZSession::RunPipeline() {
  if (temp_ == nullptr) {
    return MakeJobResult(0xE1000008, nullptr);
  }
  Log(u"OE1; tmpFile=%d\n", _fileno(temp_));
  progress_.SetCurrent(-1);
  fflush(temp_);
  // The row file should not be longer than the page, zoomed or not, at 24 bits per pixel. A longer
  // one is only logged and the page goes on.
  const uint64_t s1 = (uint64_t{static_cast<uint32_t>(zoom_width_)} * 24 + 7) / 8 *
                      static_cast<uint32_t>(zoom_height_);
  const uint64_t s2 = (uint64_t{static_cast<uint32_t>(page_width)} * 24 + 7) / 8 *
                      static_cast<uint32_t>(page_height);
  _fseeki64(temp_, 0, SEEK_END);
  const int64_t length = _ftelli64(temp_);
  Log(length > static_cast<int64_t>(std::max(s1, s2))
          ? u"tmpfile has WRONG size!!! Internal error!\n"
          : u"tmpfile is OK\n");
  AddTiming(u"Create tempfile",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - first_band_).count());
  _fseeki64(temp_, 0, SEEK_SET);
  last_save_ = glib::kCFLT;
  overflow_bytes_ = 0;
  overflow_path_.clear();
  Log(u"OE2,");

  // What banding left open.
  bool reduce = false;
  const bool crop_writer = writer_ == Writer::kCropBox || writer_ == Writer::kCropBoxGray8;
  if (crop_requested_ && crop_writer) {
    crop_requested_ = false;
    // A top edge at or below the page end means that the box found nothing to keep, so the whole
    // page is taken instead: offset 0,0 and -1 for both sizes.
    if (crop_[1] >= height_) {
      Log(u"Whole image was cropped. Crop canceled.");
      crop_[0] = crop_[1] = 0;
      crop_[2] = crop_[3] = -1;
    } else {
      // The writer recorded the last column and row, while the image is created from a width and a
      // height: 10, 20, 109, 219 becomes 10, 20, 100, 200. A bottom of -1 passes through
      // unchanged.
      crop_[2] = crop_[2] - crop_[0] + 1;
      if (crop_[3] != -1) {
        crop_[3] = crop_[3] - crop_[1] + 1;
      }
    }
  } else if (zoom_ && IsZoomWriter()) {
    // The rows were already written at the zoomed size, so the page takes that size and must not
    // be scaled again.
    zoom_ = false;
    width_ = zoom_width_;
    height_ = zoom_height_;
    if (writer_ == Writer::kZoomMarkDither || writer_ == Writer::kZoomMarkGray4 ||
        writer_ == Writer::kZoomMarkGray8 || writer_ == Writer::kZoomMarkCollect ||
        writer_ == Writer::kZoomMark) {
      // These writers blended the watermark in as well; leaving the flag set would lay it on
      // twice.
      mark_ = false;
    }
    reduce = writer_ == Writer::kZoomCollect || writer_ == Writer::kZoomMarkCollect;
  } else if (mark_ && IsMarkWriter()) {
    mark_ = false;
    reduce = writer_ == Writer::kMarkCollect;
  } else {
    reduce = collecting_;
  }

  DWORD code = 0;
  glib::ERetcode rc = glib::kRCOK;
  std::u16string detail;
  if (reduce) {
    int32_t count = static_cast<int32_t>(reducer_.BuildPalette(palette_));
    colour_count_ = count;
    if (count == -1 ||
        !reducer_.PrepareMapping(save_->dither != 0, static_cast<uint32_t>(target_bits_))) {
      return MakeJobResult(kResultReduce, MessageOf(kResultReduce).c_str());
    }
    // A PDF, a zoomed page or one with steps still to come is remapped before the image is built.
    // Otherwise that extra pass over the file is spared and the save gets the reducer instead.
    const bool pending = zoom_ || crop_requested_ || mark_;
    if (settings->format == kFormatPdf || pending || (adjust->zoom & 1) != 0) {
      if ((code = Remap()) != 0) {
        return FinishPage(code, detail);
      }
    }
  }

  Log(u"OE3,");
  // Describes the rows in the file, which is why there is no pixel pointer. It has to be filled
  // after Remap, which changes the row format.
  glib::CoreBitmap header;
  header.pixels = nullptr;
  header.width = width_;
  header.height = height_;
  header.bytes_per_line = 0;
  header.format = row_format_;
  std::memcpy(header.palette, palette_, sizeof(palette_));
  bool adopted = false;
  rc = image_.Apply(new glib::Pixmap::CreateFromFileDescriptor(
      &header, temp_, false, &adopted, crop_[0], crop_[1], crop_[2], crop_[3]));
  // The operation reports through adopted whether it took over the file. If it did, closing it
  // here would close it twice; either way temp_ is no longer ours.
  if (!adopted) {
    fclose(temp_);
  }
  temp_ = nullptr;
  if (!rc.ok()) {
    return FinishPage(glib::RetcodeToEngineError(rc), detail);
  }

  Log(u"OE4,");
  width_ = image_.width;
  height_ = image_.height;
  // Bit 0 of the byte switches zooming on and the seven bits above hold the mode: 0x0F means on
  // with mode 7.
  const int mode = static_cast<int>((adjust->zoom >> 1) & 0x7F);
  auto pad_thumbnail = [&]() -> glib::ERetcode {
    const int32_t w = adjust->zoom_width;
    const int32_t h = adjust->zoom_height;
    // A negative offset starts the new area outside the image and so centres it: an 80 x 100 image
    // padded to 100 x 100 starts at -10 and gets 10 filled columns on each side.
    auto* pad =
        new glib::Pixmap::Cropsizeto(-((w - image_.width) / 2), -((h - image_.height) / 2), w, h);
    const DWORD bk = adjust->zoom_bkcolor;  // red, green, blue
    // Multiplying by 257 spreads a byte over the full 16 bits, 0xFF to 0xFFFF and 0x80 to 0x8080.
    pad->fill_color = Color48{{static_cast<uint16_t>((bk & 0xFF) * 257),
                               static_cast<uint16_t>(((bk >> 8) & 0xFF) * 257),
                               static_cast<uint16_t>(((bk >> 16) & 0xFF) * 257)}};
    return image_.Apply(pad);
  };
  if (crop_requested_) {
    StageTimer timer(this, u"Crop (Pixmap)");
    SetCropColour();
    progress_.SetCurrent(4);
    Color64 border = crop_colour_;
    border.c[3] = 65535;
    rc = image_.Apply(
        new glib::Pixmap::AutoCrop(border, static_cast<float>(adjust->crop_tolerance)));
    progress_.SetCurrent(-1);
    if (rc == glib::kSBRC) {
      Log(u"Whole image was cropped. Crop canceled.");
    }
    // kSBRC and kBRNF do not end the page; the image goes on to the next step.
    if (!(rc.ok() || rc == glib::kSBRC || rc == glib::kBRNF)) {
      return FinishPage(glib::RetcodeToEngineError(rc), detail);
    }
    width_ = image_.width;
    height_ = image_.height;
  }
  if (zoom_) {
    StageTimer timer(this, u"Scale (Pixmap)");
    // Computed from the image as it is now, so a crop just made counts towards the zoomed size.
    ComputeZoomSize(image_.width, image_.height);
    progress_.SetCurrent(5);
    rc = image_.Apply(new glib::Pixmap::Scale(zoom_width_, zoom_height_, 1, false, 0, 0, -1, -1));
    progress_.SetCurrent(-1);
    if (!rc.ok()) {
      return FinishPage(glib::RetcodeToEngineError(rc), detail);
    }
    if (mode == kThumbnail && !(rc = pad_thumbnail()).ok()) {
      return FinishPage(glib::RetcodeToEngineError(rc), detail);
    }
    width_ = image_.width;
    height_ = image_.height;
  } else if ((adjust->zoom & 1) && adjust->zoom_width != 0 && adjust->zoom_height != 0 &&
             mode == kThumbnail) {
    // The writer may already have scaled the rows and cleared zoom_, but the padding to the
    // requested size is still missing.
    if (!(rc = pad_thumbnail()).ok()) {
      return FinishPage(glib::RetcodeToEngineError(rc), detail);
    }
    width_ = image_.width;
    height_ = image_.height;
  }
  DWORD mark_failure = 0;
  if (mark_) {
    // Comes after crop and zoom, so the mark is made for the final page size.
    DWORD mark_code = UseMark(Writer::kPlain, width_, height_, false, false);
    if (mark_code != 0 && mark_code != kResultFormat) {
      return FinishPage(mark_code, detail);
    }
    if (mark_code == 0 && marker_ != nullptr) {
      StageTimer timer(this, u"Watermark (Pixmap)");
      progress_.SetCurrent(6);
      // A failure is only remembered, so that the page itself still gets saved.
      mark_failure = marker_->Apply(&image_);
      progress_.SetCurrent(-1);
      if (mark_failure != 0) {
        Log(u"Watermark failed: %08X\n", mark_failure);
      }
    }
  }

  Log(u"OE5,");
  save_->tree_depth = target_bits_ == 4 ? 0 : 4;
  int failures = 0;
  // Each attempt builds a new operation. Only a write error while appending is tried again; any
  // other outcome ends the loop at once.
  for (;;) {
    glib::Pixmap::Transaction* op;
    const char16_t* stage;
    gen::basic_string<char>* detail_text;
    if (collecting_) {
      Log(u"OE6-STF2,");
      auto* save = new glib::Pixmap::TSL_SaveToFile2(save_path.c_str(), save_.get(), &reducer_);
      save->working_folder = temp_folder.c_str();
      detail_text = &save->detail_text;
      op = save;
      stage = u"Save to file+quant2";
    } else {
      Log(u"OE6-STF1,");
      auto* save = new glib::Pixmap::SaveToFile(save_path.c_str(), save_.get());
      save->working_folder = temp_folder.c_str();
      detail_text = &save->detail_text;
      op = save;
      stage = u"Save to file";
    }
    // The operation has to survive Apply, because detail_text points into it. The text is copied
    // before the delete.
    op->delete_after_run = 0;
    StageTimer timer(this, stage);
    Log(u"OE7,");
    progress_.SetCurrent(0x8008);
    rc = image_.Apply(op);
    progress_.SetCurrent(-1);
    bool retry = false;
    if (rc == glib::kWERR && save_->append) {
      ++failures;
      if (failures < kSaveAttempts) {
        retry = true;
      }
    }
    if (!retry && rc == glib::kWERR) {
      Log(u"savetof=rcWriteError!!!(%d)", save_->append ? 1 : 0);
    }
    if (!retry) {
      Log(u"OE8,");
      last_save_ = rc;
      detail = win::Utf8ToUtf16(
          std::string(detail_text->c_str() != nullptr ? detail_text->c_str() : ""));
      delete op;
      timer.Stop();
      break;
    }
    delete op;
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
    Log(u"!REP#%d,", failures);
    timer.Stop();
  }
  code = glib::RetcodeToEngineError(rc);
  // An error of the save itself goes first; the lost mark is reported only if the file was
  // written.
  if (code == 0 && mark_failure != 0) {
    // The page is saved; the job still learns that its watermark is missing.
    Log(u"OE9,");
    Log(u"OEnd\n");
    return MakeJobResult(kResultReduce, MessageOf(kResultReduce).c_str());
  }
  return FinishPage(code, detail);
}

// Chooses the text for the result, the most specific case first, with the plain message of the
// code as the last resort. It also serves the successful end, with code 0.
std::unique_ptr<JobResult> RZSession::FinishPage(DWORD code, const std::u16string& detail) {
  Log(u"OE9,");
  std::u16string text;
  const BYTE format = settings->format;
  if (code == kResultWatermarkFile) {
    text = PrintfText(72, WatermarkFile(watermark));
  } else if (code == kResultDisk && overflow_bytes_ != 0) {
    // The drive letter comes from the file that overflowed, else from the temporary folder, else
    // C.
    char16_t drive =
        overflow_path_.empty() ? (temp_folder.empty() ? u'C' : temp_folder[0]) : overflow_path_[0];
    return MakeDiskFullResult(overflow_bytes_, drive);
  } else if (code == kResultBadFile && save_ != nullptr && save_->append &&
             (format == kFormatGif || format == kFormatTiff || format == kFormatDcx ||
              format == kFormatPdf)) {
    text = PrintfText(70, output_name.c_str());
  } else if (format == kFormatPdf && code == kResultPermission) {
    // The cast relies on save_ holding a PDFSave whenever the format is PDF.
    const auto* pdf = static_cast<const glib::PDFSave*>(save_.get());
    text = GetText(pdf->permissions != 0 ? 73 : 74);
  } else if (format != kFormatPdf && !detail.empty()) {
    // The save's own detail goes on a second line; for PDF it is left out.
    text = MessageOf(code) + u"\n" + detail;
  } else {
    text = MessageOf(code);
  }
  Log(u"OEnd\n");
  return MakeJobResult(code, text.c_str());
}

}  // namespace engine
