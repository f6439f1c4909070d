// Reading a file whose startxref misses its cross-reference section: the section looked for
// near the offset given, as the common producers' off-by-a-few errors need; failing that, the
// table rebuilt from the objects the file holds.
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/core/document/Document.h"
#include "pdf/core/document/Names.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {
namespace {

// How far from the offset given a section is looked for, either way.
constexpr int64_t kNearBytes = 256;
// How far after "N G obj" a cross-reference stream's dictionary says /XRef.
constexpr uint64_t kDictBytes = 1024;

bool IsWhite(uint8_t c) {
  return c == 32 || (c >= 9 && c <= 13) || c == 0;
}

bool IsDigit(uint8_t c) {
  return c >= '0' && c <= '9';
}

// Digits then white space at `*pos`: their value (at most 18 digits); moves past both.
bool ReadNumber(const uint8_t* data, uint64_t size, uint64_t* pos, int64_t* value = nullptr) {
  const uint64_t start = *pos;
  int64_t v = 0;
  while (*pos < size && IsDigit(data[*pos]) && *pos - start < 18)
    v = v * 10 + (data[(*pos)++] - '0');
  if (*pos == start || *pos >= size || !IsWhite(data[*pos]))
    return false;
  while (*pos < size && IsWhite(data[*pos]))
    ++*pos;
  if (value != nullptr)
    *value = v;
  return true;
}

// An integer value of a dictionary entry; false for none.
bool IntegerOf(const SPDFObject* value, int64_t* out) {
  if (value == nullptr || (value->type != kObjInt && value->type != kObjInt64))
    return false;
  *out = value->type == kObjInt ? static_cast<const SIntObj*>(value)->value
                                : static_cast<const SInt64Obj*>(value)->value;
  return true;
}

int32_t ReferenceOf(SPDFObject* value, int32_t* generation) {
  if (value == nullptr || value->type != kObjRef)
    return -1;
  const SPDFObject* target = static_cast<SIndirectObj*>(value)->target;
  if (target == nullptr)
    return -1;
  *generation = target->generation;
  return target->number;
}

}  // namespace

bool TPDFDoc::HoldsXRef(uint64_t pos) const {
  const uint8_t* data = in_->Data();
  const uint64_t size = file_size_;
  if (pos >= size || (pos > 0 && !IsWhite(data[pos - 1])))
    return false;
  // A table: the keyword and white space.
  if (pos + 5 <= size && std::memcmp(data + pos, "xref", 4) == 0 && IsWhite(data[pos + 4]))
    return true;
  // A stream: "N G obj" whose dictionary names the type before its data begin.
  uint64_t at = pos;
  if (!ReadNumber(data, size, &at) || !ReadNumber(data, size, &at) || at + 3 > size ||
      std::memcmp(data + at, "obj", 3) != 0)
    return false;
  const uint64_t end = at + kDictBytes < size ? at + kDictBytes : size;
  const std::string_view dict(reinterpret_cast<const char*>(data + at), end - at);
  const size_t type = dict.find("/XRef");
  return type != std::string_view::npos && type < dict.find("stream");
}

int64_t TPDFDoc::NearXRefOffset(int64_t offset) const {
  // At the offset itself the table's keyword is enough, whatever comes before it.
  if (offset >= 0 &&
      (HoldsXRef(uint64_t(offset)) ||
       (uint64_t(offset) + 4 <= file_size_ && std::memcmp(in_->Data() + offset, "xref", 4) == 0)))
    return offset;
  // The nearest section either way, the earlier one first at equal distance.
  for (int64_t d = 1; d <= kNearBytes; ++d)
    for (const int64_t p : {offset - d, offset + d})
      if (p >= 0 && HoldsXRef(uint64_t(p)))
        return p;
  return -1;
}

void TPDFDoc::EnterScannedObject(int64_t number, int64_t generation, uint64_t offset) {
  const int64_t max_number = DefaultUpdateLimits().max_object_number;
  if (number < 1 || number > max_number)
    return;
  const auto end = static_cast<uint32_t>(number + 1);
  if (end > entry_count_) {
    GrowEntries(end);
    for (uint32_t i = entry_count_; i < end; ++i)
      entries_[i] = XRefEntry();
    entry_count_ = end;
  }
  // A later copy of an object is a later update's: it replaces the earlier.
  XRefEntry& e = entries_[number];
  e = XRefEntry();
  e.present = 1;
  e.in_use = 1;
  e.section = 1;
  e.offset = static_cast<int64_t>(offset);
  e.generation = static_cast<int32_t>(generation > 65535 ? 65535 : generation);
  if (e.offset > highest_entry_offset_)
    highest_entry_offset_ = e.offset;
}

void TPDFDoc::TakeScannedTrailer(SDictObj* trailer) {
  int32_t generation = 0;
  const int32_t root = ReferenceOf(FindByKey(trailer, "Root"), &generation);
  if (root < 0)
    return;
  root_number_ = root;
  root_generation_ = generation;
  info_number_ = ReferenceOf(FindByKey(trailer, "Info"), &info_generation_);
  encrypt_number_ = ReferenceOf(FindByKey(trailer, "Encrypt"), &encrypt_generation_);
  SPDFObject* id = FindByKey(trailer, "ID");
  id_number_ = ReferenceOf(id, &id_generation_);
  if (id_number_ < 0)
    TakeFileID(id);
}

void TPDFDoc::EnterObjectStream(int32_t container, SStreamObj* stream) {
  // "N1 O1 N2 O2 ...": the numbers of the stream's objects, item by item.
  int64_t count = 0;
  if (!IntegerOf(FindByKey(stream, "N"), &count) || count < 0 || stream->data == nullptr)
    return;
  const int64_t max_number = DefaultUpdateLimits().max_object_number;
  const uint8_t* data = stream->data;
  const uint64_t size = stream->data_length;
  uint64_t pos = 0;
  for (int64_t item = 0; item < count; ++item) {
    int64_t values[2] = {};
    for (int64_t& v : values) {
      while (pos < size && IsWhite(data[pos]))
        ++pos;
      const uint64_t start = pos;
      while (pos < size && IsDigit(data[pos]) && pos - start < 18)
        v = v * 10 + (data[pos++] - '0');
      if (pos == start)
        return;
    }
    const int64_t number = values[0];
    if (number < 1 || number > max_number)
      continue;
    // An object written out in the open is newer than its copy in a stream.
    if (static_cast<uint64_t>(number) < entry_count_ && entries_[number].present &&
        !entries_[number].compressed)
      continue;
    EnterScannedObject(number, 0, 0);
    XRefEntry& e = entries_[number];
    e.offset = 0;
    e.compressed = 1;
    e.container = container;
    e.index = static_cast<int32_t>(item);
  }
}

void TPDFDoc::RebuildXRef() {
  for (uint32_t i = 0; i < entry_count_; ++i)
    entries_[i] = XRefEntry();
  entry_count_ = 0;
  root_number_ = info_number_ = encrypt_number_ = id_number_ = -1;
  const uint8_t* data = in_->Data();
  const uint64_t size = file_size_;
  // Object streams (true) and cross-reference streams (false), by object number.
  std::vector<std::pair<int32_t, bool>> streams;
  for (uint64_t p = 0; p < size; ++p) {
    if (p > 0 && !IsWhite(data[p - 1]))
      continue;
    if (data[p] == 't' && p + 7 <= size && std::memcmp(data + p, "trailer", 7) == 0) {
      in_->SeekTo(p + 7);
      SPDFObject* trailer = nullptr;
      try {
        trailer = in_->NextObject(-1, -1, -1);
      } catch (const TException&) {
        continue;  // a damaged trailer gives nothing
      }
      if (trailer != nullptr && trailer->type == kObjDict)
        TakeScannedTrailer(static_cast<SDictObj*>(trailer));
      ReleaseObject(trailer);
      continue;
    }
    if (!IsDigit(data[p]))
      continue;
    uint64_t at = p;
    int64_t number = 0, generation = 0;
    if (!ReadNumber(data, size, &at, &number) || !ReadNumber(data, size, &at, &generation) ||
        at + 3 > size || std::memcmp(data + at, "obj", 3) != 0)
      continue;
    EnterScannedObject(number, generation, p);
    // Streams whose dictionary names them: object streams and cross-reference streams (the
    // latter's dictionary is a trailer).
    const uint64_t end = at + kDictBytes < size ? at + kDictBytes : size;
    const std::string_view dict(reinterpret_cast<const char*>(data + at), end - at);
    const size_t stream_at = dict.find("stream");
    const size_t objstm = dict.find("/ObjStm"), xref = dict.find("/XRef");
    if ((objstm < stream_at || xref < stream_at) && number <= INT32_MAX)
      streams.emplace_back(static_cast<int32_t>(number), objstm < stream_at);
    p = at + 2;
  }
  // The streams are read once every object's place is known (their lengths may be
  // references).
  for (const auto& [number, objects] : streams) {
    if (static_cast<uint32_t>(number) >= entry_count_ || entries_[number].compressed)
      continue;
    SPDFObject* object = nullptr;
    try {
      object = in_->ReadIndirectObject(static_cast<uint64_t>(entries_[number].offset));
    } catch (const TException&) {
      continue;  // a damaged stream gives nothing
    }
    if (object != nullptr && object->type == kObjStream) {
      auto* stream = static_cast<SStreamObj*>(object);
      if (objects)
        EnterObjectStream(number, stream);
      else if (root_number_ < 0)
        TakeScannedTrailer(stream);
    }
    ReleaseObject(object);
  }
  if (entry_count_ == 0) {
    GrowEntries(1);
    entries_[0] = XRefEntry();
    entry_count_ = 1;
  }
  entries_[0].present = 1;
  entries_[0].generation = 65535;
  if (root_number_ < 0)
    RaisePDFError(2, "no trailer names the catalog of the objects found");
}

}  // namespace pdf
