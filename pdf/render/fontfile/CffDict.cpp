// Parsing, sizing and writing of the CFF Top and Private DICTs.
#include "pdf/render/fontfile/CffDict.h"

#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf::cff {
namespace {

struct STemplate {
  int op;
  int type;
  int count;
};

const STemplate kTop[kTopEntries] = {{0, kEntryString, 1},
                                     {2, kEntryString, 1},
                                     {3, kEntryString, 1},
                                     {4, kEntryString, 1},
                                     {Escaped(1), kEntryInt, 1},
                                     {Escaped(2), kEntryInt, 1},
                                     {Escaped(3), kEntryInt, 1},
                                     {Escaped(4), kEntryInt, 1},
                                     {Escaped(5), kEntryInt, 1},
                                     {Escaped(6), kEntryInt, 1},
                                     {Escaped(7), kEntryReal, 6},
                                     {13, kEntryInt, 1},
                                     {5, kEntryInt, 4},
                                     {Escaped(8), kEntryInt, 1},
                                     {14, kEntryInt, 3},
                                     {15, kEntryInt, 1},
                                     {16, kEntryInt, 1},
                                     {17, kEntryInt, 1},
                                     {18, kEntryInt, 2},
                                     {Escaped(20), kEntryInt, 1},
                                     {Escaped(21), kEntryString, 1},
                                     {Escaped(22), kEntryString, 1},
                                     {Escaped(23), kEntryInt, 1},
                                     {Escaped(30), kEntryInt, 3},
                                     {Escaped(31), kEntryInt, 1},
                                     {Escaped(32), kEntryInt, 1},
                                     {Escaped(33), kEntryInt, 1},
                                     {Escaped(34), kEntryInt, 1},
                                     {Escaped(35), kEntryInt, 1},
                                     {Escaped(36), kEntryInt, 1},
                                     {Escaped(37), kEntryInt, 1},
                                     {Escaped(38), kEntryString, 1}};

const STemplate kPrivate[kPrivateEntries] = {{6, kEntryInt, 14},
                                             {7, kEntryInt, 10},
                                             {8, kEntryInt, 14},
                                             {9, kEntryInt, 10},
                                             {Escaped(9), kEntryReal, 1},
                                             {Escaped(10), kEntryInt, 1},
                                             {Escaped(11), kEntryInt, 1},
                                             {10, kEntryReal, 1},
                                             {11, kEntryReal, 1},
                                             {Escaped(12), kEntryReal, 12},
                                             {Escaped(13), kEntryReal, 12},
                                             {Escaped(14), kEntryInt, 1},
                                             {Escaped(16), kEntryInt, 1},
                                             {Escaped(17), kEntryInt, 1},
                                             {Escaped(18), kEntryReal, 1},
                                             {Escaped(19), kEntryInt, 1},
                                             {19, kEntryInt, 1},
                                             {20, kEntryInt, 1},
                                             {21, kEntryInt, 1}};

// The stack of a DICT operator holds 14 operands (the widest entries); more are dropped.
constexpr int kMaxOperands = 14;

void InitFrom(std::vector<SDictEntry>* entries, const STemplate* t, int n, int present) {
  entries->assign(static_cast<size_t>(n), SDictEntry{});
  for (int i = 0; i < n; ++i) {
    SDictEntry& e = (*entries)[static_cast<size_t>(i)];
    e.op = t[i].op;
    e.type = t[i].type;
    e.count = t[i].count;
    if (e.type != kEntryString)
      e.operands.assign(static_cast<size_t>(e.count), SOperand{0, e.type == kEntryReal});
    e.present = present;
  }
}

void SetNum(SDictEntry* e, double v, bool real) {
  e->count = 1;
  e->operands.assign(1, SOperand{v, real});
}

}  // namespace

void SDictEntry::SetInts(std::initializer_list<int> values) {
  count = static_cast<int>(values.size());
  operands.clear();
  for (int v : values)
    operands.push_back(SOperand{static_cast<double>(v), false});
}

void SDictEntry::SetText(const std::string& value) {
  text = value;
  has_text = true;
  count = 1;
  operands.clear();
  present = 1;
}

void SCFFDict::InitTop() {
  InitFrom(&entries_, kTop, kTopEntries, 1);
  SetNum(&entries_[6], -100, false);
  SetNum(&entries_[7], 50, false);
  SetNum(&entries_[9], 1, false);
  entries_[kTopFontMatrix].operands = {{0.001, true}, {0, true}, {0, true},
                                       {0.001, true}, {0, true}, {0, true}};
}

void SCFFDict::InitPrivate() {
  InitFrom(&entries_, kPrivate, kPrivateEntries, 0);
  SetNum(&entries_[4], 0.039625, true);
  SetNum(&entries_[5], 7, false);
  SetNum(&entries_[6], 1, false);
  SetNum(&entries_[14], 0.06, true);
  SetNum(&entries_[kPrivLenIV], 4, false);
}

void SCFFDict::ResetForParse() {
  for (SDictEntry& e : entries_) {
    e.operands.clear();
    e.text.clear();
    e.has_text = false;
    e.present = 0;
  }
}

SDictEntry* SCFFDict::Find(int op) {
  for (SDictEntry& e : entries_) {
    if (e.op == op)
      return &e;
  }
  return nullptr;
}

void SCFFDict::ParseTop(SCursor* cursor, bool* cid_keyed) {
  SCFFIndex index;
  index.Read(cursor);
  if (index.count == 0)
    RaisePDFError(142, "SCFFDict::ParseTop");
  const std::string& dict = index.objects[0];
  const auto* data = reinterpret_cast<const uint8_t*>(dict.data());
  Parse(SCursor{data, data + dict.size()}, cid_keyed);
}

void SCFFDict::ParsePrivate(SCursor cursor) {
  bool cid = false;
  Parse(cursor, &cid);
}

void SCFFDict::Parse(SCursor c, bool* cid_keyed) {
  SOperand stack[kMaxOperands];
  int depth = 0;
  while (c.Left() > 0) {
    const int b0 = *c.p;
    if (b0 > 23) {
      SOperand operand;
      if (b0 == 30) {
        operand = {SType1_real(&c).value, true};
      } else {
        operand = {static_cast<double>(GetDecInt(&c)), false};
      }
      if (depth < kMaxOperands)
        stack[depth++] = operand;
      continue;
    }
    ++c.p;
    int op = b0;
    if (b0 == 12)
      op = Escaped(c.U8("SCFFDict::Parse"));
    if (op == Escaped(30))
      *cid_keyed = true;
    SDictEntry* e = Find(op);
    if (e != nullptr && op != Escaped(30)) {
      e->count = depth;
      e->operands.assign(stack, stack + depth);
      e->text.clear();
      e->has_text = false;
      if (depth > 0 && e->type != kEntryString)
        e->type = stack[0].real ? kEntryReal : kEntryInt;
      e->present = 1;
    } else if (e != nullptr) {
      // ROS only marks the font as CID-keyed; its operands are SIDs kept for reading.
      e->count = depth;
      e->operands.assign(stack, stack + depth);
    }
    depth = 0;
  }
}

int AddString(SCFFIndex* strings, const std::string& text) {
  const int sid = StdStringIndex(text);
  if (sid < kStdStringCount)
    return sid;
  return kStdStringCount + strings->Add(text.size(), text.data(), true);
}

namespace {

// Runs `emit(bytes, n)` for every byte run the DICT writes.
template <typename Emit>
void Serialise(const std::vector<SDictEntry>& entries, SCFFIndex* strings, Emit emit) {
  uint8_t buffer[64];
  for (const SDictEntry& e : entries) {
    if (e.present == 0 || e.count == 0)
      continue;
    if (e.type == kEntryString && e.has_text) {
      emit(buffer, PutDecInt(AddString(strings, e.text), buffer));
    } else if (e.type == kEntryString || e.type == kEntryInt || e.type == kEntryReal) {
      if (e.operands.empty())
        continue;  // a string entry whose string is absent
      for (const SOperand& o : e.operands) {
        if (o.real)
          emit(buffer, PutReal(o.value, buffer));
        else
          emit(buffer, PutDecInt(static_cast<int32_t>(o.value), buffer));
      }
    } else {
      throw TException(0, "SCFFDict: entry of an unknown type");
    }
    if (e.op < 256) {
      buffer[0] = static_cast<uint8_t>(e.op);
      emit(buffer, 1);
    } else {
      buffer[0] = 12;
      buffer[1] = static_cast<uint8_t>(e.op >> 8);
      emit(buffer, 2);
    }
  }
}

}  // namespace

size_t SCFFDict::Size(SCFFIndex* strings) {
  size_t n = 0;
  Serialise(entries_, strings, [&](const uint8_t*, int k) { n += static_cast<size_t>(k); });
  return n;
}

uint8_t* SCFFDict::WriteRaw(uint8_t* out, SCFFIndex* strings) {
  Serialise(entries_, strings, [&](const uint8_t* b, int k) {
    for (int i = 0; i < k; ++i)
      *out++ = b[i];
  });
  return out;
}

size_t SCFFDict::IndexSize(SCFFIndex* strings) {
  const size_t n = Size(strings);
  const int off_size = n + 1 <= 0xFF ? 1 : n + 1 <= 0xFFFF ? 2 : n + 1 <= 0xFFFFFF ? 3 : 4;
  return 3 + 2 * static_cast<size_t>(off_size) + n;
}

uint8_t* SCFFDict::WriteAsIndex(uint8_t* out, SCFFIndex* strings) {
  std::string bytes(Size(strings), '\0');
  WriteRaw(reinterpret_cast<uint8_t*>(bytes.data()), strings);
  SCFFIndex index;
  index.Add(bytes.size(), bytes.data(), false);
  return index.Write(out);
}

}  // namespace pdf::cff
