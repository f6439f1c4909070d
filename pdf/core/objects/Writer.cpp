// Object serialisation (ISO 32000-1 section 7.3): the output channel of a parser, the text of
// every object kind, the queue of referenced objects, stream coding and spooled streams.
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pdf/core/filters/CodingEncode.h"
#include "pdf/core/filters/Filters.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/Utility.h"
#include "pdf/core/security/Security.h"

namespace pdf {
namespace {

// "%f" of a real (six fraction digits), or the integer when it has no fraction; always with
// a decimal point whatever the locale.
int FormatReal(double value, char* out, size_t size) {
  if (!(value > std::floor(value)))
    return std::snprintf(out, size, "%" PRId64,
                         std::isfinite(value) && std::fabs(value) < 9.2e18
                             ? static_cast<int64_t>(value)
                             : int64_t{0});
  // Fixed formatting without the locale: integer part and six rounded fraction digits.
  const bool negative = value < 0;
  const double a = std::fabs(value);
  if (a >= 9.2e12)
    return std::snprintf(out, size, "%s%" PRId64, negative ? "-" : "", static_cast<int64_t>(a));
  const int64_t scaled = static_cast<int64_t>(std::llround(a * 1e6));
  return std::snprintf(out, size, "%s%" PRId64 ".%06" PRId64, negative ? "-" : "", scaled / 1000000,
                       scaled % 1000000);
}

}  // namespace

// ---- output channel ----

void TParser::OpenOutputFile(const char* path, bool update) {
  CloseOutputFile();
  const int mode = update ? (O_RDWR | O_CREAT) : (O_WRONLY | O_CREAT | O_TRUNC);
  fd_ = ::open(path, mode | O_CLOEXEC, 0666);
  if (fd_ >= 0)
    file_out_ = ::fdopen(fd_, update ? "r+b" : "wb");
  if (file_out_ == nullptr) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
    RaisePDFError(94, "TParser::TParser");
  }
  flags |= kParseDiskOutput;
  if (update)
    SetLSeek64(0, SEEK_END);
}

void TParser::CloseOutputFile() {
  if (file_out_ != nullptr)
    std::fclose(file_out_);
  file_out_ = nullptr;
  fd_ = -1;
  flags &= ~kParseDiskOutput;
}

void TParser::FinishOutputFile() {
  if (file_out_ == nullptr)
    return;
  FILE* file = file_out_;
  file_out_ = nullptr;
  fd_ = -1;
  flags &= ~kParseDiskOutput;
  // Data still buffered reaches the file only now: a failure here is a failed write.
  const bool flushed = std::fflush(file) == 0;
  const bool closed = std::fclose(file) == 0;
  if (!flushed)
    RaisePDFError(102, "TParser::CloseOutputFile");
  if (!closed)
    RaisePDFError(106, "TParser::CloseOutputFile");
}

void TParser::Reserve(size_t more) {
  if (out_position_ + more <= out_capacity_)
    return;
  size_t fresh = out_capacity_ == 0 ? 65536 : out_capacity_;
  while (fresh < out_position_ + more)
    fresh *= 2;
  out_data_ = static_cast<uint8_t*>(TLibRealloc(out_data_, fresh));
  out_capacity_ = fresh;
}

namespace {
// Bytes of disk output left before an injected write failure; -1 for none.
thread_local int64_t g_fail_after = -1;
}  // namespace

void TParser::FailDiskWritesAfterForTesting(int64_t bytes) {
  g_fail_after = bytes;
}

void TParser::WriteBytes(const void* bytes, size_t count) {
  if (count == 0)
    return;
  if (flags & kParseDiskOutput) {
    if (file_out_ == nullptr)
      RaisePDFError(94, "TParser::FWriteTextDisk");
    if (g_fail_after >= 0) {
      if (static_cast<int64_t>(count) > g_fail_after) {
        g_fail_after = -1;
        RaisePDFError(106, "TParser::FWriteTextDisk");
      }
      g_fail_after -= static_cast<int64_t>(count);
    }
    // A short write is a failure whether or not the stream set its error flag: going on would
    // report a truncated file as saved.
    if (std::fwrite(bytes, 1, count, file_out_) != count)
      RaisePDFError(106, "TParser::FWriteTextDisk");
    return;
  }
  Reserve(count);
  std::memcpy(out_data_ + out_position_, bytes, count);
  out_position_ += count;
  if (out_position_ > out_size_)
    out_size_ = out_position_;
}

void TParser::WriteText(const char* text, size_t length) {
  if (text == nullptr)
    return;
  if (length == 0)
    length = std::strlen(text);
  WriteBytes(text, length);
}

void TParser::WriteInt(int32_t value) {
  char buffer[16];
  const int n = std::snprintf(buffer, sizeof(buffer), "%" PRId32, value);
  WriteBytes(buffer, static_cast<size_t>(n));
}

void TParser::WriteInt64(int64_t value) {
  char buffer[24];
  const int n = std::snprintf(buffer, sizeof(buffer), "%" PRId64, value);
  WriteBytes(buffer, static_cast<size_t>(n));
}

void TParser::WriteReal(double value) {
  char buffer[48];
  const int n = FormatReal(value, buffer, sizeof(buffer));
  WriteBytes(buffer, static_cast<size_t>(n));
}

int64_t TParser::Tell() {
  if (flags & kParseDiskOutput) {
    if (file_out_ == nullptr)
      return 0;
    // Buffered bytes that cannot be flushed were not written.
    if (std::fflush(file_out_) != 0)
      RaisePDFError(106, "TParser::FWriteTextDisk");
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0)
      RaisePDFError(104, "TParser::SetLSeek64");
    return static_cast<int64_t>(at);
  }
  return static_cast<int64_t>(out_position_);
}

void TParser::SetLSeek64(int64_t offset, int origin) {
  if (flags & kParseDiskOutput) {
    if (file_out_ == nullptr || fd_ < 0)
      RaisePDFError(103, "TParser::SetLSeek64");
    if (std::fflush(file_out_) != 0)
      RaisePDFError(102, "TParser::SetLSeek64");
    if (std::fseek(file_out_, static_cast<long>(offset), origin) != 0 ||
        ::lseek(fd_, 0, SEEK_CUR) == -1)
      RaisePDFError(104, "TParser::SetLSeek64");
    return;
  }
  int64_t base = origin == SEEK_SET   ? 0
                 : origin == SEEK_CUR ? int64_t(out_position_)
                                      : int64_t(out_size_);
  const int64_t target = base + offset;
  if (target < 0 || static_cast<uint64_t>(target) > out_size_)
    RaisePDFError(104, "TParser::SetLSeek64");
  out_position_ = static_cast<size_t>(target);
}

void TParser::QueueReference(SPDFObject* object) {
  if (object == nullptr || object->type != kObjRef)
    return;
  SPDFObject* target = static_cast<SIndirectObj*>(object)->target;
  if (target == nullptr)
    return;
  target->AddRef();
  pending_.Push(target);
}

bool TParser::WritePending() {
  bool wrote = false;
  while (pending_head_ < pending_.size()) {
    SPDFObject* object = pending_[pending_head_++];
    object->Write(true, this);
    wrote = true;
  }
  pending_.Clear();
  pending_head_ = 0;
  return wrote;
}

// ---- objects ----

bool SPDFObject::RegisterOffset(TParser* writer) {
  if (IsDirect() || writer == nullptr || writer->output_table == nullptr)
    return true;
  return writer->output_table->RegisterOffset(this, writer->Tell());
}

void SPDFObject::WriteObjHeader(bool as_indirect, TParser* writer) const {
  if (!as_indirect || IsDirect())
    return;
  writer->WriteInt(number);
  writer->WriteText(" ");
  writer->WriteInt(generation);
  writer->WriteText(" obj\r\n");
}

void SPDFObject::WriteObjTrailer(bool as_indirect, TParser* writer) const {
  if (!as_indirect || IsDirect())
    return;
  writer->WriteText("endobj\r\n");
}

void SPDFObject::Write(bool, TParser* writer) {
  if (writer != nullptr)
    owner = writer;
  RegisterOffset(owner);
}

namespace {

// Writes `object` through `writer`, which becomes its owner when given (else through its
// owner): the object's header, `body` and its trailer, the frame only when it is written as
// an indirect object. Nothing is written when the output table refuses the offset (the
// indirect object was written already).
template <typename Body>
void WriteFramed(SPDFObject* object, bool as_indirect, TParser* writer, Body body) {
  if (writer != nullptr)
    object->owner = writer;
  TParser* w = object->owner;
  if (!object->RegisterOffset(w))
    return;
  object->WriteObjHeader(as_indirect, w);
  body(w);
  object->WriteObjTrailer(as_indirect, w);
}

// "number generation R" and the line end.
void WriteReference(TParser* w, const SPDFObject& object) {
  w->WriteInt(object.number);
  w->WriteText(" ");
  w->WriteInt(object.generation);
  w->WriteText(" R\r\n");
}

// A value inside a container: an indirect object is written as a reference to it (and
// queued), anything else in place.
void WriteValue(SPDFObject* value, TParser* w, bool queue) {
  if (value == nullptr) {
    w->WriteText("null\r\n");
    return;
  }
  if (!value->IsDirect() && value->type != kObjRef) {
    WriteReference(w, *value);
    if (queue) {
      SIndirectObj ref(-1, -1, w, value);
      w->QueueReference(&ref);
    }
    return;
  }
  value->Write(false, w);
  if (queue)
    w->QueueReference(value);
}

}  // namespace

template <typename T, int32_t kType>
void SSimpleObj<T, kType>::Write(bool as_indirect, TParser* writer) {
  WriteFramed(this, as_indirect, writer, [this](TParser* w) {
    if constexpr (kType == kObjBool)
      w->WriteText(value ? "true" : "false");
    else if constexpr (kType == kObjInt)
      w->WriteInt(value);
    else if constexpr (kType == kObjInt64)
      w->WriteInt64(value);
    else
      w->WriteReal(value);
    w->WriteText("\r\n");
  });
}

template class SSimpleObj<bool, kObjBool>;
template class SSimpleObj<int32_t, kObjInt>;
template class SSimpleObj<int64_t, kObjInt64>;
template class SSimpleObj<float, kObjReal>;

void SStringObj::Write(bool as_indirect, TParser* writer) {
  WriteFramed(this, as_indirect, writer, [this](TParser* w) {
    switch (type) {
      case kObjHexString:
        w->WriteText("<");
        w->WriteBytes(data, length);
        w->WriteText(">");
        break;
      case kObjString: {
        const uint8_t* bytes = data;
        uint8_t* encrypted = nullptr;
        if (w->encryptor != nullptr && !raw_output) {
          const int32_t num = number != -1 ? number : parent_number;
          const int32_t gen = generation != -1 ? generation : parent_generation;
          encrypted = static_cast<uint8_t*>(PDFAlloc(length + 1));
          try {
            w->encryptor->EncryptBytes(num, gen, data, length, encrypted);
          } catch (...) {
            PDFFree(encrypted);
            throw;
          }
          bytes = encrypted;
        }
        auto* escaped = static_cast<uint8_t*>(PDFAlloc(2 * size_t{length} + 2));
        size_t n = 0;
        escaped[n++] = '(';
        for (uint32_t i = 0; i < length; ++i) {
          char letter;
          if (EscapeLetter(bytes[i], &letter)) {
            escaped[n++] = '\\';
            escaped[n++] = static_cast<uint8_t>(letter);
          } else {
            escaped[n++] = bytes[i];
          }
        }
        escaped[n++] = ')';
        PDFFree(encrypted);
        try {
          w->WriteBytes(escaped, n);
        } catch (...) {
          PDFFree(escaped);
          throw;
        }
        PDFFree(escaped);
        break;
      }
      case kObjName:
        if (!bare)
          w->WriteText("/");
        w->WriteBytes(data, length);
        break;
      default:  // words
        w->WriteBytes(data, length);
        break;
    }
    w->WriteText("\r\n");
  });
}

void SKeyWordObj::Write(bool as_indirect, TParser* writer) {
  if (never_write)
    return;
  WriteFramed(this, as_indirect, writer, [this](TParser* w) {
    if (!bare)
      w->WriteText("/");
    w->WriteBytes(data, length);
    w->WriteText("\r\n");
  });
}

void SIndirectObj::Write(bool as_indirect, TParser* writer) {
  if (target == nullptr) {
    if (writer != nullptr)
      owner = writer;
    return;
  }
  WriteFramed(this, as_indirect, writer, [this](TParser* w) { WriteReference(w, *target); });
}

void SArrayObj::Write(bool as_indirect, TParser* writer) {
  WriteFramed(this, as_indirect, writer, [this](TParser* w) {
    w->WriteText("[");
    for (SPDFObject* item : items) {
      WriteValue(item, w, !no_queue);
      w->WriteText(" ");
    }
    w->WriteText("]\r\n");
  });
}

namespace {

void WriteEntries(const SEntryList& list, TParser* w, bool queue) {
  for (SDictEntry* e : list) {
    w->WriteText("/");
    if (e->key_length != 0)
      w->WriteBytes(e->key, e->key_length);
    else
      w->WriteText(e->key);
    w->WriteText(" ");
    WriteValue(e->value, w, queue);
  }
}

// A dictionary from one of its entry lists, queueing the referenced objects or not.
void WriteDict(SDictObj* d, const SEntryList& list, bool queue, bool as_indirect, TParser* w_arg) {
  if (w_arg != nullptr)
    d->writer = w_arg;
  WriteFramed(d, as_indirect, w_arg, [&list, queue](TParser* w) {
    w->WriteText("<<");
    WriteEntries(list, w, queue);
    w->WriteText(">>\r\n");
  });
}

}  // namespace

void SDictObj::Write(bool as_indirect, TParser* w_arg) {
  WriteDict(this, entries, true, as_indirect, w_arg);
}

void SDictObj::Write2(bool as_indirect, TParser* w_arg) {
  WriteDict(this, entries2, false, as_indirect, w_arg);
}

void SStreamObj::Write(bool as_indirect, TParser* w) {
  WriteEither(as_indirect, w, false);
}

void SStreamObj::Write2(bool as_indirect, TParser* w) {
  WriteEither(as_indirect, w, true);
}

void SStreamObj::WriteEither(bool as_indirect, TParser* w, bool second) {
  if (w != nullptr)
    owner = writer = w;
  if (owner->segment_query != nullptr && data == nullptr && row_filler == nullptr)
    WriteSpooled(as_indirect, owner, second);
  else
    WriteStream(as_indirect, owner, second);
}

namespace {

bool IsCodingFilter(int id) {
  return id == kKwCCITTFaxDecode || id == kKwFlateDecode || id == kKwLZWDecode;
}

// The stream dictionary; /Length as a direct number (or a placeholder of ten blanks when
// `length` is negative, whose offset goes to *placeholder).
void WriteStreamDict(SStreamObj* s,
                     TParser* w,
                     bool second,
                     bool unencoded,
                     int64_t length,
                     int64_t* placeholder) {
  const SEntryList& list = second ? s->entries2 : s->entries;
  bool has_coding = false;
  bool only_crypt = s->filters->Count() != 0;
  for (uint32_t i = 0; i < s->filters->Count(); ++i) {
    has_coding = has_coding || IsCodingFilter(s->filters->At(i)->id);
    if (s->filters->At(i)->id != kKwStandard)
      only_crypt = false;
  }
  w->WriteText("<<");
  for (SDictEntry* e : list) {
    if (e->keyword_id == kKwFilter && (s->filters->Count() == 0 || unencoded))
      continue;
    if (e->keyword_id == 63 && unencoded)
      continue;
    w->WriteText("/");
    w->WriteBytes(e->key, e->key_length);
    w->WriteText(" ");
    if (e->keyword_id == kKwFilter && only_crypt) {
      // Encryption alone names no filter: an empty array keeps the entry well formed.
      w->WriteText("[]\r\n");
      continue;
    }
    if (e->keyword_id == 135) {
      if (length < 0) {
        *placeholder = w->Tell();
        w->WriteText("          \r\n");
      } else {
        w->WriteInt64(length);
        w->WriteText("\r\n");
      }
      continue;
    }
    if (e->keyword_id == 63 && has_coding && e->value != nullptr) {
      if (e->value->type == kObjDict)
        s->FillDecodeParms(static_cast<SDictObj*>(e->value));
    }
    WriteValue(e->value, w, !second);
  }
  w->WriteText(">>\r\nstream\r\n");
}

}  // namespace

void SStreamObj::WriteStream(bool as_indirect, TParser* w, bool second) {
  if (!RegisterOffset(w))
    return;
  WriteObjHeader(as_indirect, w);
  size_t coded_length = 0;
  const uint8_t* coded = w->EncodeStream(this, &coded_length);
  bool unencoded = false;
  if (coded == nullptr ||
      (w->keep_smaller && filters->Count() != 0 && coded_length >= data_length)) {
    if (data == nullptr && row_filler != nullptr)
      FillRows();
    coded = data;
    coded_length = data_length;
    unencoded = true;
    filters->Clear();
  } else {
    filters->Reverse();
  }
  bool has_length = false;
  for (SDictEntry* e : second ? entries2 : entries)
    has_length = has_length || e->keyword_id == 135;
  if (!has_length)
    (second ? entries2 : entries).Push(new SDictEntry("Length", 6, 135, nullptr));
  int64_t unused = 0;
  WriteStreamDict(this, w, second, unencoded, static_cast<int64_t>(coded_length), &unused);
  w->WriteBytes(coded, coded_length);
  w->WriteText("\r\nendstream\r\n");
  WriteObjTrailer(as_indirect, w);
}

void SStreamObj::WriteSpooled(bool as_indirect, TParser* w, bool second) {
  const uint32_t n = filters->Count();
  if (n > 2 || (n == 2 && filters->At(1)->id != kKwStandard))
    RaisePDFError(96, "SStreamObj::WriteHugeStream");
  if (!RegisterOffset(w))
    return;
  WriteObjHeader(as_indirect, w);
  bool has_length = false;
  for (SDictEntry* e : second ? entries2 : entries)
    has_length = has_length || e->keyword_id == 135;
  int64_t placeholder = -1;
  WriteStreamDict(this, w, second, false, -1, &placeholder);
  if (!has_length)
    return;
  const int first_id = n != 0 ? filters->At(0)->id : -1;
  const bool crypt = (n == 2) || first_id == kKwStandard;
  const int coder = first_id == kKwStandard ? -1 : first_id;
  const int64_t row_bytes =
      bits_per_component > 7
          ? int64_t(colour_count) * width
          : (bits_per_component > 0
                 ? (int64_t(width) + 8 / bits_per_component - 1) / (8 / bits_per_component)
                 : 0);
  const uint8_t* segment = nullptr;
  size_t segment_size = 0;
  if (!w->segment_query(w->segment_context, &segment, &segment_size))
    RaisePDFError(99, "SStreamObj::WriteHugeStream");
  const int64_t rows_per_segment = row_bytes > 0 ? int64_t(segment_size) / row_bytes : 0;
  if (rows_per_segment == 0)
    return;
  const int64_t segments = (int64_t(height) + rows_per_segment - 1) / rows_per_segment;
  // The whole image is coded through one coder pass: Flate without a predictor takes the
  // segments as they come, the other coders get them gathered, and without a coder they are
  // written straight through.
  if (coder >= 0 && filters->At(0)->parms != nullptr)
    FillDecodeParms(filters->At(0)->parms);
  SPredictorParms predictor;
  if (coder == kKwFlateDecode && filters->At(0)->parms != nullptr)
    ReadPredictorParms(filters->At(0)->parms, &predictor);
  const bool streamed = coder == kKwFlateDecode && predictor.predictor == 1;
  // Each encryption call starts the object's cipher afresh, so an encrypted stream without a
  // coder is gathered and encrypted in one call, like the coded ones.
  const bool gather_plain = coder < 0 && crypt && w->encryptor != nullptr;
  const uint64_t image_bytes = uint64_t(row_bytes) * uint64_t(height > 0 ? height : 0);
  SByteSink gathered;
  SByteSink coded;
  std::unique_ptr<SFlateEncoder> flate;
  if (streamed)
    flate = std::make_unique<SFlateEncoder>(&coded, image_bytes);
  else if (coder >= 0 || gather_plain)
    gathered.Reserve(static_cast<size_t>(image_bytes));  // one block, not grown by doubling
  int64_t total = 0;
  auto emit = [&](const uint8_t* bytes, size_t count) {
    if (crypt && w->encryptor != nullptr) {
      auto* enc = static_cast<uint8_t*>(PDFAlloc(count + 1));
      try {
        w->encryptor->EncryptBytes(number, generation, bytes, count, enc);
        w->WriteBytes(enc, count);
      } catch (...) {
        PDFFree(enc);
        throw;
      }
      PDFFree(enc);
    } else {
      w->WriteBytes(bytes, count);
    }
    total += static_cast<int64_t>(count);
  };
  for (int64_t i = 0; i < segments; ++i) {
    if (i != 0) {
      if (w->progress != nullptr && !w->progress(w->progress_context, static_cast<int32_t>(i),
                                                 static_cast<int32_t>(segments)))
        RaisePDFError(107, "SStreamObj::WriteHugeStream");
      if (!w->segment_query(w->segment_context, &segment, &segment_size))
        RaisePDFError(99, "SStreamObj::WriteHugeStream");
    }
    const size_t bytes = static_cast<size_t>(rows_per_segment * row_bytes);
    const size_t take = bytes < segment_size ? bytes : segment_size;
    if (!gather_plain && coder < 0)
      emit(segment, take);
    else if (gather_plain || !streamed)
      gathered.Put(segment, take);
    else if (!flate->Write(segment, take, false))
      RaisePDFError(87, "SStreamObj::FlushHugeStream");
  }
  if (gather_plain)
    emit(gathered.data(), gathered.size());
  if (coder >= 0) {
    bool ok = false;
    if (streamed)
      ok = flate->Write(nullptr, 0, true);
    else if (coder == kKwFlateDecode || coder == kKwLZWDecode)
      ok = EncodeWithParms(coder, filters->At(0)->parms, gathered.data(), gathered.size(), &coded);
    else if (coder == kKwCCITTFaxDecode)
      ok = EncodeCCITT(gathered.data(), gathered.size(), width, height, filters->At(0)->k, &coded);
    else if (coder == kKwASCIIHexDecode) {
      EncodeASCIIHex(gathered.data(), gathered.size(), &coded);
      ok = true;
    }
    if (!ok)
      RaisePDFError(87, "SStreamObj::FlushHugeStream");
    emit(coded.data(), coded.size());
  }
  w->WriteText("\r\nendstream\r\n");
  WriteObjTrailer(as_indirect, w);
  const int64_t end = w->Tell();
  char digits[24];
  const int d = std::snprintf(digits, sizeof(digits), "%" PRId64, total);
  if (d > 10)
    RaisePDFError(97, "SStreamObj::WriteHugeStream");
  w->SetLSeek64(placeholder, SEEK_SET);
  w->WriteBytes(digits, static_cast<size_t>(d));
  w->SetLSeek64(end, SEEK_SET);
}

// ---- stream coding ----

void SStreamObj::FillRows() {
  if (data != nullptr || row_filler == nullptr)
    return;
  if (direct_rows != nullptr) {
    data = const_cast<uint8_t*>(direct_rows);
    owns_data = false;
    return;
  }
  auto* rows = static_cast<uint8_t*>(PDFAlloc(data_length + 1));
  if (!row_filler(row_context, 0, row_count, rows)) {
    PDFFree(rows);
    RaisePDFError(79, "SStreamObj::FillRows");
  }
  rows[data_length] = 0;
  data = rows;
  owns_data = true;
}

// Flate over an image's rows made a band at a time into one reused buffer: the coded bytes
// are those of the whole image in one piece, without the whole image ever being held.
bool TParser::EncodeRowsFlate(SStreamObj* stream, SByteSink* out) {
  const size_t row_bytes = stream->row_bytes;
  // Bands of about 256 KB stay in the cache between being made and being coded.
  const int32_t band =
      static_cast<int32_t>(row_bytes >= (256u << 10) ? 1 : (256u << 10) / row_bytes);
  const size_t need = row_bytes * static_cast<size_t>(band);
  if (band_capacity_ < need) {
    PDFFree(band_buffer_);
    band_buffer_ = nullptr;
    band_capacity_ = 0;
    band_buffer_ = static_cast<uint8_t*>(PDFAlloc(need));
    band_capacity_ = need;
  }
  SFlateEncoder encoder(out, stream->data_length);
  const int32_t rows = stream->row_count;
  if (rows <= 0)
    return encoder.Write(nullptr, 0, true);
  for (int32_t first = 0; first < rows; first += band) {
    const int32_t count = rows - first < band ? rows - first : band;
    if (!stream->row_filler(stream->row_context, first, count, band_buffer_))
      RaisePDFError(79, "TParser::EncodeStream");
    if (!encoder.Write(band_buffer_, row_bytes * static_cast<size_t>(count), first + count == rows))
      return false;
  }
  return true;
}

const uint8_t* TParser::EncodeStream(SStreamObj* stream, size_t* coded_length) {
  TFilterList* list = stream->filters;
  if (list->Count() == 0)
    stream->FillRows();
  if (list->Count() == 0) {
    *coded_length = stream->data_length;
    return stream->data;
  }
  if (list->Count() > kMaxFilters)
    RaisePDFError(28, "TParser::EncodeStream");
  PDFFree(code_buffer_);
  code_buffer_ = nullptr;
  const uint8_t* input = stream->data;
  size_t input_length = stream->data_length;
  for (uint32_t i = 0; i < list->Count(); ++i) {
    SFilterRecord* f = list->At(i);
    f->width = stream->width;
    f->height = stream->height;
    f->bits_per_component = stream->bits_per_component;
    f->colours = stream->colour_count;
    f->pixel_format = stream->pixel_format;
    // The parameters the coder applies are the ones the dictionary declares.
    if (f->parms != nullptr && f->id != kKwStandard)
      stream->FillDecodeParms(f->parms);
    // The output grows as the coder needs: LZW and CCITT may exceed their input.
    SByteSink out;
    bool ok = true;
    if (i == 0 && stream->data == nullptr && stream->row_filler != nullptr) {
      SPredictorParms predictor;
      if (f->parms != nullptr)
        ReadPredictorParms(f->parms, &predictor);
      if (f->id == kKwFlateDecode && predictor.predictor == 1) {
        if (!EncodeRowsFlate(stream, &out))
          RaisePDFError(87, "TParser::EncodeStream");
        PDFFree(code_buffer_);
        code_buffer_ = out.Take(&input_length);
        input = code_buffer_;
        continue;
      }
      stream->FillRows();
      input = stream->data;
    }
    switch (f->id) {
      case kKwASCIIHexDecode:
        EncodeASCIIHex(input, input_length, &out);
        break;
      case kKwFlateDecode:
      case kKwLZWDecode:
        // The predictor and EarlyChange that DecodeParms declares are applied here.
        ok = EncodeWithParms(f->id, f->parms, input, input_length, &out);
        break;
      case kKwCCITTFaxDecode:
        ok = EncodeCCITT(input, input_length, f->width, f->height, f->k, &out);
        break;
      case kKwStandard:
        if (encryptor != nullptr) {
          uint8_t* dst = out.Reserve(input_length);
          encryptor->EncryptBytes(stream->number, stream->generation, input, input_length, dst);
          out.Commit(input_length);
        } else {
          out.Put(input, input_length);
        }
        break;
      default:
        if (flags & kParseTolerateFilters) {
          *coded_length = 0;
          return nullptr;
        }
        RaisePDFError(28, "TParser::EncodeStream");
    }
    if (!ok)
      RaisePDFError(87, "TParser::EncodeStream");
    PDFFree(code_buffer_);
    code_buffer_ = out.Take(&input_length);
    input = code_buffer_;
  }
  *coded_length = input_length;
  return input;
}

// ---- text form of values ----

size_t SPDFObject::BufWrite(char* buffer, size_t size) const {
  char text[64];
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  size_t n = 0;
  switch (type) {
    case kObjNull:
      return 0;
    case kObjBool:
      n = static_cast<size_t>(std::snprintf(
          text, sizeof(text), "%s", static_cast<const SBoolObj*>(this)->value ? "true" : "false"));
      break;
    case kObjInt:
      n = static_cast<size_t>(
          std::snprintf(text, sizeof(text), "%" PRId32, static_cast<const SIntObj*>(this)->value));
      break;
    case kObjInt64:
      n = static_cast<size_t>(std::snprintf(text, sizeof(text), "%" PRId64,
                                            static_cast<const SInt64Obj*>(this)->value));
      break;
    case kObjReal:
      n = static_cast<size_t>(
          FormatReal(static_cast<const SRealObj*>(this)->value, text, sizeof(text)));
      break;
    case kObjHexString:
    case kObjString:
    case kObjName:
    case kObjKeyword:
      bytes = static_cast<const SStringObj*>(this)->data;
      n = static_cast<const SStringObj*>(this)->length;
      break;
    default:
      RaisePDFError(25, "SPDFObject::BufWrite");
  }
  if (n + 1 > size)
    return 0;
  std::memcpy(buffer, bytes, n);
  buffer[n] = 0;
  return n;
}

}  // namespace pdf
