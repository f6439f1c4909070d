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
