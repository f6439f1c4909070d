// The byte layouts that the driver stores and exchanges: the public device mode, the private
// device mode behind it, the job context, the job settings block and page record sent to the
// engine, and the stored paper form. All little-endian and byte-packed; texts are zero-
// terminated UTF-16 inside fixed arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/win/Types.h"

#pragma pack(push, 1)

// The public device mode (220 bytes in its current version; older ones are shorter, and
// dmSize tells which fields exist).
struct DEVMODEW {
  WCHAR dmDeviceName[32];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  SHORT dmOrientation;  // the printer alternative of the position union
  SHORT dmPaperSize;
  SHORT dmPaperLength;
  SHORT dmPaperWidth;
  SHORT dmScale;
  SHORT dmCopies;
  SHORT dmDefaultSource;
  SHORT dmPrintQuality;
  SHORT dmColor;
  SHORT dmDuplex;
  SHORT dmYResolution;
  SHORT dmTTOption;
  SHORT dmCollate;
  WCHAR dmFormName[32];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmNup;  // shares its place with dmDisplayFlags
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
static_assert(sizeof(DEVMODEW) == 220);
static_assert(offsetof(DEVMODEW, dmSize) == 68 && offsetof(DEVMODEW, dmFields) == 72);
static_assert(offsetof(DEVMODEW, dmOrientation) == 76 && offsetof(DEVMODEW, dmColor) == 92);
static_assert(offsetof(DEVMODEW, dmFormName) == 102 && offsetof(DEVMODEW, dmLogPixels) == 166);
static_assert(offsetof(DEVMODEW, dmNup) == 180 && offsetof(DEVMODEW, dmICMMethod) == 188);
static_assert(offsetof(DEVMODEW, dmMediaType) == 196 && offsetof(DEVMODEW, dmDitherType) == 200);

inline constexpr DWORD DM_ORIENTATION = 0x00000001;
inline constexpr DWORD DM_PAPERSIZE = 0x00000002;
inline constexpr DWORD DM_PAPERLENGTH = 0x00000004;
inline constexpr DWORD DM_PAPERWIDTH = 0x00000008;
inline constexpr DWORD DM_SCALE = 0x00000010;
inline constexpr DWORD DM_NUP = 0x00000040;
inline constexpr DWORD DM_COPIES = 0x00000100;
inline constexpr DWORD DM_DEFAULTSOURCE = 0x00000200;
inline constexpr DWORD DM_PRINTQUALITY = 0x00000400;
inline constexpr DWORD DM_COLOR = 0x00000800;
inline constexpr DWORD DM_DUPLEX = 0x00001000;
inline constexpr DWORD DM_YRESOLUTION = 0x00002000;
inline constexpr DWORD DM_TTOPTION = 0x00004000;
inline constexpr DWORD DM_COLLATE = 0x00008000;
inline constexpr DWORD DM_FORMNAME = 0x00010000;
inline constexpr DWORD DM_ICMMETHOD = 0x00800000;
inline constexpr DWORD DM_MEDIATYPE = 0x02000000;
inline constexpr DWORD DM_DITHERTYPE = 0x04000000;
inline constexpr SHORT DMORIENT_PORTRAIT = 1;
inline constexpr SHORT DMORIENT_LANDSCAPE = 2;
inline constexpr DWORD DMICMMETHOD_SYSTEM = 2;

// Who prints a job: the application side's program, account, computer and session, and the
// account as the print server names it. Sent through the port monitor with 4 zero bytes more.
struct JobContext {
  WCHAR application[260];
  WCHAR description[260];
  WCHAR user[257];
  WCHAR computer[18];
  DWORD session_id;
  WCHAR server_user[257];
};
static_assert(sizeof(JobContext) == 2108);
static_assert(offsetof(JobContext, description) == 520 && offsetof(JobContext, user) == 1040);
static_assert(offsetof(JobContext, computer) == 1554 && offsetof(JobContext, session_id) == 1590);
static_assert(offsetof(JobContext, server_user) == 1594);
inline constexpr size_t kStoredJobContextSize = 2112;

// The three fields every format block begins with.
struct FormatHeader {
  DWORD flags;  // bit 0 grey, bit 1 dither, bit 2 colour mode
  BYTE composition;
  BYTE reserved;
  DWORD bpp;
};
static_assert(sizeof(FormatHeader) == 10);
inline constexpr DWORD kFormatGrey = 0x1;
inline constexpr DWORD kFormatDither = 0x2;
inline constexpr DWORD kFormatCmyk = 0x4;

struct GifSettings {
  FormatHeader header;
  DWORD reserved_word;
  DWORD frame_delay;
};
struct JpegSettings {
  FormatHeader header;
  DWORD quality;
  DWORD options;  // bit 0 progressive
};
struct TiffSettings {
  FormatHeader header;
  BYTE compression;
  BYTE reserved;
  DWORD quality;
  BYTE segmentation;
  BYTE fill_order;
};
struct PngSettings {
  FormatHeader header;
  DWORD compression;
};
struct PdfSettings {
  FormatHeader header;
  BYTE compression;
  BYTE reserved;
  BYTE data_format;
  BYTE standard;
  WCHAR password[64];
};
static_assert(sizeof(GifSettings) == 18 && sizeof(JpegSettings) == 18);
static_assert(sizeof(TiffSettings) == 18 && sizeof(PngSettings) == 14);
static_assert(sizeof(PdfSettings) == 142);

inline constexpr BYTE kFormatBmp = 0;
inline constexpr BYTE kFormatGif = 1;
inline constexpr BYTE kFormatJpeg = 2;
inline constexpr BYTE kFormatTiff = 3;
inline constexpr BYTE kFormatPcx = 4;
inline constexpr BYTE kFormatDcx = 5;
inline constexpr BYTE kFormatPng = 6;
inline constexpr BYTE kFormatPdf = 7;
inline constexpr BYTE kAutomatic = 0xFF;

struct ImageSettings {
  BYTE format;
  BYTE reserved;
  FormatHeader bmp;
  GifSettings gif;
  JpegSettings jpeg;
  TiffSettings tiff;
  FormatHeader pcx;
  FormatHeader dcx;
  PngSettings png;
  PdfSettings pdf;
  BYTE reserved_end[2];
};
static_assert(sizeof(ImageSettings) == 244);

// The common header of format `format`'s settings (const or not as `image` is); null for a
// format the settings do not hold.
template <typename Image>
auto FormatHeaderOf(Image& image, int format) -> decltype(&image.bmp) {
  switch (format) {
    case kFormatBmp:
      return &image.bmp;
    case kFormatGif:
      return &image.gif.header;
    case kFormatJpeg:
      return &image.jpeg.header;
    case kFormatTiff:
      return &image.tiff.header;
    case kFormatPcx:
      return &image.pcx;
    case kFormatDcx:
      return &image.dcx;
    case kFormatPng:
      return &image.png.header;
    case kFormatPdf:
      return &image.pdf.header;
    default:
      return nullptr;
  }
}

struct AdjustSettings {
  WORD reserved;
  DWORD crop_mode;
  DWORD crop_color;
  DWORD crop_tolerance;
  DWORD zoom;  // bit 0 enable, bits 1-7 mode
  INT zoom_width;
  INT zoom_height;
  DWORD zoom_bkcolor;
};
static_assert(sizeof(AdjustSettings) == 30);

struct WatermarkText {
  BYTE layout;
  BYTE reserved;
  DWORD stretch;
  INT pos_x;
  INT pos_y;
  INT angle;
  INT margin_x;
  INT margin_y;
  WCHAR text[128];
  WCHAR face[32];
  WORD size;
  BYTE style;  // bit 0 bold, 1 italic, 2 underlined, 3 framed
  BYTE reserved2;
  DWORD color;
  DWORD transparency;
  DWORD bk_color;
  DWORD bk_transparency;
};
struct WatermarkPicture {
  BYTE layout;
  BYTE reserved;
  DWORD stretch;
  INT pos_x;
  INT pos_y;
  INT angle;
  INT margin_x;
  INT margin_y;
  WCHAR filename[260];
};
struct WatermarkSettings {
  BYTE mode;  // 0 none, 1 text, 2 picture
  BYTE reserved;
  WatermarkText text;
  WatermarkPicture picture;
};
static_assert(sizeof(WatermarkText) == 366 && sizeof(WatermarkPicture) == 546);
static_assert(sizeof(WatermarkSettings) == 914);

struct OutputSettings {
  WORD reserved;
  DWORD flags;  // bit 0 prompt, bit 1 overwrite
  WCHAR path[260];
};
static_assert(sizeof(OutputSettings) == 526);
inline constexpr DWORD kOutputPrompt = 0x1;
inline constexpr DWORD kOutputOverwrite = 0x2;

struct PostPrintSettings {
  WORD reserved;
  DWORD mode;
  WCHAR app_path[260];
  WCHAR app_params[260];
};
static_assert(sizeof(PostPrintSettings) == 1046);

struct OptionsSettings {
  DWORD flags;  // bit 0 progress, bit 1 messages, bit 2 log
  WCHAR temp_path[260];
};
static_assert(sizeof(OptionsSettings) == 524);

struct ResolutionRecord {
  BYTE valid;
  SHORT x;
  SHORT y;
};
static_assert(sizeof(ResolutionRecord) == 5);

// The private device mode behind the public one.
struct PrivateDevMode {
  char tag[4];  // "LSTP"
  WORD version;
  WORD revision;
  ImageSettings image;
  AdjustSettings adjust;
  WatermarkSettings watermark;
  OutputSettings output;
  PostPrintSettings post_print;
  OptionsSettings options;
  ResolutionRecord resolution;
  JobContext job_context;
  SHORT job_paper_width;
  SHORT job_paper_height;
  FILETIME job_time;
  BYTE reserved[3];
};
static_assert(sizeof(PrivateDevMode) == 5420);
static_assert(offsetof(PrivateDevMode, image) == 8);
static_assert(offsetof(PrivateDevMode, image.gif.frame_delay) == 34);
static_assert(offsetof(PrivateDevMode, image.jpeg.quality) == 48);
static_assert(offsetof(PrivateDevMode, image.tiff.compression) == 66);
static_assert(offsetof(PrivateDevMode, image.tiff.fill_order) == 73);
static_assert(offsetof(PrivateDevMode, image.png.compression) == 104);
static_assert(offsetof(PrivateDevMode, image.pdf) == 108);
static_assert(offsetof(PrivateDevMode, image.pdf.password) == 122);
static_assert(offsetof(PrivateDevMode, adjust) == 252);
static_assert(offsetof(PrivateDevMode, adjust.zoom) == 266);
static_assert(offsetof(PrivateDevMode, watermark) == 282);
static_assert(offsetof(PrivateDevMode, watermark.text.text) == 310);
static_assert(offsetof(PrivateDevMode, watermark.text.face) == 566);
static_assert(offsetof(PrivateDevMode, watermark.text.size) == 630);
static_assert(offsetof(PrivateDevMode, watermark.text.bk_transparency) == 646);
static_assert(offsetof(PrivateDevMode, watermark.picture) == 650);
static_assert(offsetof(PrivateDevMode, watermark.picture.filename) == 676);
static_assert(offsetof(PrivateDevMode, output) == 1196);
static_assert(offsetof(PrivateDevMode, output.path) == 1202);
static_assert(offsetof(PrivateDevMode, post_print) == 1722);
static_assert(offsetof(PrivateDevMode, post_print.app_params) == 2248);
static_assert(offsetof(PrivateDevMode, options) == 2768);
static_assert(offsetof(PrivateDevMode, resolution) == 3292);
static_assert(offsetof(PrivateDevMode, job_context) == 3297);
static_assert(offsetof(PrivateDevMode, job_paper_width) == 5405);
static_assert(offsetof(PrivateDevMode, job_time) == 5409);
static_assert(offsetof(PrivateDevMode, reserved) == 5417);

inline constexpr WORD kPrivateDevModeSize = 5420;
inline constexpr WORD kPrivateVersion = 2;
inline constexpr WORD kPrivateRevision = 2;
// The settings part that comparisons and settings copies cover, and the job part.
inline constexpr size_t kSettingsPartOffset = 8;
inline constexpr size_t kSettingsPartSize = 3289;
inline constexpr size_t kJobPartOffset = 3297;
inline constexpr size_t kJobPartSize = 2120;
static_assert(kSettingsPartOffset + kSettingsPartSize == kJobPartOffset);

// The block sent with each job to the engine.
struct JobSettings {
  BYTE format;
  BYTE reserved;
  BYTE format_block[142];
  BYTE creation_mask[2];  // the submitter's file-creation mask: JobCreationMask
  AdjustSettings adjust;
  BYTE watermark_mode;
  BYTE reserved3;
  BYTE watermark_part[546];
  OutputSettings output;
  PostPrintSettings post_print;
  OptionsSettings options;
  JobContext job_context;
  WCHAR document[260];
  DWORD job_id;
  DWORD copies;
  DWORD engine_depth;
  DWORD color_mode;
  DWORD x_resolution;
  DWORD y_resolution;
  WCHAR printer[260];
};
static_assert(sizeof(JobSettings) == 5992);
static_assert(offsetof(JobSettings, format_block) == 0x0002);
static_assert(offsetof(JobSettings, adjust) == 0x0092);
static_assert(offsetof(JobSettings, watermark_mode) == 0x00B0);
static_assert(offsetof(JobSettings, watermark_part) == 0x00B2);
static_assert(offsetof(JobSettings, output) == 0x02D4);
static_assert(offsetof(JobSettings, output.path) == 0x02DA);
static_assert(offsetof(JobSettings, post_print) == 0x04E2);
static_assert(offsetof(JobSettings, post_print.app_params) == 0x06F0);
static_assert(offsetof(JobSettings, options) == 0x08F8);
static_assert(offsetof(JobSettings, job_context) == 0x0B04);
static_assert(offsetof(JobSettings, job_context.computer) == 0x1116);
static_assert(offsetof(JobSettings, document) == 0x1340);
static_assert(offsetof(JobSettings, job_id) == 0x1548);
static_assert(offsetof(JobSettings, engine_depth) == 0x1550);
static_assert(offsetof(JobSettings, x_resolution) == 0x1558);
static_assert(offsetof(JobSettings, printer) == 0x1560);

// One page and its bands. The paper's size rides in words that engines of old read as
// reserved: 0 there means that only the pixels are known.
struct PageRecord {
  DWORD width;
  DWORD height;
  DWORD paper_width;   // 1/10 mm, turned with the page like width
  DWORD paper_height;  // 1/10 mm
  DWORD stride;
  DWORD band_bytes;
  DWORD band_count;
};
static_assert(sizeof(PageRecord) == 28);
static_assert(offsetof(PageRecord, paper_width) == 8 && offsetof(PageRecord, stride) == 16);

// A user paper form as stored in the registry.
struct StoredForm {
  uint64_t pointer;  // always written as 0, ignored when read
  WORD id;
  BYTE unit;
  BYTE padding;
  INT width;
  INT height;
  BYTE padding2[4];
  WCHAR name[32];
};
static_assert(sizeof(StoredForm) == 88);
static_assert(offsetof(StoredForm, id) == 8 && offsetof(StoredForm, width) == 12);
static_assert(offsetof(StoredForm, height) == 16 && offsetof(StoredForm, name) == 24);

#pragma pack(pop)

// The file-creation mask of the process that submitted the job, which the driver learns from
// the spooler: bit 15 of the little-endian word `creation_mask` says that bits 0..8 hold it. Zero
// there (a job from a host that does not know it, or an engine of old) means unknown.
inline constexpr uint16_t kCreationMaskKnown = 0x8000;
inline void SetJobCreationMask(JobSettings* settings, std::optional<uint32_t> mask) {
  const uint16_t word = mask ? static_cast<uint16_t>(kCreationMaskKnown | (*mask & 0777)) : 0;
  settings->creation_mask[0] = static_cast<BYTE>(word & 0xFF);
  settings->creation_mask[1] = static_cast<BYTE>(word >> 8);
}
inline std::optional<uint32_t> JobCreationMask(const JobSettings& settings) {
  const uint16_t word =
      static_cast<uint16_t>(settings.creation_mask[0] | (settings.creation_mask[1] << 8));
  if (!(word & kCreationMaskKnown))
    return std::nullopt;
  return word & 0777u;
}

// The format block of a format id: its offset in ImageSettings and its length (0 for unknown
// ids).
struct FormatBlock {
  size_t offset;
  size_t length;
};
FormatBlock FormatBlockOf(BYTE format);
