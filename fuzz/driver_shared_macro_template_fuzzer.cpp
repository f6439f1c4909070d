// Arbitrary templates (UTF-16, up to one 260-unit field) through the expander with a fixed
// macro table and through AddPageNumberMacro: results stay terminated within the field.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "driver/shared/macros/MacroEvaluator.h"
#include "fuzz/scratch_folder.h"
#include "platform/win/NativePath.h"

namespace {

constexpr char kScript[] =
    "var Macros = { DocName: function(n) { return 'doc' + n; },"
    " Page: function(n) { return String(n); }, PageNo: function(n) { return 'p'; },"
    " __hidden: function(n) { return 'h'; }, Long: function(n) {"
    " var s = ''; for (var i = 0; i < 300; i++) s += 'x'; return s; } };";

macros::MacroEvaluator* Evaluator(macros::MacroContext* context) {
  static std::unique_ptr<macros::MacroEvaluator> evaluator = [context] {
    const std::string path = tsl::fuzz::ScratchFile("macros.js");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr ||
        std::fwrite(kScript, 1, sizeof(kScript) - 1, file) != sizeof(kScript) - 1 ||
        std::fclose(file) != 0)
      std::abort();
    macros::MacroContext::Init(context, nullptr);
    const std::u16string wide = win::WidePath(path);
    wide.copy(context->script_path, wide.size());
    context->script_path[wide.size()] = 0;
    auto made = macros::MacroEvaluator::Create(context);
    std::remove(path.c_str());
    if (!made)
      std::abort();
    return made;
  }();
  return evaluator.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static macros::MacroContext context;
  macros::MacroEvaluator* evaluator = Evaluator(&context);
  char16_t field[MAX_PATH] = {};
  const size_t units = std::min<size_t>(size / 2, MAX_PATH - 1);
  std::memcpy(field, data, units * 2);
  char16_t out[MAX_PATH];
  std::memset(out, 0xAB, sizeof(out));
  evaluator->ExpandFor(&context, out, MAX_PATH, field);
  if (std::char_traits<char16_t>::find(out, MAX_PATH, 0) == nullptr)
    __builtin_trap();
  macros::AddPageNumberMacro(field);
  if (std::char_traits<char16_t>::find(field, MAX_PATH, 0) == nullptr)
    __builtin_trap();
  return 0;
}
