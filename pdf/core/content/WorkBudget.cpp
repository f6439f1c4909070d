#include "pdf/core/content/WorkBudget.h"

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

void RaiseWorkBudget(uint64_t budget, uint64_t pixels_painted) {
  char text[160];
  std::snprintf(text, sizeof(text),
                "work limit reached after painting %llu device pixels (a budget of %llu steps)",
                static_cast<unsigned long long>(pixels_painted),
                static_cast<unsigned long long>(budget));
  throw TException(kPdfErrWorkBudget, text);
}

}  // namespace pdf
