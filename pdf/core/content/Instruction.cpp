#include "pdf/core/content/Instruction.h"

#include <cstring>

#include "pdf/core/runtime/PdfError.h"

namespace pdf {
namespace {

// Appends to a bounded buffer; false once it is full.
struct Out {
  char* buffer;
  size_t room;
  size_t used = 0;
  bool Put(const void* bytes, size_t n) {
    if (n > room - used)
      return false;
    std::memcpy(buffer + used, bytes, n);
    used += n;
    return true;
  }
  bool Put(const char* text) { return Put(text, std::strlen(text)); }
};

bool NameByte(uint8_t c) {
  return c > 0x20 && c < 0x7F && std::strchr("#%()/<>[]{}", c) == nullptr;
}

bool WriteValue(const SPDFObject* value, Out* out, int depth) {
  static const char kHex[] = "0123456789ABCDEF";
  if (depth > 64)
    RaisePDFError(25, "TInstruction::Format");
  switch (value->type) {
    case kObjName:
    case kObjKeyword: {
      const auto* s = static_cast<const SStringObj*>(value);
      if (!out->Put("/"))
        return false;
      for (uint32_t i = 0; i < s->length; ++i) {
        const uint8_t c = s->data[i];
        const char escaped[3] = {'#', kHex[c >> 4], kHex[c & 15]};
        if (!(NameByte(c) ? out->Put(&c, 1) : out->Put(escaped, 3)))
          return false;
      }
      return true;
    }
    case kObjString:
    case kObjHexString: {
      const auto* s = static_cast<const SStringObj*>(value);
      if (!out->Put("<"))
        return false;
      for (uint32_t i = 0; i < s->length; ++i) {
        const char pair[2] = {kHex[s->data[i] >> 4], kHex[s->data[i] & 15]};
        if (!out->Put(pair, 2))
          return false;
      }
      return out->Put(">");
    }
    case kObjArray: {
      const auto* a = static_cast<const SArrayObj*>(value);
      if (!out->Put("["))
        return false;
      for (uint32_t i = 0; i < a->Count(); ++i)
        if ((i != 0 && !out->Put(" ")) || !WriteValue(a->Item(i), out, depth + 1))
          return false;
      return out->Put("]");
    }
    case kObjDict:
    case kObjStream: {
      const auto* d = static_cast<const SDictObj*>(value);
      if (!out->Put("<<"))
        return false;
      for (const SDictEntry* e : d->entries) {
        if (e->value == nullptr)
          continue;
        SStringObj key(kObjName, e->key, e->key_length, -1, -1, nullptr);
        if (!WriteValue(&key, out, depth + 1) || !out->Put(" ") ||
            !WriteValue(e->value, out, depth + 1) || !out->Put(" "))
          return false;
      }
      return out->Put(">>");
    }
    case kObjNull:
      return out->Put("null");
    default: {
      char text[64];
      const size_t n = value->BufWrite(text, sizeof(text));
      return out->Put(text, n);
    }
  }
}

}  // namespace

size_t TInstruction::Format(char* buffer, size_t room) const {
  Out out{buffer, room};
  for (SPDFObject* operand : operands)
    if (!WriteValue(operand, &out, 0) || !out.Put(" "))
      return 0;
  if (entry == nullptr || !out.Put(entry->text, strnlen(entry->text, 4)) || !out.Put("\r\n"))
    return 0;
  return out.used;
}

void TInstruction::FreeArgs() {
  operands.Clear();
}

}  // namespace pdf
