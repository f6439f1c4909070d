// LoadGIFImageData and GetGIFFileInfo: every frame becomes a page, composed onto the logical
// screen when the file needs it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/system/Memory.h"
#include "imaging/formats/FormatCommon.h"
#include "imaging/formats/gif/Gif.h"
#include "imaging/formats/gif/GifFrames.h"
#include "imaging/formats/gif/GifRead.h"
#include "imaging/options/ImageSave.h"

namespace glib {

GIFInfo::GIFInfo() : ImageInfo(kFormatGIF) {}

namespace {

// A frame held for composition.
struct GIFPage {
  PageBuffer pixels;
  uint32_t table[256] = {};
  GifDescriptor descriptor;
  GifControl control;
};

// Row progress of one frame decode through the record's callback.
struct FrameProgress {
  ProgressInfo info;
  ProgressCallback callback;
  uint32_t rows = 0;
  static bool Call(void* user) {
    auto* self = static_cast<FrameProgress*>(user);
    self->info.current = static_cast<int32_t>(++self->rows);
    return self->callback(&self->info);
  }
};

// Frees the two canvases of a composition on every path.
struct Canvases {
  ImageDataExchange* data;
  uint8_t* picture = nullptr;
  uint8_t* saved = nullptr;
  ~Canvases() {
    if (picture != nullptr)
      data->FreePagePixels(picture);
    if (saved != nullptr)
      data->FreePagePixels(saved);
  }
};

// The logical screen's background: its colour from the global table (black without one),
// transparent when the first frame has a transparent index, as viewers show such a file, else
// opaque. A caller's background colour stands in for the table's, with alpha 0.
uint32_t ScreenBackground(const ImageDataExchange* data,
                          const GifHeader& header,
                          const uint32_t* global,
                          bool transparent) {
  if (data->backgroundColor != nullptr) {
    const uint8_t* c = data->backgroundColor;
    return (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
  }
  const uint32_t colour = header.HasGlobalTable() ? global[header.bytes[11]] & 0xFFFFFFu : 0;
  return transparent ? colour : 0xFF000000u | colour;
}

ERetcode Compose(ImageDataExchange* data,
                 ImageLoad* load,
                 std::vector<std::unique_ptr<GIFPage>>& frames,
                 uint32_t width,
                 uint32_t height,
                 const GifHeader& header,
                 const uint32_t* global) {
  Canvases canvas{data};
  canvas.picture =
      data->AllocPagePixels(static_cast<int32_t>(width), static_cast<int32_t>(height), 32, true);
  canvas.saved =
      data->AllocPagePixels(static_cast<int32_t>(width), static_cast<int32_t>(height), 32, true);
  if (canvas.picture == nullptr || canvas.saved == nullptr) {
    return kOMEM;
  }
  auto* picture = reinterpret_cast<uint32_t*>(canvas.picture);
  auto* saved = reinterpret_cast<uint32_t*>(canvas.saved);
  const size_t area = size_t{width} * height;
  // Canvas no frame covers shows the background; a frame disposed "to background" gives its
  // place back to it, transparent when that frame has a transparent index.
  const bool transparent = !frames.empty() && frames[0]->control.Transparent();
  const uint32_t background = ScreenBackground(data, header, global, transparent);
  const uint32_t clear = ScreenBackground(data, header, global, true);
  std::fill(picture, picture + area, background);
  std::fill(saved, saved + area, background);
  const bool report = data->progress != nullptr && frames.size() >= 2;
  ProgressInfo info(static_cast<int32_t>(frames.size()), data->progressUser, "preparing...",
                    nullptr);
  if (report && !data->progress(&info)) {
    return kUSRA;
  }
  ERetcode rc = kRCOK;
  uint32_t made = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const GIFPage& f = *frames[i];
    if (f.control.Disposal() == 3) {
      std::memcpy(saved, picture, area * 4);
    }
    DrawGifFrame(picture, width, height, static_cast<const uint8_t*>(f.pixels.get()), f.descriptor,
                 f.table, f.control.Transparent() ? f.control.TransparentIndex() : -1);
    uint8_t* page_pixels =
        data->AllocPagePixels(static_cast<int32_t>(width), static_cast<int32_t>(height), 32, true);
    if (page_pixels == nullptr) {
      rc = made == 0 ? kOMEM : kRCOK;
      break;
    }
    std::memcpy(page_pixels, picture, area * 4);
    auto* page = new IDEPage(static_cast<int32_t>(width), static_cast<int32_t>(height), page_pixels,
                             nullptr, EFormat::kRgba32, 96.0f, 96.0f, true);
    page->delay = f.control.DelayMs();
    data->AddPage(page, load);
    ++made;
    if (f.control.Disposal() == 2) {
      FillGifRect(picture, width, height, f.descriptor,
                  f.control.Transparent() ? clear : background);
    } else if (f.control.Disposal() == 3) {
      std::memcpy(picture, saved, area * 4);
    }
    if (report) {
      info.current = static_cast<int32_t>(i + 1);
      if (!data->progress(&info)) {
        rc = kUSRA;
        break;
      }
    }
  }
  if (report) {
    info.current = kProgressEnd;
    data->progress(&info);
  }
  return rc;
}

// Skips an extension after its label: the graphic control data becomes the data in force.
bool ReadExtension(VStream* in, GifControl* control) {
  uint8_t label = 0;
  uint8_t length = 0;
  if (in->Read(&label, 1, 1) != 1 || in->Read(&length, 1, 1) != 1) {
    return false;
  }
  if (label == 0xF9 && length >= 4) {
    if (in->Read(control->bytes, 1, 4) != 4 || !in->Seek(length - 4, 1)) {
      return false;
    }
    return SkipGifSubBlocks(in);
  }
  while (length != 0) {
    if (!in->Seek(length, 1) || in->Read(&length, 1, 1) != 1) {
      return false;
    }
  }
  return true;
}

// Reads the frames from the stream's position to the trailer without decoding them, growing
// the extent by each; false when the file breaks off or is damaged before its trailer (the
// stream is then anywhere).
bool SkimGifExtent(VStream* in, uint32_t* extent_w, uint32_t* extent_h) {
  GifControl ignored;
  uint32_t w = *extent_w;
  uint32_t h = *extent_h;
  for (;;) {
    uint8_t kind = 0;
    if (in->Read(&kind, 1, 1) != 1)
      return false;
    if (kind == 0x3B)
      break;
    if (kind == 0x21) {
      if (!ReadExtension(in, &ignored))
        return false;
      continue;
    }
    if (kind != 0x2C)
      continue;
    GifDescriptor d;
    uint8_t code_size = 0;
    if (!ReadGifDescriptor(in, &d) || d.width == 0 || d.height == 0 ||
        (d.HasLocalTable() && !in->Seek(3 * int64_t{d.LocalEntries()}, 1)) ||
        in->Read(&code_size, 1, 1) != 1 || code_size < 1 || code_size > 8 || !SkipGifSubBlocks(in))
      return false;
    w = std::max(w, d.left + d.width);
    h = std::max(h, d.top + d.height);
  }
  *extent_w = w;
  *extent_h = h;
  return true;
}

}  // namespace

ERetcode LoadGIFImageData(const void* path, ImageDataExchange* data, ImageLoad* load) {
  return GuardExport([&]() -> ERetcode {
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    if (data->lzwForbidden != 0) {
      return kLZWD;
    }
    VStream* in = file.stream;
    uint32_t largest = 0;
    bool compose = false;
    const int scanned = ScanGIFFrames(in, &largest, &compose, nullptr, nullptr);
    const bool composing = compose || scanned < 0;
    const int total = scanned < 1 ? 1 : scanned;
    gen::basic_string<char>* text = data->errorText;
    GifHeader header;
    const char* why = "file cannot be read";
    if (!in->SetPos(0) || !ReadGifHeader(in, &header, &why)) {
      return formats::Refuse(text, why);
    }
    uint32_t global[256];
    if (header.HasGlobalTable()) {
      if (!ReadGifColorTable(in, header.GlobalEntries(), global)) {
        return formats::Refuse(text, "file ends inside its global colour table");
      }
    } else {
      MakeGifGrayRamp(global);
    }
    const bool strict = load != nullptr && load->strict != 0;
    std::vector<std::unique_ptr<GIFPage>> frames;
    GifControl control;
    uint32_t extent_w = 0;
    uint32_t extent_h = 0;
    const uint32_t pages_before = data->pages.Count();
    // Frames past the range asked for are not decoded when the rest of the file is whole up
    // to its trailer (composed frames still take the extent of every frame for the canvas);
    // a rest that breaks off is decoded as ever, so that its damage is told.
    uint64_t wanted_end = load != nullptr && load->pageCount >= 0
                              ? uint64_t{load->firstPage} + static_cast<uint64_t>(load->pageCount)
                              : UINT64_MAX;
    bool stop = false;
    while (!stop) {
      if (frames.size() + (data->pages.Count() - pages_before) >=
          std::max<uint64_t>(wanted_end, 1)) {
        const uint64_t rest = in->Tell();
        uint32_t w = extent_w;
        uint32_t h = extent_h;
        if (SkimGifExtent(in, &w, &h)) {
          extent_w = w;
          extent_h = h;
          break;
        }
        wanted_end = UINT64_MAX;
        if (!in->SetPos(rest))
          return kRERR;
      }
      uint8_t kind = 0;
      if (in->Read(&kind, 1, 1) != 1) {
        // A file that ends after a frame without its trailer may have lost the frames that
        // followed: the frames before are kept, with the cut reported (a strict load fails).
        // A frame whose own data were cut has said so already.
        const int kept = static_cast<int>(frames.size() + (data->pages.Count() - pages_before));
        if (kept == 0 || (text != nullptr && !text->IsEmpty()))
          break;
        const ERetcode cut = formats::RefuseWith(
            text, kBADI, "file ends after frame %d without its trailer; what followed it is lost",
            kept);
        if (formats::ReportDamage(load))
          return cut;
        break;
      }
      if (kind == 0x3B) {
        break;
      }
      if (kind == 0x21) {
        if (!ReadExtension(in, &control)) {
          // A file cut inside an extension after a frame has lost what followed: the frames
          // before it are kept, with the damage reported (a strict load fails).
          const int kept = static_cast<int>(frames.size() + (data->pages.Count() - pages_before));
          if (kept == 0)
            break;
          const ERetcode cut =
              formats::RefuseWith(text, kBADI,
                                  "file ends inside an extension after frame %d; what followed "
                                  "it is lost",
                                  kept);
          if (formats::ReportDamage(load))
            return cut;
          break;
        }
        continue;
      }
      if (kind != 0x2C) {
        continue;
      }
      const int number = static_cast<int>(frames.size() + (data->pages.Count() - pages_before)) + 1;
      // The file ending inside a later frame's descriptor or colour table ends the pages
      // there: the frames before it are kept, with the damage reported (a strict load fails).
      const bool earlier_frames = !frames.empty() || data->pages.Count() != pages_before;
      GifDescriptor d;
      if (!ReadGifDescriptor(in, &d)) {
        const ERetcode cut =
            formats::RefuseWith(text, kBADI, "file ends inside the descriptor of frame %d", number);
        if (earlier_frames && !formats::ReportDamage(load))
          break;
        return cut;
      }
      if (d.width == 0 || d.height == 0) {
        if (!frames.empty() && !strict) {
          if (load != nullptr)
            load->damaged = 1;
          break;
        }
        return formats::RefuseWith(text, kBADI, "frame %d is %u x %u pixels", number, d.width,
                                   d.height);
      }
      uint32_t table[256];
      if (d.HasLocalTable()) {
        if (!ReadGifColorTable(in, d.LocalEntries(), table)) {
          const ERetcode cut = formats::RefuseWith(
              text, kBADI, "file ends inside the colour table of frame %d", number);
          if (earlier_frames && !formats::ReportDamage(load))
            break;
          return cut;
        }
      } else {
        std::memcpy(table, global, sizeof(table));
      }
      uint8_t stored = 0;
      const bool have_size = in->Read(&stored, 1, 1) == 1;
      // A code size outside 1 to 8 would index past the decoder's tables: a broken frame.
      const uint32_t code_size = ResolveGifCodeSize(stored, d, header);
      const bool size_ok = have_size && code_size >= 1 && code_size <= 8;

      char caption[64];
      if (composing) {
        std::snprintf(caption, sizeof(caption), "loading page %d", number);
      } else {
        std::snprintf(caption, sizeof(caption), "loading page %d of %d", number, total);
      }
      FrameProgress progress{
          ProgressInfo(static_cast<int32_t>(d.height), data->progressUser, caption, nullptr),
          data->progress};
      const uint32_t interval = data->progress != nullptr ? ProgressInterval(d.width, d.height) : 0;

      if (interval != 0 && !data->progress(&progress.info)) {
        return kUSRA;
      }
      bool ok = false;
      bool cancelled = false;
      uint32_t rows_done = 0;
      uint32_t rows_reached = 0;
      std::unique_ptr<GIFPage> held;
      uint8_t* page_pixels = nullptr;
      EFormat page_format = EFormat::kIndexed8;
      if (composing) {
        held = std::make_unique<GIFPage>();
        if (!FitsDecoderLimit(d.width, d.height, 8) ||
            !held->pixels.Allocate(uint64_t{d.width} * d.height)) {
          return formats::RefuseWith(text, kOMEM, "frame %d exceeds the decoder limit", number);
        }
        std::memcpy(held->table, table, sizeof(table));
        held->descriptor = d;
        held->control = control;
        if (size_ok) {
          GIFLoad decoder(in, d, static_cast<uint8_t*>(held->pixels.get()));
          decoder.SetProgress(FrameProgress::Call, &progress, interval);
          ok = decoder.Run(code_size);
          cancelled = decoder.cancelled();
          rows_done = decoder.rows_done();
          rows_reached = decoder.rows_reached();
        }
      } else {
        const bool rgba = data->outputMode == 1 || control.Transparent();
        page_format = rgba ? EFormat::kRgba32 : EFormat::kIndexed8;
        page_pixels = data->AllocPagePixels(static_cast<int32_t>(d.width),
                                            static_cast<int32_t>(d.height), rgba ? 32 : 8, true);
        if (page_pixels == nullptr) {
          return formats::RefuseWith(text, kOMEM, "frame %d exceeds the decoder limit", number);
        }
        if (size_ok) {
          if (rgba) {
            uint32_t decode_table[256];
            std::memcpy(decode_table, table, sizeof(table));
            if (control.Transparent()) {
              decode_table[control.TransparentIndex()] &= 0x00FFFFFFu;
            }
            GIFFastLoad decoder(in, d, reinterpret_cast<uint32_t*>(page_pixels), decode_table);
            decoder.SetProgress(FrameProgress::Call, &progress, interval);
            ok = decoder.Run(code_size);
            cancelled = decoder.cancelled();
            rows_done = decoder.rows_done();
            rows_reached = decoder.rows_reached();
          } else {
            GIFFastLoadByte decoder(in, d, page_pixels);
            decoder.SetProgress(FrameProgress::Call, &progress, interval);
            ok = decoder.Run(code_size);
            cancelled = decoder.cancelled();
            rows_done = decoder.rows_done();
            rows_reached = decoder.rows_reached();
          }
        }
      }
      if (interval != 0) {
        progress.info.current = kProgressEnd;
        data->progress(&progress.info);
      }
      if (cancelled) {
        if (page_pixels != nullptr)
          data->FreePagePixels(page_pixels);
        return kUSRA;
      }
      if (!ok) {
        const bool usable = !frames.empty() || rows_done > 0;
        if (strict || !usable) {
          if (page_pixels != nullptr)
            data->FreePagePixels(page_pixels);
          if (!have_size)
            return formats::RefuseWith(text, kBADI, "file ends before the code size of frame %d",
                                       number);
          if (!size_ok)
            return formats::RefuseWith(text, kBADI, "frame %d has LZW code size %u, outside 1 to 8",
                                       number, code_size);
          return formats::RefuseWith(text, kBADI, "bad LZW data in frame %d after %u of %u rows",
                                     number, rows_done, d.height);
        }
        if (load != nullptr) {
          load->damaged = 1;
          load->damagePosition = static_cast<int32_t>(rows_done + 1);
          stop = true;
        } else if (!size_ok) {
          stop = true;  // the data of the frame cannot be found past a bad code size
        }
      }
      // Codes that end before the last row leave the rows after them blank (the page is
      // zeroed). A frame larger than kBlankFillPixels keeps only the rows the data reach (at
      // least one), so that a few bytes declaring a huge frame cost no more than the rows they
      // fill wherever the picture goes next.
      // The canvas grows only to the rows a cut frame keeps, first frame or later one: a
      // declared size its data do not fill buys no canvas either.
      if (size_ok && rows_done < d.height) {
        const bool kept = uint64_t{d.width} * d.height > formats::kBlankFillPixels;
        if (ReportGifDataEnd(load, text, d, rows_done, rows_reached, kept, !ok)) {
          if (page_pixels != nullptr)
            data->FreePagePixels(page_pixels);
          return kBADI;
        }
        if (kept)
          d.height = std::max(rows_reached, 1u);
        if (held)
          held->descriptor = d;
      }
      extent_w = std::max(extent_w, d.left + d.width);
      extent_h = std::max(extent_h, d.top + d.height);
      if (composing) {
        frames.push_back(std::move(held));
      } else {
        auto* page = new IDEPage(static_cast<int32_t>(d.width), static_cast<int32_t>(d.height),
                                 page_pixels, page_format == EFormat::kIndexed8 ? table : nullptr,
                                 page_format, 96.0f, 96.0f, true);
        page->delay = control.DelayMs();
        data->AddPage(page, load);
      }
      control = GifControl();
    }
    if (frames.empty() && data->pages.Count() == pages_before) {
      return formats::Refuse(text, "file holds no frame");
    }
    if (!composing) {
      return kRCOK;
    }
    // The canvas is the logical screen, as viewers show it: frames placed outside it are
    // clipped, and screen no frame covers shows the background. A screen whose blank exceeds
    // both the blank-fill size and the frames' extent buys no canvas the data do not fill: it
    // is clipped to that extent. A screen of no size leaves the frames whole.
    if (header.width != 0 && header.height != 0) {
      const uint64_t screen = uint64_t{header.width} * header.height;
      const bool whole_screen =
          screen <= formats::kBlankFillPixels || screen <= uint64_t{extent_w} * extent_h;
      extent_w = whole_screen ? header.width : std::min(extent_w, header.width);
      extent_h = whole_screen ? header.height : std::min(extent_h, header.height);
    }
    return Compose(data, load, frames, extent_w, extent_h, header, global);
  });
}

ERetcode LoadGIFImageThumbnail(const void*, ImageDataExchange*, ImageLoad*) {
  return kUNSF;
}

ERetcode GetGIFFileInfo(const void* path, ImageDataExchange* data, ImageInfo** out) {
  return GuardExport([&]() -> ERetcode {
    auto* info = new GIFInfo();
    *out = info;
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    VStream* in = file.stream;
    GifHeader header;
    const char* why = "file cannot be read";
    if (!ReadGifHeader(in, &header, &why)) {
      return formats::Refuse(data->errorText, why);
    }
    info->width = static_cast<int32_t>(header.width);
    info->height = static_cast<int32_t>(header.height);
    info->fileSize = in->GetSize();
    info->fileTime = static_cast<uint64_t>(in->GetTime());
    info->compression = 2;
    info->SetDescription("Compuserve GIF");
    uint32_t largest = 0;
    bool compose = false;
    int begun = 0;
    const int count =
        ScanGIFFrames(in, &largest, &compose, &info->comment, &info->disposals, &begun);
    // A damaged file has the frames it begins (the loader keeps what a cut one holds and
    // warns), so that a cut later frame is not passed over as if the file had one page.
    info->pageCount = static_cast<uint32_t>(std::max(1, count < 0 ? begun : count));
    info->bitsPerPixel = count < 0 ? (header.flags & 7) + 1 : static_cast<int32_t>(largest);
    return kRCOK;
  });
}

}  // namespace glib
