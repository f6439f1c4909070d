// What the automation tests pass to and read from dispatch calls: integer and boolean
// arguments, and the object a property holds.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/com/Dispatch.h"

namespace engine_testing {

inline VARIANT Int(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

inline VARIANT Bool(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// The object property `name` of `from` holds (read with `args`), driven. A failed read fails
// the test, and the driver then holds no object.
inline std::unique_ptr<com::DispatchDriver> Property(com::DispatchDriver& from,
                                                     const char16_t* name,
                                                     const std::vector<VARIANT>& args = {}) {
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(from.Get(name, args, &v), S_OK);
  auto d = std::make_unique<com::DispatchDriver>(v.pdispVal);
  VariantClear(&v);
  return d;
}

}  // namespace engine_testing
