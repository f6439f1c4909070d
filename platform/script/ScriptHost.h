// A script host for small ES5 macro files: one interpreter heap on a thread of its own, one
// evaluation at a time. The script's global object "Macros" holds the macro functions; the host
// lists them in insertion order and calls one with a number, converting the result to text.
// Callers expose read-only values to the script as the properties of one global object whose
// getters call back into the caller on the script thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace script {

// A value handed to the script: text, number, boolean or a date in milliseconds since 1970.
struct DateValue {
  double milliseconds = 0;
};
using Value = std::variant<std::u16string, double, bool, DateValue>;

// One read-only property of an exposed object; `read` runs on the script thread.
struct Property {
  std::string name;
  std::function<Value()> read;
};

struct ExposedObject {
  std::string name;
  std::vector<Property> properties;
};

// What the host reports when the script cannot be parsed or run at load time. Line and
// position are 0 when the interpreter gives none; texts are empty when unknown.
struct ScriptError {
  std::u16string description;
  int line = 0;
  int position = 0;
  std::u16string source;
};

struct HostOptions {
  std::u16string source;  // the script text
  std::vector<ExposedObject> objects;
  std::function<void(const ScriptError&)> on_error;  // called on the script thread
};

class ScriptHost {
 public:
  // Loads the script on a new thread and lists the "Macros" functions. Null when the script
  // does not parse or throws while it runs at load (on_error is told) or the thread cannot run.
  static std::unique_ptr<ScriptHost> Start(HostOptions options);
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  // False when the script has no "Macros" object.
  bool has_macros() const { return has_macros_; }
  // The names of the macro functions in insertion order; names beginning with "__" are given
  // as empty texts so that they never match.
  const std::vector<std::u16string>& macro_names() const { return names_; }
  // Calls macro function `index` with `number`; the result converted to text, or nothing when
  // the call failed. Callers on any thread are served one at a time.
  std::optional<std::u16string> Call(size_t index, int32_t number);

 private:
  struct State;
  ScriptHost();
  std::unique_ptr<State> state_;
  bool has_macros_ = false;
  std::vector<std::u16string> names_;
};

}  // namespace script
