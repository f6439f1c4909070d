#include "pdf/core/content/WorkBudget.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "imaging/base/system/NumberSetting.h"
#include "pdf/core/runtime/Exception.h"

namespace pdf {
namespace {

// 0 until first needed or set.
std::atomic<uint64_t> g_budget{0};

}  // namespace

uint64_t DefaultPageWorkBudget() {
  if (const uint64_t steps = glib::NumberFromEnvironment("TSL_PDF_PAGE_BUDGET"); steps != 0)
    return steps;
  if (const uint64_t steps = glib::ProductMachineDword(u"PdfPageBudget"); steps != 0)
    return steps;
  return kDefaultPageWorkBudget;
}

uint64_t PageWorkBudget() {
  const uint64_t budget = g_budget.load(std::memory_order_relaxed);
  if (budget != 0)
    return budget;
  uint64_t expected = 0;
  g_budget.compare_exchange_strong(expected, DefaultPageWorkBudget(), std::memory_order_relaxed);
  return g_budget.load(std::memory_order_relaxed);
}

void SetPageWorkBudget(uint64_t steps) {
  g_budget.store(steps, std::memory_order_relaxed);
}

uint64_t PageWorkBudgetFor(uint64_t stored_bytes) {
  const uint64_t budget = PageWorkBudget();
  if (stored_bytes <= kBudgetedContentBytes)
    return budget;
  const uint64_t justified = std::min(budget, std::min(stored_bytes - kBudgetedContentBytes,
                                                       UINT64_MAX / kStepsPerStoredContentByte) *
                                                  kStepsPerStoredContentByte);
  return budget > UINT64_MAX - justified ? UINT64_MAX : budget + justified;
}

void RaiseWorkBudget(uint64_t budget,
                     uint64_t steps,
                     uint64_t pixels_painted,
                     WorkCharge kind,
                     uint64_t last) {
  using ull = unsigned long long;
  char text[240];
  switch (kind) {
    case WorkCharge::kPainting:
      std::snprintf(text, sizeof(text),
                    "work limit reached after painting %llu device pixels and %llu steps of "
                    "other work (a budget of %llu steps)",
                    ull(pixels_painted), ull(steps), ull(budget));
      break;
    case WorkCharge::kDashes:
      std::snprintf(text, sizeof(text),
                    "work limit reached on a stroke of %llu dashes (a step each), after %llu "
                    "other steps of work and %llu device pixels painted (a budget of %llu steps)",
                    ull(last), ull(steps - std::min(steps, last)), ull(pixels_painted),
                    ull(budget));
      break;
    case WorkCharge::kSteps:
      std::snprintf(text, sizeof(text),
                    "work limit reached after %llu steps of operators, forms and glyph procedures "
                    "and %llu device pixels painted (a budget of %llu steps)",
                    ull(steps), ull(pixels_painted), ull(budget));
      break;
  }
  throw TException(kPdfErrWorkBudget, text);
}

}  // namespace pdf
