// The calculator's objects and dictionaries. Arrays and procedures are never changed once
// read, so copies share their items.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pdf::LibPSCalc {

enum Kind : int {
  kInteger = 0,
  kReal = 1,
  kBoolean = 2,
  kString = 3,
  kArray = 4,
  kProcedure = 5,
  kLiteralName = 6,
  kExecutableName = 12,  // also the kind and entry type of an operator in a dictionary
};

struct PSObj {
  static PSObj Integer(int32_t v) {
    PSObj o(kInteger);
    o.value.integer = v;
    return o;
  }
  static PSObj Real(double v) {
    PSObj o(kReal);
    o.value.real = v;
    return o;
  }
  static PSObj Boolean(bool v) {
    PSObj o(kBoolean);
    o.value.boolean = v;
    return o;
  }

  PSObj() = default;
  explicit PSObj(int k) : kind(k) {}

  bool IsNumber() const { return kind == kInteger || kind == kReal; }
  double Number() const { return kind == kInteger ? value.integer : value.real; }

  int kind = kInteger;
  int entry_type = -1;  // the type under which a dictionary holds the object
  union {
    int32_t integer;
    double real;
    bool boolean;
    uint32_t string_index;  // index in the evaluator's string table
    int32_t op;             // operator code of a dictionary entry
  } value = {0};
  std::shared_ptr<const std::vector<PSObj>> items;  // array or procedure elements
  std::string text;                                 // a name's characters
  std::string key;                                  // the name under which a dictionary holds it
};

class Dictionary {
 public:
  explicit Dictionary(std::string name) : name_(std::move(name)) {}
  void Put(PSObj entry) { entries_.push_back(std::move(entry)); }
  // The first entry whose key is name, or null.
  const PSObj* Find(std::string_view name) const {
    for (const PSObj& e : entries_) {
      if (e.key == name)
        return &e;
    }
    return nullptr;
  }
  const std::string& name() const { return name_; }

 private:
  std::vector<PSObj> entries_;
  std::string name_;
};

}  // namespace pdf::LibPSCalc
