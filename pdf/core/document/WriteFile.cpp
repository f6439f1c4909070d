// Writing a whole new file: header, objects, cross-reference table, trailer and end lines.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "pdf/core/document/Document.h"
#include "pdf/core/document/Names.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {

// Writes one section covering every number from 0 up, and reports where it starts for the
// startxref line. WriteUpdateBody uses it too, with out_ pointed at the update's parser.
void TPDFDoc::WriteXRefTable(int64_t* offset, const TPDFDoc* source) {
  (void)source;
  const int64_t at = out_->Tell();
  *offset = at;
  char line[64];
  out_->WriteText("xref\r\n");
  int n = std::snprintf(line, sizeof(line), "0 %u\r\n", entry_count_);
  out_->WriteBytes(line, static_cast<size_t>(n));
  for (uint32_t i = 0; i < entry_count_; ++i) {
    const XRefEntry& e = entries_[i];
    // An offset needs ten digits; a larger one does not fit a table line.
    if (e.offset > 9999999999LL || e.offset < 0)
      RaisePDFError(101, "TXRef::WriteXRefTable");
    // Entry 0 is the head of the free list and never in use; its generation is 65535 by
    // convention.
    const bool in_use = i != 0 && e.present && e.in_use;
    const int64_t value = in_use ? e.offset : (e.present ? e.offset : 0);
    const int32_t generation = i == 0 ? 65535 : (e.present ? e.generation : 0);
    // Each line is exactly 20 bytes, 10 + 1 + 5 + 1 + 1 and the two-byte line end, because readers
    // find an entry by multiplying its number by 20. Offset 52,000 with generation 0 gives
    // "0000052000 00000 n".
    n = std::snprintf(line, sizeof(line), "%010" PRId64 " %05d %c\r\n", value,
                      generation > 65535 ? 65535 : generation, in_use ? 'n' : 'f');
    out_->WriteBytes(line, static_cast<size_t>(n));
  }
}

// Freed entries do not count, so WriteUpdateBody asks only after it has freed the overwritten
// objects and added the new ones.
bool TPDFDoc::HasCompressedEntries() const {
  for (uint32_t i = 0; i < entry_count_; ++i)
    if (entries_[i].present && entries_[i].in_use && entries_[i].compressed)
      return true;
  return false;
}

// Writes the table as a stream object, with the trailer's entries merged into its dictionary.
void TPDFDoc::WriteXRefStream(SDictObj* trailer, int32_t number, int64_t* offset) {
  const int64_t at = out_->Tell();
  *offset = at;
  // The stream's own entry is completed before the widths are measured, since its offset may be
  // the largest of all.
  XRefEntry& self = entries_[number];
  self.present = 1;
  self.in_use = 1;
  self.offset = at;
  self.generation = 0;
  // Rows: type, offset or object stream number, generation or index; big-endian fields as
  // wide as the largest value needs.
  uint64_t max2 = 0, max3 = 65535;
  for (uint32_t i = 0; i < entry_count_; ++i) {
    const XRefEntry& e = entries_[i];
    const uint64_t f2 = e.compressed ? uint64_t(e.container) : uint64_t(e.offset);
    const uint64_t f3 = e.compressed ? uint64_t(e.index) : uint64_t(e.generation);
    max2 = f2 > max2 ? f2 : max2;
    max3 = f3 > max3 ? f3 : max3;
  }
  auto bytes_for = [](uint64_t v) {
    int n = 1;
    // For 70,000 a shift by 16 leaves 1 and a shift by 24 leaves 0, so three bytes are needed. The
    // bound of 8 comes first and prevents a shift by the full 64 bits, which is undefined.
    while (n < 8 && (v >> (8 * n)) != 0)
      ++n;
    return n;
  };
  const int w2 = bytes_for(max2), w3 = bytes_for(max3);
  // With widths 3 and 2 a row is 1 + 3 + 2 = 6 bytes, so 141 entries take 846.
  const size_t row = 1 + static_cast<size_t>(w2) + static_cast<size_t>(w3);
  auto* data = static_cast<uint8_t*>(PDFAlloc(row * entry_count_ + 1));
  uint8_t* p = data;
  auto put = [&p](uint64_t v, int width) {
    // The highest byte goes first: 70,000 in three bytes is 01 11 70 in hexadecimal.
    for (int k = width - 1; k >= 0; --k)
      *p++ = static_cast<uint8_t>(v >> (8 * k));
  };
  for (uint32_t i = 0; i < entry_count_; ++i) {
    const XRefEntry& e = entries_[i];
    // Type 0 is a free number, 1 an object at an offset, 2 an object inside an object stream.
    if (i == 0 || !e.present || !e.in_use) {
      put(0, 1);
      put(0, w2);
      put(i == 0 ? 65535 : (e.present ? uint64_t(e.generation) : 0), w3);
    } else if (e.compressed) {
      put(2, 1);
      put(uint64_t(e.container), w2);
      put(uint64_t(e.index), w3);
    } else {
      put(1, 1);
      put(uint64_t(e.offset), w2);
      put(uint64_t(e.generation), w3);
    }
  }
  auto* dict = new SDictObj(-1, -1, out_);
  try {
    PutEntry(dict, "Type", MakeName("XRef", out_));
    auto* w = new SArrayObj(-1, -1, out_);
    // W tells readers how to split the rows. There is no Index entry, so they stand for the
    // numbers from 0 to Size - 1, and Size arrives with the trailer's entries below.
    PutEntry(dict, "W", w);
    w->Append(MakeInt(1, out_));
    w->Append(MakeInt(w2, out_));
    w->Append(MakeInt(w3, out_));
    PutEntry(dict, "Length", MakeInt(static_cast<int32_t>(row * entry_count_), out_));
    for (SDictEntry* e : trailer->entries) {
      if (e->value != nullptr)
        e->value->AddRef();
      dict->AddEntry(e->key, e->key_length, e->keyword_id, e->value);
    }
    // A cross-reference stream is never encrypted.
    TStdEncryptor* saved = out_->encryptor;
    out_->encryptor = nullptr;
    try {
      char head[32];
      // The object's head and end are written by hand, because Write(false) puts out the
      // dictionary without them and the row data has to follow it.
      const int n = std::snprintf(head, sizeof(head), "%d 0 obj\r\n", number);
      out_->WriteBytes(head, static_cast<size_t>(n));
      dict->Write(false, out_);
      out_->WriteText("\r\nstream\r\n");
      out_->WriteBytes(data, row * entry_count_);
      out_->WriteText("\r\nendstream\r\nendobj\r\n");
    } catch (...) {
      out_->encryptor = saved;
      throw;
    }
    out_->encryptor = saved;
  } catch (...) {
    ReleaseObject(dict);
    PDFFree(data);
    throw;
  }
  ReleaseObject(dict);
  PDFFree(data);
}

void TPDFDoc::WriteTrailerAndEnd(SDictObj* trailer, int64_t xref_offset) {
  out_->WriteText("trailer\r\n");
  trailer->Write(false, out_);
  out_->WriteText("\r\nstartxref\r\n");
  out_->WriteInt64(xref_offset);
  out_->WriteText("\r\n%%EOF\r\n");
}

// Writes the built document to path_ or into memory and returns its size in bytes. The catalog and
// trailer must exist already.
int64_t TPDFDoc::WriteWholeFile() {
  if (catalog_ == nullptr || trailer_ == nullptr)
    RaisePDFError(34, "TPDFDoc::WriteWholeFile");
  if (to_file_)
    out_->OpenOutputFile(path_, false);
  try {
    out_->WriteText("%PDF-1.5\r\n");
    // A comment line with four bytes above 127 is the PDF convention for marking the file as
    // binary to transfer programs.
    const uint8_t binary[] = {'%', 0xE2, 0xE3, 0xCF, 0xD3, '\r', '\n'};
    out_->WriteBytes(binary, sizeof(binary));
    catalog_->Write(true, out_);
    info_dict_->Write(true, out_);
    if (encrypt_dict_ != nullptr) {
      // The Encrypt dictionary's strings are never encrypted.
      TStdEncryptor* saved = out_->encryptor;
      out_->encryptor = nullptr;
      encrypt_dict_->Write(true, out_);
      out_->encryptor = saved;
    }
    // Pending objects must be out before the table is written, since the table can only list
    // offsets that are already known.
    out_->WritePending();
    int64_t xref = 0;
    WriteXRefTable(&xref, nullptr);
    WriteTrailerAndEnd(trailer_, xref);
    const int64_t size = out_->Tell();
    if (to_file_) {
      out_->FinishOutputFile();
    } else if (output_buffer_ != nullptr) {
      // The size is checked before copying, so a buffer that is too small is left untouched and
      // the call fails. With neither a file nor a buffer, only the size is returned.
      if (static_cast<uint64_t>(size) > output_size_)
        RaisePDFError(86, "TPDFDoc::WriteWholeFile");
      std::memcpy(output_buffer_, out_->OutputData(), static_cast<size_t>(size));
    }
    return size;
  } catch (...) {
    out_->CloseOutputFile();
    throw;
  }
}

}  // namespace pdf
