#include "pdf/core/content/WorkBudget.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "pdf/core/runtime/Exception.h"
#include "platform/registry/Registry.h"

namespace pdf {
namespace {

// 0 until first needed or set.
std::atomic<uint64_t> g_budget{0};

uint64_t FromEnvironment() {
  const char* text = std::getenv("TSL_PDF_PAGE_BUDGET");
  if (text == nullptr || *text < '0' || *text > '9')
    return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long long steps = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != 0)
    return 0;
  return steps;
}

uint64_t FromRegistry() {
  DWORD steps = 0;
  DWORD size = sizeof(steps);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Norvane\\Tessaline\\", u"PdfPageBudget",
                   RRF_RT_REG_DWORD, nullptr, &steps, &size) != ERROR_SUCCESS)
    return 0;
  return steps;
}

}  // namespace

uint64_t DefaultPageWorkBudget() {
  if (const uint64_t steps = FromEnvironment(); steps != 0)
    return steps;
  if (const uint64_t steps = FromRegistry(); steps != 0)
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

void RaiseWorkBudget(uint64_t budget) {
  char text[128];
  std::snprintf(text, sizeof(text), "The page needs more work than its budget of %llu steps allows",
                static_cast<unsigned long long>(budget));
  throw TException(kPdfErrWorkBudget, text);
}

}  // namespace pdf
