// File-name macros: &[Name] and &[Name(number)] in output templates, watermark texts,
// temporary folders and program parameters, replaced from the built-in values and the
// functions of the user's macro script. Shared by the engine (one evaluator per process) and
// the settings sheet (one evaluator per open sheet, for its previews).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/shared/Records.h"
#include "platform/shell/Path.h"
#include "platform/win/Time.h"

namespace script {
class ScriptHost;
}

namespace macros {

inline constexpr size_t kMacroSettingsBytes = 5456;

// The values a job exposes to macros.
struct MacroContext {
  JobSettings settings{};  // the first 5456 bytes of the job's block; the rest stays zero
  DWORD page_number = 1;
  DWORD file_number = 1;
  SYSTEMTIME print_time{};
  DWORD flags = 1;  // bit 0: a real print job
  char16_t script_path[MAX_PATH] = {};

  // A context for `settings` (or all zero) stamped with the local time and the script path.
  static void Init(MacroContext* context, const JobSettings* settings);
};

struct MacroEntry {
  std::u16string name;  // empty for hidden script functions
  int32_t argument = 0;
  std::u16string value;
  int32_t member = -1;  // the script function's index; -1 for built-in entries
  bool valid = false;
};

class MacroEvaluator {
 public:
  ~MacroEvaluator();
  // Writes the expansion, always terminated, at most capacity - 1 characters; false only
  // without an out buffer.
  bool Expand(char16_t* out, size_t capacity, const char16_t* text);
  bool SetContext(MacroContext* context);
  // Makes `context` current and expands under one lock, so that concurrent jobs each see their
  // own values.
  bool ExpandFor(MacroContext* context, char16_t* out, size_t capacity, const char16_t* text);
  std::u16string ExpandFor(MacroContext* context,
                           const std::u16string& text,
                           size_t capacity = MAX_PATH);
  // A job that ends hands its context back; the default one becomes current when it was.
  void ReleaseContext(MacroContext* context);
  std::vector<MacroEntry> table() const;

  static std::unique_ptr<MacroEvaluator> Create(MacroContext* context);

 private:
  MacroEvaluator() = default;
  bool ExpandLocked(char16_t* out, size_t capacity, const char16_t* text);
  const std::u16string* Lookup(const std::u16string& name, int32_t number);

  mutable std::recursive_mutex mutex_;
  std::vector<MacroEntry> table_;
  std::unique_ptr<script::ScriptHost> host_;
  MacroContext* context_ = nullptr;
  std::unique_ptr<MacroContext> default_context_;
};

// Inserts "-&[PageNo]" before the template's last "." (at its end without one) unless a macro
// already names PageNo or a beginning of it (an empty name too). When the result would pass 259
// characters, the part before the "." is cut first (before any macro the cut would split). False
// without change when nothing needs adding or even a cut cannot make room.
bool AddPageNumberMacro(char16_t* text);

// Reads a fixed-size text field that may lack its terminator.
std::u16string FieldText(const char16_t* field, size_t capacity);

}  // namespace macros
