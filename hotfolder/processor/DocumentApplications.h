// The document applications the processor prints through: the programs registered for each
// document type and the installed office versions, found once at start-up, the text naming the
// ones that are missing, and the table of extensions each kind of document has.
#pragma once

#include <functional>
#include <string_view>

#include "hotfolder/processor/ProcessorLinks.h"
#include "hotfolder/processor/log/ProcessorLog.h"
#include "platform/vcl/SysUtils.h"

namespace sg {

using vcl::String;

class TDocumentApplications {
 public:
  struct Detected {
    bool word, excel, powerpoint, visio, office, pdf_reader, ooxml;
    int office_version, pdf_reader_version;
  };

  explicit TDocumentApplications(TProcessorLog& log) : log_(log) {}

  // Reads the Print associations and the office versions; `word_version` asks Word for its
  // version once Word is found.
  void Detect(const std::function<String()>& word_version);
  // The Office versions of the registry raise the Office version and detect Word, Excel and
  // PowerPoint where they are installed without an association.
  void WalkOfficeVersions();
  // Visio's shapes folder and first-run flag, and the Office user information Visio wants.
  void PrepareOfficeUserInfo(int version);
  // The applications not found, as one warning; empty when all are there.
  String MissingText() const;
  // The kind of document an extension (without its dot, any case) names.
  DocumentKind KindOf(std::u16string_view extension) const;

  Detected Found() const {
    return {word_,  excel_,          powerpoint_,        visio_, office_, pdf_reader_,
            ooxml_, office_version_, pdf_reader_version_};
  }
  const String& PdfReaderPath() const { return pdf_reader_path_; }

 private:
  TProcessorLog& log_;
  bool word_ = false, excel_ = false, powerpoint_ = false, visio_ = false, office_ = false,
       pdf_reader_ = false, ooxml_ = false;
  int office_version_ = 0, pdf_reader_version_ = 0;
  String word_version_, pdf_reader_path_;
};

}  // namespace sg
