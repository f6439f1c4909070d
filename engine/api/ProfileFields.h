// The profile's simple property objects as tables: each property names the private device-mode
// field it reads and writes (offset from the start of the private part) and how it converts.
// The type library's members and the objects' dispatch both come from these tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/com/TypeTables.h"

namespace TSL::API {

enum class FieldKind : uint8_t {
  kU32,         // 4 bytes, stored unchanged
  kU16,         // 2 bytes
  kByte,        // the low byte
  kBit,         // a bit of a 4-byte (or, with width 1, 1-byte) flags field; VARIANT_BOOL
  kNotBit,      // LocationModeID over the prompt bit: LM_PROMPT (0) when set
  kText,        // UTF-16 text of `capacity` units with its terminator
  kResizeMode,  // bit 0 enabled, bits 1-7 the mode
  kStretch,     // 4 bytes, 1 or 0; VARIANT_BOOL
  kObject,      // a sub-object, by index into the owner's children
  kSpecial,     // handled by the object itself
};

struct FieldDesc {
  DISPID dispid;
  std::u16string_view name;
  com::ValueType type;
  std::u16string_view type_name;
  FieldKind kind;
  size_t offset;       // kObject: the child index
  uint32_t extra = 0;  // kBit/kNotBit: the bit mask; kText: the capacity in units
  uint8_t width = 4;   // kBit: the width of the flags field
};

// The fields of one interface, or an empty span for an interface without a table.
std::span<const FieldDesc> ProfileFields(std::u16string_view iface);

}  // namespace TSL::API
