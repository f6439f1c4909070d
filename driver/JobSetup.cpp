// The job settings block: built from the device mode, completed at StartDoc.
#include "driver/JobSetup.h"

#include <cstring>

#include "driver/shared/Runtime.h"
#include "platform/registry/Registry.h"
#include "platform/security/Security.h"
#include "platform/win/WideText.h"

namespace {

// Turns a merged device mode into the settings block handed to the engine, in two stages. The
// first zeroes the block, works out the page geometry, copies the chosen format's bytes and the
// job options, and settles the automatic choices. The second runs once a job exists and adds its
// document, printer, id and owner. Context texts are cut inside their arrays before they are read
// as strings, because the records come from outside this code.
constexpr size_t kFormatDepthOffset = 6;   // in the format block
constexpr size_t kCompressionOffset = 10;  // TIFF and PDF
constexpr size_t kSegmentationOffset = 16;
constexpr size_t kFillOrderOffset = 17;

// Cuts every text of a fixed array inside it.
template <size_t N>
void Terminate(WCHAR (&text)[N]) {
  text[N - 1] = 0;
}

void TerminateContext(JobContext* context) {
  Terminate(context->application);
  Terminate(context->description);
  Terminate(context->user);
  Terminate(context->computer);
  Terminate(context->server_user);
}

// Copies at most N - 1 units and zeroes the rest, so a null text gives an all-zero array and a
// shorter text leaves nothing of the old one behind it.
template <size_t N>
void CopyText(WCHAR (&out)[N], const char16_t* text) {
  size_t n = 0;
  if (text)
    for (; n + 1 < N && text[n]; ++n)
      out[n] = text[n];
  std::memset(out + n, 0, (N - n) * sizeof(WCHAR));
}

// Needs `format` and `format_block` filled in first. Only bytes holding kAutomatic are replaced,
// so an explicit choice survives. A TIFF of depth 1 gets compression 3 and one of depth 24 gets 4;
// for PDF the same depths give 3 and 7.
void ResolveAutomatic(JobSettings* s) {
  BYTE* block = s->format_block;
  DWORD depth = FormatOutputDepth(*s);
  if (s->format == kFormatTiff) {
    if (block[kCompressionOffset] == kAutomatic)
      block[kCompressionOffset] = depth == 1 ? 3 : 4;
    if (block[kSegmentationOffset] == kAutomatic)
      block[kSegmentationOffset] = 0;
    if (block[kFillOrderOffset] == kAutomatic)
      block[kFillOrderOffset] = 1;
  } else if (s->format == kFormatPdf) {
    if (block[kCompressionOffset] == kAutomatic)
      block[kCompressionOffset] = depth == 1 ? 3 : 7;
  }
}

}  // namespace

DWORD FormatOutputDepth(const JobSettings& settings) {
  DWORD depth;
  // Offset 6 is not a multiple of four, so the word is copied out instead of being read through a
  // DWORD pointer.
  std::memcpy(&depth, settings.format_block + kFormatDepthOffset, 4);
  return depth;
}

DWORD FormatFlags(const JobSettings& settings) {
  DWORD flags;
  std::memcpy(&flags, settings.format_block, 4);
  return flags;
}

BYTE RenderingDepth(const JobSettings& settings) {
  // A 1-bit output format therefore still renders on a 24-bit surface; only depth 32 keeps its
  // own.
  return FormatOutputDepth(settings) == 32 ? 32 : 24;
}

void BuildJobSettings(DevModeHolder& devmode, JobSetup* setup) {
  JobSettings* s = &setup->settings;
  // Whatever is not set below stays zero, such as the watermark part for a mode other than 1 or 2.
  std::memset(setup, 0, sizeof(*setup));
  // The private part may sit at any offset of the block: work on an aligned copy.
  PrivateDevMode part;
  bool has_part = devmode.private_part() != nullptr;
  if (has_part)
    std::memcpy(&part, devmode.private_part(), sizeof(part));
  else {
    std::memset(&part, 0, sizeof(part));
    SetPrivateDefaults(&part);
  }

  // Page geometry.
  PaperLength width, height;
  if (devmode.ResolvePaper()) {
    width = devmode.x_length();
    height = devmode.y_length();
  } else {
    // The length is set first and the resolution after it, since pixels, tenths of a millimetre
    // and dpi are all read back from these two objects below.
    width.Set(PaperLength::kTenthMm, part.job_paper_width);
    width.SetDpi(PaperLength::kTenthMm, devmode.x_resolution());
    height.Set(PaperLength::kTenthMm, part.job_paper_height);
    height.SetDpi(PaperLength::kTenthMm, devmode.y_resolution());
  }
  // A landscape swap exchanges whole PaperLength objects, so each length keeps the resolution it
  // was set with: at 300 by 600 dpi, `dpi_x` becomes 600.
  SHORT orientation = 0;
  if ((devmode.fields() & DM_ORIENTATION) != 0 &&
      devmode.Read(offsetof(DEVMODEW, dmOrientation), &orientation) &&
      orientation == DMORIENT_LANDSCAPE)
    std::swap(width, height);
  setup->page.width = static_cast<DWORD>(width.Get(PaperLength::kPixels));
  setup->page.height = static_cast<DWORD>(height.Get(PaperLength::kPixels));
  setup->paper_width = width.Get(PaperLength::kTenthMm);
  setup->paper_height = height.Get(PaperLength::kTenthMm);
  // The engine writes page formats that hold the paper's exact size; the pixels are rounded.
  setup->page.paper_width = static_cast<DWORD>(setup->paper_width);
  setup->page.paper_height = static_cast<DWORD>(setup->paper_height);
  setup->dpi_x = static_cast<LONG>(width.dpi);
  setup->dpi_y = static_cast<LONG>(height.dpi);

  SHORT copies = 1;
  s->copies = 1;
  if ((devmode.fields() & DM_COPIES) != 0 && devmode.Read(offsetof(DEVMODEW, dmCopies), &copies))
    s->copies = static_cast<WORD>(copies);

  s->format = part.image.format;
  // The block gives the place of this format's bytes inside `part.image`; a format with length 0
  // leaves `format_block` zeroed.
  FormatBlock block = FormatBlockOf(part.image.format);
  if (block.length)
    std::memcpy(s->format_block, reinterpret_cast<const BYTE*>(&part.image) + block.offset,
                block.length);
  s->adjust = part.adjust;
  s->watermark_mode = part.watermark.mode;
  if (part.watermark.mode == 1)
    std::memcpy(s->watermark_part, &part.watermark.text, sizeof(part.watermark.text));
  else if (part.watermark.mode == 2)
    std::memcpy(s->watermark_part, &part.watermark.picture, sizeof(part.watermark.picture));
  s->output = part.output;
  s->post_print = part.post_print;
  s->options = part.options;
  ResolveAutomatic(s);
  s->color_mode = (FormatFlags(*s) & kFormatCmyk) ? 2 : 0;
  s->x_resolution = width.dpi;
  s->y_resolution = height.dpi;
  s->job_context = part.job_context;
  TerminateContext(&s->job_context);
  // An empty name would fail the comparison in CompleteJobSettings and make a local job look like
  // one from another computer.
  if (!s->job_context.computer[0])
    CopyText(s->job_context.computer, GetProcessIdentity().computer);
}

bool AcceptStoredJobContext(DWORD type, const BYTE* data, size_t size, JobContext* context) {
  if (type != REG_BINARY || !data || size < sizeof(JobContext))
    return false;
  std::memcpy(context, data, sizeof(JobContext));
  TerminateContext(context);
  return true;
}

bool SameAccount(const char16_t* a, const char16_t* b) {
  if (!a || !b || !*a || !*b)
    return false;
  if (win::EqualsIgnoreCase(a, b))
    return true;
  // The longest SID has 15 sub-authorities and takes 8 + 15 * 4 = 68 bytes.
  BYTE sid_a[68], sid_b[68];
  DWORD size_a = sizeof(sid_a), size_b = sizeof(sid_b);
  char16_t domain[260];
  DWORD domain_size = 260;
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, a, sid_a, &size_a, domain, &domain_size, &use))
    return false;
  // The first lookup stored the length of its domain name here, so the capacity has to be restored
  // before the second.
  domain_size = 260;
  if (!LookupAccountNameW(nullptr, b, sid_b, &size_b, domain, &domain_size, &use))
    return false;
  return EqualSid(sid_a, sid_b) != FALSE;
}

void CompleteJobSettings(const JobFacts& job, JobSettings* settings) {
  CopyText(settings->document, job.document);
  settings->job_id = job.job_id;
  CopyText(settings->printer, job.printer);
  JobContext& context = settings->job_context;
  // The context may have been replaced since BuildJobSettings, and the comparisons below read its
  // texts as strings.
  TerminateContext(&context);
  // The stored context comes from the application side: it may not choose whose engine
  // converts the job. That is the job's owner.
  if (job.owner && *job.owner && !SameAccount(context.server_user, job.owner))
    CopyText(context.server_user, job.owner);
  const char16_t* here = GetProcessIdentity().computer;
  if (!win::EqualsIgnoreCase(context.computer, here)) {
    settings->output.flags &= ~kOutputPrompt;
    if (settings->post_print.mode == 1 || settings->post_print.mode == 2)
      settings->post_print.mode = 0;
  }
}
