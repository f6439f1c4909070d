// Reading the source of an update: header, startxref, the classic cross-reference sections of
// the Prev chain, the trailer, catalog, information dictionary, page-tree root and, for
// PDF/A, the output intents and metadata. Objects are read at their file offsets.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "pdf/core/document/Document.h"
#include "pdf/core/document/Names.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/security/Security.h"

namespace pdf {
namespace {

bool IsWhite(uint8_t c) {
  return c == 32 || (c >= 9 && c <= 13) || c == 0;
}

// A bounded cursor over the mapped file.
struct Cursor {
  const uint8_t* data;
  uint64_t size;
  uint64_t pos;

  void SkipWhite() {
    for (;;) {
      while (pos < size && IsWhite(data[pos]))
        ++pos;
      if (pos < size && data[pos] == '%') {
        while (pos < size && data[pos] != '\r' && data[pos] != '\n')
          ++pos;
        continue;
      }
      return;
    }
  }
  // A run of decimal digits (at most 18); false when there is none.
  bool Number(int64_t* value) {
    SkipWhite();
    uint64_t start = pos;
    int64_t v = 0;
    while (pos < size && data[pos] >= '0' && data[pos] <= '9' && pos - start < 18)
      v = v * 10 + (data[pos++] - '0');
    if (pos == start || (pos < size && data[pos] >= '0' && data[pos] <= '9'))
      return false;
    *value = v;
    return true;
  }
  bool Matches(const char* text) const {
    const size_t n = std::strlen(text);
    return pos + n <= size && std::memcmp(data + pos, text, n) == 0;
  }
};

int32_t RefNumber(SPDFObject* value, int32_t* generation) {
  if (value == nullptr || value->type != kObjRef)
    return -1;
  SPDFObject* target = static_cast<SIndirectObj*>(value)->target;
  if (target == nullptr)
    return -1;
  *generation = target->generation;
  return target->number;
}

// Refuses a cross-reference offset that holds no cross-reference stream, saying what the file
// has there: `found` describes it (at most 200 characters).
[[noreturn]] void RaiseNoXRefStream(int64_t offset, const char* found) {
  char context[320];
  std::snprintf(context, sizeof context, "cross-reference offset %lld holds %s",
                static_cast<long long>(offset), found);
  RaisePDFError(150, context);
}

// The first bytes at `pos` for a message: up to 24, each outside printable ASCII as '.', and
// each line break as a space, quoted.
std::string Excerpt(const uint8_t* data, uint64_t size, uint64_t pos) {
  std::string out = "\"";
  for (uint64_t i = pos; i < size && i < pos + 24; ++i) {
    const uint8_t c = data[i];
    out += c == '\r' || c == '\n' ? ' ' : (c >= 32 && c < 127 && c != '"' ? char(c) : '.');
  }
  return out + "\"";
}

}  // namespace

TPDFDoc* TPDFDoc::OpenForUpdate(const void* name,
                                int wide,
                                bool pdf_a,
                                bool encrypt,
                                bool no_print,
                                const char* password,
                                int password_length,
                                int32_t* next_object_number,
                                int32_t* pages_object_number,
                                int32_t* pages_generation) {
  if (name == nullptr)
    RaisePDFError(34, "TPDFDoc::OpenForUpdate");
  uint32_t length;
  if (wide) {
    const auto* w = static_cast<const char16_t*>(name);
    uint32_t n = 0;
    while (w[n] != 0)
      ++n;
    length = 2 * n + 2;
  } else {
    length = static_cast<uint32_t>(std::strlen(static_cast<const char*>(name))) + 1;
  }
  auto* doc = new TPDFDoc();
  try {
    doc->path_ = TargetPath(static_cast<const uint8_t*>(name), length, wide != 0);
    doc->in_ = new TParser(doc->path_);
    doc->in_->flags |= kParseNoLoad;
    doc->ReadSource(pdf_a, encrypt, no_print, password, password_length);
    *next_object_number = static_cast<int32_t>(doc->entry_count_);
    *pages_object_number = doc->pages_number_;
    *pages_generation = doc->pages_generation_;
  } catch (...) {
    delete doc;
    throw;
  }
  return doc;
}

void TPDFDoc::ReadSource(bool pdf_a,
                         bool encrypt,
                         bool no_print,
                         const char* password,
                         int password_length) {
  file_size_ = in_->DataSize();
  // The writer's offsets count from byte 0: a header further in would not match the
  // rebased table.
  if (file_size_ < 5 || std::memcmp(in_->Data(), "%PDF-", 5) != 0)
    RaisePDFError(30, "%PDF- is not at the start of the file");
  ReadStartXRefAndChain();

  if (encrypt_number_ < 0 && encrypt)
    RaisePDFError(145, "TTrailer::ReadTrailer");
  if (encrypt_number_ >= 0 && !encrypt)
    RaisePDFError(146, "TTrailer::ReadTrailer");
  CreateDecryptor(password, password_length, true, no_print);
  LoadSourceCatalog();

  if (info_number_ >= 0) {
    SPDFObject* info = LoadAt(info_number_, info_generation_);
    try {
      if (info->type == kObjDict) {
        auto* d = static_cast<SDictObj*>(info);
        const char* keys[] = {"Title", "Author", "Subject", "Keywords", "Creator", "Producer"};
        SInfoText* texts[] = {&info_.title,    &info_.author,  &info_.subject,
                              &info_.keywords, &info_.creator, &info_.producer};
        for (int i = 0; i < 6; ++i) {
          SPDFObject* v = FindByKey(d, keys[i]);
          if (v == nullptr)
            continue;
          uint32_t n = 0;
          const uint8_t* bytes = GetTextObjOrNull(v, &n);
          if (bytes == nullptr)
            RaisePDFErrorNum(25, 0);
          texts[i]->Assign(bytes, n);
        }
        SPDFObject* created = FindByKey(d, "CreationDate");
        uint32_t n = 0;
        const uint8_t* bytes = created != nullptr ? GetTextObjOrNull(created, &n) : nullptr;
        if (bytes != nullptr && ParsePDFDate(bytes, n, &info_.creation))
          info_.has_creation = true;
      }
    } catch (...) {
      ReleaseObject(info);
      throw;
    }
    ReleaseObject(info);
  }

  if (pdf_a) {
    SPDFObject* intents = FindByKey(src_catalog_, "OutputIntents");
    SPDFObject* metadata = ReadKeyValue(root_number_, "Metadata");
    int32_t generation = 0;
    const int32_t number = RefNumber(metadata, &generation);
    ReleaseObject(metadata);
    if (intents != nullptr && number >= 0) {
      int32_t ig = 0;
      const int32_t in = RefNumber(intents, &ig);
      SPDFObject* array = in >= 0 ? LoadAt(in, ig) : (intents->AddRef(), intents);
      if (array->type == kObjArray && static_cast<SArrayObj*>(array)->Count() != 0) {
        src_intents_ = static_cast<SArrayObj*>(array);
        SPDFObject* stream = LoadAt(number, generation);
        if (stream->type == kObjStream) {
          src_metadata_ = static_cast<SStreamObj*>(stream);
          src_metadata_number_ = number;
        } else {
          ReleaseObject(stream);
        }
      } else {
        ReleaseObject(array);
      }
    }
  }
  ReadPagesRoot();
}

void TPDFDoc::ReadStartXRefAndChain() {
  // startxref: searched backwards in windows of 1152 bytes, at most about 10000 bytes. The
  // last keyword counts: a linearized file has its first page's "startxref 0" further up.
  const uint64_t window = file_size_ < 1152 ? file_size_ : 1152;
  uint64_t pos = file_size_ - window;
  int64_t found = -1;
  for (;;) {
    const uint64_t end = pos + 1152 < file_size_ ? pos + 1152 : file_size_;
    for (uint64_t p = end >= 9 ? end - 9 + 1 : 0; p-- > pos;)
      if (std::memcmp(in_->Data() + p, "startxref", 9) == 0) {
        found = static_cast<int64_t>(p);
        break;
      }
    if (found >= 0)
      break;
    if (file_size_ - pos > 10000 || pos == 0)
      RaisePDFError(3, "TXRef::FindStartXRef");
    pos = pos > window ? pos - window : 0;
  }
  Cursor c{in_->Data(), file_size_, static_cast<uint64_t>(found) + 9};
  int64_t start = 0;
  if (!c.Number(&start))
    RaisePDFError(3, "TXRef::ReadStartXRef");
  startxref_ = start;
  highest_xref_offset_ = start;
  // Objects or a table after the last startxref are an update that was cut short before its
  // own startxref: the file is read as the revision before it, which its pages must say.
  c.SkipWhite();
  last_update_cut_ = false;
  for (const char* keyword : {"obj", "xref", "trailer"})
    last_update_cut_ =
        last_update_cut_ || std::search(in_->Data() + c.pos, in_->Data() + file_size_, keyword,
                                        keyword + std::strlen(keyword)) != in_->Data() + file_size_;
  // A startxref a few bytes off: the section nearest to it is read, with a warning. A file
  // being read whose sections cannot be found has its table rebuilt from its objects.
  const int64_t near = NearXRefOffset(start);
  const std::string missed =
      "startxref gives " + std::to_string(start) + ", where no cross-reference section begins";
  if (near < 0 && reading_) {
    read_damage_ = missed + ": the table was rebuilt from the file's objects";
    RebuildXRef();
  } else if (near >= 0 && near != start) {
    read_damage_ = missed + ": the one at " + std::to_string(near) + " is read";
    start = near;
    startxref_ = start;
    highest_xref_offset_ = start;
    ReadXRefChain(start);
  } else {
    ReadXRefChain(start);
  }
  // An identifier naming no object is no identifier.
  if (id_number_ > 0 && static_cast<uint32_t>(id_number_) < entry_count_ &&
      entries_[id_number_].present && entries_[id_number_].in_use &&
      entries_[id_number_].generation == id_generation_) {
    SPDFObject* id = LoadAt(id_number_, id_generation_);
    TakeFileID(id);
    ReleaseObject(id);
  }
}

void TPDFDoc::TakeFileID(const SPDFObject* id) {
  // As the reference readers do: the first string of the ID array is the file's first
  // identifier; an ID of another shape, or a second string missing, is no identifier (an
  // encrypted file then fails where its key needs one).
  if (id == nullptr || id->type != kObjArray)
    return;
  const auto* array = static_cast<const SArrayObj*>(id);
  if (array->Count() < 1)
    return;
  uint32_t n = 0;
  const uint8_t* bytes = GetTextObjOrNull(array->Item(0), &n);
  if (bytes == nullptr)
    return;
  PDFFree(src_id1_);
  src_id1_ = static_cast<uint8_t*>(PDFAlloc(n + 1));
  std::memcpy(src_id1_, bytes, n);
  src_id1_length_ = n;
}

void TPDFDoc::CreateDecryptor(const char* password,
                              int password_length,
                              bool for_update,
                              bool no_print) {
  if (encrypt_number_ < 0)
    return;
  SPDFObject* dict = LoadAt(encrypt_number_, encrypt_generation_);
  try {
    if (dict->type != kObjDict)
      RaisePDFErrorNum(25, 0);
    SEncryptRecord record;
    ReadEncryptDict(static_cast<SDictObj*>(dict), &record);
    src_p_ = record.p;
    // A read document whose streams or strings are AES-coded could open but never show a
    // page: refused at once.
    if (!for_update && record.v == 4)
      for (const int32_t index : {record.stmf_index, record.strf_index})
        if (index >= 0 && index < record.filter_count && record.filters[index].method == 2)
          RaisePDFError(137, "TStdDecryptor::FDecryptBufAES");
    decryptor_ =
        CreateStdDecryptor(record, src_id1_, src_id1_length_, password,
                           password_length > 0 ? size_t(password_length) : 0, for_update, no_print);
  } catch (...) {
    ReleaseObject(dict);
    throw;
  }
  ReleaseObject(dict);
  in_->decryptor = decryptor_;
}

void TPDFDoc::ReadXRefChain(int64_t start) {
  const SUpdateLimits& limits = DefaultUpdateLimits();
  int64_t* seen = static_cast<int64_t*>(PDFAlloc(sizeof(int64_t) * size_t(limits.max_sections)));
  int sections = 0;
  int64_t offset = start;
  try {
    for (;;) {
      // A chain that comes back to an offset read before ends there.
      bool again = false;
      for (int i = 0; i < sections; ++i)
        again = again || seen[i] == offset;
      if (again)
        break;
      if (sections == limits.max_sections)
        RaisePDFError(2, "too many cross-reference sections");
      seen[sections++] = offset;
      if (offset > highest_xref_offset_)
        highest_xref_offset_ = offset;
      SDictObj* trailer = nullptr;
      const auto section = static_cast<uint16_t>(sections);
      ReadXRefTable(offset, section, &trailer);
      int64_t prev = -1;
      try {
        // A hybrid section: the stream named by XRefStm lists the objects the table leaves
        // out (those in object streams); it is read before the older sections.
        SPDFObject* stm = FindByKey(trailer, "XRefStm");
        if (stm != nullptr && trailer->type != kObjStream) {
          if (stm->type != kObjInt && stm->type != kObjInt64)
            RaisePDFErrorNum(25, 0);
          const int64_t at = stm->type == kObjInt ? static_cast<SIntObj*>(stm)->value
                                                  : static_cast<SInt64Obj*>(stm)->value;
          SDictObj* stream = nullptr;
          ReadXRefStreamData(at, section, true, &stream);
          ReleaseObject(stream);
          if (at > highest_xref_offset_)
            highest_xref_offset_ = at;
        }
        if (sections == 1) {
          root_number_ = RefNumber(FindByKey(trailer, "Root"), &root_generation_);
          info_number_ = RefNumber(FindByKey(trailer, "Info"), &info_generation_);
          encrypt_number_ = RefNumber(FindByKey(trailer, "Encrypt"), &encrypt_generation_);
          // The file identifier: an indirect one is read once the whole chain is known.
          SPDFObject* id = FindByKey(trailer, "ID");
          id_number_ = RefNumber(id, &id_generation_);
          if (id_number_ < 0)
            TakeFileID(id);
        }
        SPDFObject* p = FindByKey(trailer, "Prev");
        if (p != nullptr) {
          if (p->type != kObjInt && p->type != kObjInt64)
            RaisePDFErrorNum(25, 0);
          prev = p->type == kObjInt ? static_cast<SIntObj*>(p)->value
                                    : static_cast<SInt64Obj*>(p)->value;
        }
      } catch (...) {
        ReleaseObject(trailer);
        throw;
      }
      ReleaseObject(trailer);
      if (prev < 0)
        break;
      offset = prev;
    }
  } catch (...) {
    PDFFree(seen);
    throw;
  }
  PDFFree(seen);
}

void TPDFDoc::ReadXRefTable(int64_t offset, uint16_t section, SDictObj** trailer) {
  const SUpdateLimits& limits = DefaultUpdateLimits();
  if (offset < 0 || static_cast<uint64_t>(offset) + 4 > file_size_) {
    char context[128];
    std::snprintf(context, sizeof context,
                  "cross-reference offset %lld lies outside the file's %llu bytes",
                  static_cast<long long>(offset), static_cast<unsigned long long>(file_size_));
    RaisePDFError(2, context);
  }
  Cursor c{in_->Data(), file_size_, static_cast<uint64_t>(offset)};
  if (!c.Matches("xref")) {
    // Not a table: a cross-reference stream object.
    ReadXRefStreamData(offset, section, false, trailer);
    return;
  }
  c.pos += 4;
  for (;;) {
    c.SkipWhite();
    if (c.Matches("trailer")) {
      in_->SeekTo(c.pos + 7);
      SPDFObject* object = in_->NextObject(-1, -1, -1);
      if (object == nullptr || object->type != kObjDict) {
        ReleaseObject(object);
        RaisePDFErrorNum(5, static_cast<int>(c.pos));
      }
      *trailer = static_cast<SDictObj*>(object);
      return;
    }
    int64_t first = 0, count = 0;
    if (!c.Number(&first) || !c.Number(&count))
      RaisePDFError(2, "TXRef::ReadXRefSection");
    // Every entry takes at least six bytes ("0 0 n" and a separator).
    if (first > limits.max_object_number || count > limits.max_object_number + 1 - first ||
        static_cast<uint64_t>(count) * 6 > file_size_ - c.pos)
      RaisePDFError(2, "TXRef::ReadXRefSection");
    const uint32_t end = static_cast<uint32_t>(first + count);
    if (end > entry_count_) {
      GrowEntries(end);
      for (uint32_t i = entry_count_; i < end; ++i)
        entries_[i] = XRefEntry();
      entry_count_ = end;
    }
    for (int64_t i = first; i < first + count; ++i) {
      int64_t value = 0, generation = 0;
      if (!c.Number(&value) || !c.Number(&generation))
        RaisePDFError(2, "TXRef::ReadXRefSection");
      c.SkipWhite();
      if (c.pos >= c.size)
        RaisePDFError(2, "TXRef::ReadXRefSection");
      const bool in_use = c.data[c.pos] == 'n';
      ++c.pos;
      XRefEntry& e = entries_[i];
      if (e.present)
        continue;  // a newer section has it
      e.present = 1;
      e.section = section;
      e.offset = value;
      e.generation = static_cast<int32_t>(generation > 65535 ? 65535 : generation);
      e.in_use = in_use ? 1 : 0;
      if (in_use && i != 0 && value > highest_entry_offset_)
        highest_entry_offset_ = value;
    }
  }
}

void TPDFDoc::ReadXRefStreamData(int64_t offset,
                                 uint16_t section,
                                 bool hybrid,
                                 SDictObj** trailer) {
  if (offset <= 0 || static_cast<uint64_t>(offset) >= file_size_)
    RaisePDFError(2, "TXRef::ReadXRefSection");
  // "N G obj" must stand at the offset; what stands there instead is named in the refusal (a
  // damaged table's offset often lands inside another object).
  Cursor c{in_->Data(), file_size_, static_cast<uint64_t>(offset)};
  int64_t number = 0, generation = 0;
  bool header = c.Number(&number) && c.Number(&generation);
  c.SkipWhite();
  header = header && c.Matches("obj");
  if (!header) {
    const std::string found = Excerpt(in_->Data(), file_size_, static_cast<uint64_t>(offset)) +
                              ", neither a cross-reference table nor an object";
    RaiseNoXRefStream(offset, found.c_str());
  }
  char object_name[64];
  std::snprintf(object_name, sizeof object_name, "object %lld %lld", static_cast<long long>(number),
                static_cast<long long>(generation));
  // The stream is decoded through its own filter chain (cross-reference streams are never
  // encrypted: the source's decryptor is set only after the chain was read).
  SPDFObject* object = nullptr;
  try {
    object = in_->ReadIndirectObject(static_cast<uint64_t>(offset));
  } catch (const TException& e) {
    char found[256];
    std::snprintf(found, sizeof found, "%s, which cannot be read (%.120s)", object_name,
                  e.GetMessage());
    RaiseNoXRefStream(offset, found);
  }
  if (object == nullptr || object->type != kObjStream) {
    const bool dictionary = object != nullptr && object->type == kObjDict;
    ReleaseObject(object);
    const std::string found = std::string(object_name) + (dictionary ? ", a dictionary" : "") +
                              ", not a cross-reference stream";
    RaiseNoXRefStream(offset, found.c_str());
  }
  auto* stream = static_cast<SStreamObj*>(object);
  if (FindByKey(stream, "W") == nullptr) {
    ReleaseObject(object);
    const std::string found =
        std::string(object_name) + ", a stream without W, not a cross-reference stream";
    RaiseNoXRefStream(offset, found.c_str());
  }
  try {
    TreatObjStream(stream->data, stream->data_length, stream, section, hybrid);
  } catch (...) {
    ReleaseObject(stream);
    throw;
  }
  *trailer = stream;
}

void TPDFDoc::TreatObjStream(const uint8_t* data,
                             size_t length,
                             SDictObj* dict,
                             uint16_t section,
                             bool hybrid) {
  const int64_t max_number = DefaultUpdateLimits().max_object_number;
  auto integer = [](SPDFObject* value, int64_t* out) {
    if (value == nullptr || (value->type != kObjInt && value->type != kObjInt64))
      return false;
    *out = value->type == kObjInt ? static_cast<SIntObj*>(value)->value
                                  : static_cast<SInt64Obj*>(value)->value;
    return true;
  };
  // Field widths: three numbers of at most 8 bytes each (offsets may exceed 32 bits).
  SPDFObject* w = FindByKey(dict, "W");
  if (w == nullptr || w->type != kObjArray || static_cast<SArrayObj*>(w)->Count() != 3)
    RaisePDFError(2, "TXRef::TreatObjStream");
  int64_t width[3];
  for (uint32_t i = 0; i < 3; ++i)
    if (!integer(static_cast<SArrayObj*>(w)->Item(i), &width[i]) || width[i] < 0 || width[i] > 8)
      RaisePDFErrorNum(25, 0);
  const uint64_t row = uint64_t(width[0] + width[1] + width[2]);
  if (row == 0)
    RaisePDFError(2, "TXRef::TreatObjStream");
  int64_t size = 0;
  if (!integer(FindByKey(dict, "Size"), &size) || size < 0 || size > max_number + 1)
    RaisePDFErrorNum(25, 0);
  // Subsections: pairs of first number and count; by default all numbers below Size.
  SPDFObject* index = FindByKey(dict, "Index");
  uint32_t pairs = 1;
  if (index != nullptr) {
    if (index->type != kObjArray || static_cast<SArrayObj*>(index)->Count() % 2 != 0)
      RaisePDFError(2, "TXRef::TreatObjStream");
    pairs = static_cast<SArrayObj*>(index)->Count() / 2;
  }
  uint64_t rows = 0;
  int64_t end = 0;
  for (uint32_t k = 0; k < pairs; ++k) {
    int64_t first = 0, count = size;
    if (index != nullptr) {
      auto* a = static_cast<SArrayObj*>(index);
      if (!integer(a->Item(2 * k), &first) || !integer(a->Item(2 * k + 1), &count))
        RaisePDFErrorNum(25, 0);
    }
    if (first < 0 || count < 0 || first > max_number || count > max_number + 1 - first)
      RaisePDFError(2, "TXRef::TreatObjStream");
    rows += uint64_t(count);
    if (first + count > end)
      end = first + count;
  }
  // Every row must be in the data.
  if (rows > length / row)
    RaisePDFError(2, "TXRef::TreatObjStream");
  if (static_cast<uint32_t>(end) > entry_count_) {
    GrowEntries(static_cast<uint32_t>(end));
    for (uint32_t i = entry_count_; i < static_cast<uint32_t>(end); ++i)
      entries_[i] = XRefEntry();
    entry_count_ = static_cast<uint32_t>(end);
  }
  const uint8_t* p = data;
  auto field = [&p](int64_t bytes) {
    uint64_t v = 0;
    for (int64_t i = 0; i < bytes; ++i)
      v = (v << 8) | *p++;
    return v;
  };
  for (uint32_t k = 0; k < pairs; ++k) {
    int64_t first = 0, count = size;
    if (index != nullptr) {
      auto* a = static_cast<SArrayObj*>(index);
      integer(a->Item(2 * k), &first);
      integer(a->Item(2 * k + 1), &count);
    }
    for (int64_t n = first; n < first + count; ++n) {
      const uint64_t type = width[0] == 0 ? 1 : field(width[0]);
      const uint64_t f2 = field(width[1]);
      const uint64_t f3 = field(width[2]);
      if (type > 2)
        RaisePDFError(2, "TXRef::TreatObjStream");
      XRefEntry& e = entries_[n];
      // A newer section has it; in a hybrid section the stream fills what the table left
      // free.
      if (e.present && !(hybrid && e.section == section && !e.in_use))
        continue;
      e = XRefEntry();
      e.present = 1;
      e.section = section;
      if (type == 0) {
        e.generation = static_cast<int32_t>(f3 > 65535 ? 65535 : f3);
      } else if (type == 1) {
        if (f2 >= file_size_)
          RaisePDFError(2, "TXRef::TreatObjStream");
        e.in_use = 1;
        e.offset = static_cast<int64_t>(f2);
        e.generation = static_cast<int32_t>(f3 > 65535 ? 65535 : f3);
        if (n != 0 && e.offset > highest_entry_offset_)
          highest_entry_offset_ = e.offset;
      } else {
        if (f2 < 1 || f2 > uint64_t(max_number) || f3 > uint64_t(max_number))
          RaisePDFError(2, "TXRef::TreatObjStream");
        e.in_use = 1;
        e.compressed = 1;
        e.container = static_cast<int32_t>(f2);
        e.index = static_cast<int32_t>(f3);
      }
    }
  }
}

SPDFObject* TPDFDoc::LoadAt(int32_t number, int32_t generation) {
  if (number < 1 || static_cast<uint32_t>(number) >= entry_count_ || !entries_[number].present ||
      !entries_[number].in_use)
    RaisePDFErrorNum(18, number);
  XRefEntry& e = entries_[number];
  if (e.generation != generation)
    RaisePDFErrorNum(14, number);
  // A read document hands out the object it holds for the entry while anyone still uses it.
  if (e.object != nullptr) {
    e.object->AddRef();
    return e.object;
  }
  if (!e.compressed && (e.offset <= 0 || static_cast<uint64_t>(e.offset) >= file_size_))
    RaisePDFErrorNum(18, number);
  // References inside stay references (the parser's no-load flag): a cycle cannot recurse.
  if (load_depth_ >= DefaultUpdateLimits().max_load_depth)
    RaisePDFErrorNum(18, number);
  ++load_depth_;
  SPDFObject* object = nullptr;
  try {
    if (e.compressed) {
      object = LoadCompressed(number);
    } else {
      int32_t n = -1, g = -1;
      in_->SeekTo(static_cast<uint64_t>(e.offset));
      in_->ReadObjectHeader(&n, &g);
      if (n != number || g != generation)
        RaisePDFErrorNum(18, number);
      object = in_->ReadIndirectObject(static_cast<uint64_t>(e.offset));
    }
  } catch (...) {
    --load_depth_;
    throw;
  }
  --load_depth_;
  if (object == nullptr)
    RaisePDFErrorNum(18, number);
  // Kept only where its last release reaches Forget: an indirect object of this parser with
  // the entry's numbers. The entry may have moved while nested objects were read.
  if (reading_ && object->owner == in_ && in_->object_table == this && object->number == number &&
      object->generation == generation) {
    XRefEntry& kept = entries_[number];
    ClearEntryCache(&kept);
    kept.object = object;
  }
  return object;
}

void TPDFDoc::EnterObjectText(int32_t number, SObjectText* text) {
  const XRefEntry& e = entries_[number];
  if (!e.compressed) {
    in_->SeekTo(static_cast<uint64_t>(e.offset));
    int32_t n = -1, g = -1;
    in_->ReadObjectHeader(&n, &g);
    if (n != number)
      RaisePDFErrorNum(18, number);
    in_->SkipWhiteSpace();
    in_->SkipKeyword(kKwObj, 15, false);
    return;
  }
  // An object stream: N pairs of object number and offset (from First) precede the objects.
  const int32_t container = e.container;
  const int32_t index = e.index;
  if (container < 1 || static_cast<uint32_t>(container) >= entry_count_ ||
      entries_[container].compressed)
    RaisePDFErrorNum(18, number);
  const bool kept = entries_[container].object != nullptr;
  SPDFObject* object = LoadAt(container, entries_[container].generation);
  if (reading_ && !kept && entries_[container].object == object && object->type == kObjStream &&
      object_stream_bytes_ <= DefaultUpdateLimits().max_kept_object_stream_bytes &&
      static_cast<SStreamObj*>(object)->data_length <=
          DefaultUpdateLimits().max_kept_object_stream_bytes - object_stream_bytes_) {
    // Decoded once: the document keeps the stream while it is open, up to a total size.
    object_stream_bytes_ += static_cast<SStreamObj*>(object)->data_length;
    object->AddRef();
    object_streams_.Push(object);
  }
  if (object->type != kObjStream) {
    ReleaseObject(object);
    RaisePDFErrorNum(18, container);
  }
  auto* stream = static_cast<SStreamObj*>(object);
  try {
    SPDFObject* n_value = FindByKey(stream, "N");
    SPDFObject* first_value = FindByKey(stream, "First");
    if (n_value == nullptr || n_value->type != kObjInt || first_value == nullptr ||
        first_value->type != kObjInt)
      RaisePDFErrorNum(18, container);
    const int64_t count = static_cast<SIntObj*>(n_value)->value;
    const int64_t first = static_cast<SIntObj*>(first_value)->value;
    const uint64_t length = stream->data_length;
    // Each pair takes at least four bytes ("1 0 ").
    if (first < 0 || static_cast<uint64_t>(first) > length || count < 0 ||
        static_cast<uint64_t>(count) > static_cast<uint64_t>(first) / 4 + 1)
      RaisePDFErrorNum(18, number);
    // A read document finds the object by its number among the pairs (the first pair naming
    // it wins), whatever index its cross-reference entry gives; an update source takes the
    // indexed pair, which must name it. Offsets count from First.
    Cursor c{stream->data, static_cast<uint64_t>(first), 0};
    int64_t item = -1, at = -1;
    if (reading_) {
      int64_t found = -1;
      for (int64_t i = 0; i < count && found < 0; ++i) {
        if (!c.Number(&item) || !c.Number(&at))
          RaisePDFErrorNum(18, container);
        if (item == number)
          found = at;
      }
      item = found < 0 ? -1 : number;
      at = found;
    } else {
      if (index >= count)
        RaisePDFErrorNum(18, number);
      for (int32_t i = 0; i <= index; ++i)
        if (!c.Number(&item) || !c.Number(&at))
          RaisePDFErrorNum(18, container);
    }
    if (item != number || at < 0 || static_cast<uint64_t>(at) >= length - uint64_t(first))
      RaisePDFErrorNum(18, number);
    // The strings inside were decrypted with the stream as a whole.
    text->container = stream;
    text->decryptor = in_->decryptor;
    in_->decryptor = nullptr;
    in_->SaveState(&text->state);
    text->data = in_->Data();
    text->size = in_->DataSize();
    in_->SetRange(stream->data, length);
    in_->SeekTo(static_cast<uint64_t>(first + at));
  } catch (...) {
    if (text->container == nullptr)
      ReleaseObject(stream);
    throw;
  }
}

void TPDFDoc::LeaveObjectText(SObjectText* text) {
  if (text->container == nullptr)
    return;
  in_->SetRange(text->data, text->size);
  in_->RestoreState(&text->state);
  in_->decryptor = text->decryptor;
  ReleaseObject(text->container);
  text->container = nullptr;
}

SPDFObject* TPDFDoc::LoadCompressed(int32_t number) {
  SObjectText text;
  SPDFObject* object = nullptr;
  try {
    EnterObjectText(number, &text);
    object = in_->NextObject(number, 0, -1);
    if (object != nullptr && object->IsDirect() && object->ref_count == 1) {
      object->number = number;
      object->generation = 0;
    }
  } catch (...) {
    ReleaseObject(object);
    LeaveObjectText(&text);
    throw;
  }
  LeaveObjectText(&text);
  // A stream cannot lie in an object stream.
  if (object != nullptr && object->type == kObjStream) {
    ReleaseObject(object);
    RaisePDFErrorNum(18, number);
  }
  return object;
}

SPDFObject* TPDFDoc::ReadKeyValue(int32_t number, const char* key) {
  // The parser leaves /Kids, /Contents and /Metadata unresolved for later reading; an update
  // needs their references, so the dictionary's text is read again for that one key.
  const size_t key_length = std::strlen(key);
  SObjectText text;
  SPDFObject* result = nullptr;
  try {
    EnterObjectText(number, &text);
    if (in_->NextSignificantToken() != kTokDictOpen)
      RaisePDFErrorNum(5, number);
    for (;;) {
      const int token = in_->NextSignificantToken();
      if (token != kTokName)
        break;
      size_t length = 0;
      const uint8_t* name = in_->ReadKeyWord(&length);
      SPDFObject* value = in_->ParseObject(in_->NextSignificantToken(), -1, -1, -1);
      if (length == key_length && std::memcmp(name, key, length) == 0) {
        result = value;
        break;
      }
      ReleaseObject(value);
    }
  } catch (...) {
    LeaveObjectText(&text);
    throw;
  }
  LeaveObjectText(&text);
  return result;
}

SPDFObject* TPDFDoc::LoadObject(int32_t number, int32_t generation) {
  if (!reading_)
    return LoadAt(number, generation);
  // Asked for in the middle of another object (an indirect stream Length): the scanner goes
  // back to where it was, on the text it was reading.
  SScannerState state;
  in_->SaveState(&state);
  const uint8_t* data = in_->Data();
  const uint64_t size = in_->DataSize();
  TStdDecryptor* decryptor = in_->decryptor;
  auto restore = [&] {
    in_->SetRange(data, size);
    in_->RestoreState(&state);
    in_->decryptor = decryptor;
  };
  in_->SetRange(file_data_, file_size_);
  in_->decryptor = decryptor_;
  SPDFObject* object = nullptr;
  try {
    object = LoadAt(number, generation);
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return object;
}

void TPDFDoc::ReadPagesRoot() {
  int32_t generation = 0;
  const int32_t number = RefNumber(FindByKey(src_catalog_, "Pages"), &generation);
  src_pages_ = LoadDictionaryAt(number, generation, root_number_);
  pages_number_ = number;
  pages_generation_ = generation;
  SPDFObject* kids = ReadKeyValue(number, "Kids");
  int32_t kg = 0;
  const int32_t kn = RefNumber(kids, &kg);
  if (kn >= 0) {
    ReleaseObject(kids);
    kids = LoadAt(kn, kg);
  }
  if (kids == nullptr || kids->type != kObjArray) {
    ReleaseObject(kids);
    RaisePDFErrorNum(18, number);
  }
  src_kids_ = static_cast<SArrayObj*>(kids);
  SPDFObject* count = FindByKey(src_pages_, "Count");
  src_count_ = count != nullptr && count->type <= kObjReal ? GetNumberObj(count) : 0;
  if (src_count_ < 0)
    src_count_ = 0;

  if (entries_[number].compressed) {
    // The root in an object stream stays there; its new form follows the kept objects.
    root_compressed_ = true;
    root_is_last_ = true;
    root_offset_ = highest_xref_offset_;
    root_size_ = 0;
    return;
  }
  // Where the root lies: the last object of the file, or followed by another object whose
  // offset gives the root's size.
  ReleaseObject(LoadAt(number, generation));  // leaves the scanner after the root's endobj
  root_offset_ = entries_[number].offset;
  root_is_last_ = root_offset_ == highest_entry_offset_;
  root_size_ = 0;
  if (!root_is_last_) {
    Cursor c{in_->Data(), file_size_, in_->Offset()};
    int64_t next = 0, next_generation = 0;
    if (!c.Number(&next) || !c.Number(&next_generation))
      RaisePDFErrorNum(12, static_cast<int>(c.pos));
    if (next < 1 || static_cast<uint64_t>(next) >= entry_count_ || !entries_[next].present ||
        !entries_[next].in_use || entries_[next].offset <= root_offset_)
      RaisePDFErrorNum(18, static_cast<int>(next));
    root_size_ = entries_[next].offset - root_offset_;
  }
  if (root_offset_ >= highest_xref_offset_)
    RaisePDFErrorNum(18, number);
  // The highest table offset bounds the object data that is kept.
}

}  // namespace pdf
