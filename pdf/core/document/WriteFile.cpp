// Writing a whole new file: header, objects, cross-reference table, trailer and end lines.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "pdf/core/document/Document.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {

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
    const bool in_use = i != 0 && e.present && e.in_use;
    const int64_t value = in_use ? e.offset : (e.present ? e.offset : 0);
    const int32_t generation = i == 0 ? 65535 : (e.present ? e.generation : 0);
    n = std::snprintf(line, sizeof(line), "%010" PRId64 " %05d %c\r\n", value,
                      generation > 65535 ? 65535 : generation, in_use ? 'n' : 'f');
    out_->WriteBytes(line, static_cast<size_t>(n));
  }
}

void TPDFDoc::WriteTrailerAndEnd(SDictObj* trailer, int64_t xref_offset) {
  out_->WriteText("trailer\r\n");
  trailer->Write(false, out_);
  out_->WriteText("\r\nstartxref\r\n");
  out_->WriteInt64(xref_offset);
  out_->WriteText("\r\n%%EOF\r\n");
}

int64_t TPDFDoc::WriteWholeFile() {
  if (catalog_ == nullptr || trailer_ == nullptr)
    RaisePDFError(34, "TPDFDoc::WriteWholeFile");
  if (to_file_)
    out_->OpenOutputFile(path_, false);
  try {
    out_->WriteText("%PDF-1.5\r\n");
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
    out_->WritePending();
    int64_t xref = 0;
    WriteXRefTable(&xref, nullptr);
    WriteTrailerAndEnd(trailer_, xref);
    const int64_t size = out_->Tell();
    if (to_file_) {
      out_->FinishOutputFile();
    } else if (output_buffer_ != nullptr) {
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
