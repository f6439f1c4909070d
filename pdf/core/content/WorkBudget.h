// The work one page may ask for, in steps: every content operator run counts one step, every
// form entered and every Type 3 glyph procedure run kContentEntryWork, every path painted
// kPathPaintWork, and painting one step per kPixelsPerStep device pixels it covers. A page past
// its budget stops with kPdfErrWorkBudget, so a small file of deeply nested forms cannot keep a
// renderer busy for hours, at any resolution.
#pragma once

#include <cstdint>

namespace pdf {

// Real pages use far fewer steps: a dense page of text or a detailed drawing takes some
// hundred thousand, and covering a page at 300 dpi some thirty thousand. The default stands for
// a few seconds of drawing.
inline constexpr uint64_t kDefaultPageWorkBudget = 10'000'000;
// The steps of entering a form or a glyph procedure: the state and the clip are saved and
// restored around it.
inline constexpr uint64_t kContentEntryWork = 100;
// A path painted costs this many steps besides its pixels: pen, brush, path and drawing
// surface are set up for it however little it covers, far more work than reading an operator,
// so a page of millions of tiny fills ends within seconds.
inline constexpr uint64_t kPathPaintWork = 32;
// An instruction that cannot be read costs kSyntaxErrorWork steps besides kSyntaxByteWork for
// every byte the reading passed over: the error unwinds every object half read (a level of
// nesting for each opener passed), far more work than reading an operator, so that a content
// of millions of syntax errors ends within seconds.
inline constexpr uint64_t kSyntaxErrorWork = 64;
inline constexpr uint64_t kSyntaxByteWork = 32;
// A sub-path started (m, re) costs this many steps besides its operator: the path holds each
// until it is painted, so the budget bounds the path's memory as well as the time to build it.
inline constexpr uint64_t kSubPathWork = 8;
// Each sub-path of a path painted or clipped to after its first costs this many steps: the
// device outlines and closes each one, and a path of hundreds of thousands costs seconds to
// stroke.
inline constexpr uint64_t kPaintedSubPathWork = 64;
// A clip set costs this many steps besides its pixels: the device's clip region is rebuilt.
inline constexpr uint64_t kClipWork = 48;
// Each byte of a string shown costs this many steps: a byte may select a glyph, which is looked
// up, placed and drawn.
inline constexpr uint64_t kShownByteWork = 8;
// An operator that fails costs this many steps besides its own: the failure is counted and
// the state put back.
inline constexpr uint64_t kOperatorErrorWork = 1;
// The bytes of content a page's budget pays for: reading a content costs at least a step for
// every few bytes, so a page's content streams decode to at most this many bytes per step of
// the budget, and a content that would decode to more fails the page before it is decoded in
// full (a few kilobytes of Flate decode to hundreds of megabytes). A small budget still
// reads kMinContentBytes.
inline constexpr uint64_t kContentBytesPerStep = 16;
inline constexpr uint64_t kMinContentBytes = uint64_t{16} << 20;
// A page's content justifies work of its own: a page of hundreds of thousands of small fills
// (a diagram drawn point by point) is heavy because its file is, not because a few bytes
// multiply. The budget pays for content of kBudgetedContentBytes as stored in the file; each
// stored byte beyond adds kStepsPerStoredContentByte steps, up to the budget again, so that a
// file of millions of fills still ends within seconds. Stored bytes, not decoded ones: a few
// kilobytes of Flate that decode to megabytes justify nothing.
inline constexpr uint64_t kBudgetedContentBytes = uint64_t{64} << 10;
inline constexpr uint64_t kStepsPerStoredContentByte = 16;
// Painting costs by the pixels it touches: a fill of a whole page is as much work as many
// operators, and the more so the higher the resolution.
inline constexpr uint64_t kPixelsPerStep = 64;

// The exception code of a page past its budget (beyond the message table's rows).
inline constexpr int kPdfErrWorkBudget = 1001;

// The budget the process starts with: the environment variable "TSL_PDF_PAGE_BUDGET", else
// the DWORD value "PdfPageBudget" under the machine's "Software\Norvane\Tessaline\" key,
// else kDefaultPageWorkBudget. Zero or unreadable values are ignored.
uint64_t DefaultPageWorkBudget();
// The budget of every page drawn from now on in this process.
uint64_t PageWorkBudget();
// Sets it for the process; 0 returns to the default.
void SetPageWorkBudget(uint64_t steps);
// The budget of a page whose content streams take `stored_bytes` in the file: PageWorkBudget()
// and the steps its content beyond kBudgetedContentBytes justifies, at most as many again.
uint64_t PageWorkBudgetFor(uint64_t stored_bytes);

// The kind of charge that took a page past its budget, for the message that says so.
enum class WorkCharge {
  kSteps,     // operators run, forms entered, glyph procedures run
  kPainting,  // device pixels covered
  kDashes,    // the dashes of one stroke
};

// Raises kPdfErrWorkBudget, saying what was charged: `steps` of work besides painting, the
// device pixels painted, and the last charge (`last` of kind `kind`) that went past `budget`.
[[noreturn]] void RaiseWorkBudget(uint64_t budget,
                                  uint64_t steps,
                                  uint64_t pixels_painted,
                                  WorkCharge kind,
                                  uint64_t last);

}  // namespace pdf
