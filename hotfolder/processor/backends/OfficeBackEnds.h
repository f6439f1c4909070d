// The Office back-ends of the processor: Word, Excel, PowerPoint and Visio documents are
// opened by the Office application objects (platform/office), given the page size of the
// document through the engine link, and printed to the engine printer.
#pragma once

#include <memory>
#include <mutex>

#include "platform/vcl/SysUtils.h"

namespace office {
class TOfficeApplication;
class TWarmConverter;
}  // namespace office

namespace sg {

using vcl::String;
class TProcessor;
class TEngineLink;

// The application object of the document being printed, so that the print time-out watch can
// end its processes from its own thread; and the document converter the application objects
// share, kept running between documents.
class TOfficeBackEnds {
 public:
  TOfficeBackEnds();
  ~TOfficeBackEnds();
  TOfficeBackEnds(const TOfficeBackEnds&) = delete;
  TOfficeBackEnds& operator=(const TOfficeBackEnds&) = delete;

  bool PrintWithWord(TProcessor& processor, TEngineLink& engine, const String& path);
  bool PrintWithExcel(TProcessor& processor, TEngineLink& engine, const String& path);
  bool PrintWithPowerPoint(TProcessor& processor, TEngineLink& engine, const String& path);
  bool PrintWithVisio(TProcessor& processor, TEngineLink& engine, const String& path);
  // Ends the processes of the application in use, if any; true when there was one.
  bool EndRunning();
  // The warm converter, made on first use in the processor's work folder; null when none can
  // run here (each document then starts a converter of its own).
  office::TWarmConverter* WarmConverter(TProcessor& processor);
  // Starts the warm converter in the background when a rule can receive a document of an
  // installed Office application, so that the first document does not wait for LibreOffice
  // to start; a document that arrives meanwhile waits for that start. Returns whether it was
  // started.
  bool PreWarm(TProcessor& processor);
  // Ends the warm converter and LibreOffice with it, before the work folder it runs in goes.
  void StopWarmConverter();

 private:
  friend class CurrentApplication;
  std::unique_ptr<office::TWarmConverter> warm_;
  std::mutex mutex_;
  office::TOfficeApplication* current_ = nullptr;
};

// Whether a rule that is set up (its FirstStart cleared) can receive a document of an installed
// Office application: one of the applications' usual extensions is not in the rule's
// pass-through list.
bool RulesTakeOfficeDocuments(TProcessor& processor);

// Page size in whole millimetres over Word's sections, from the last to the first: the largest
// width and height, a landscape section counting with its sides swapped; 210 x 297 without
// sections.
struct TPageMM {
  int width = 0;
  int height = 0;
};
TPageMM WordPageSize(const office::TOfficeApplication& app);
// Whether the printer read back names the engine printer: its first characters (as many as the
// engine printer's name has) equal that name, ignoring case, so a port suffix passes.
bool WordPrinterMatches(const String& active, const String& engine_printer);
// With debug category 11, the start-up's debug buffer goes into a new Word document, as the
// Word stand-in makes it: a UTF-8 text file in the temporary folder, named in a debug line.
void DumpDebugBufferToWord(TProcessor& processor, const String& program);
// Deletes the keys Word keeps for documents it failed on, under the current user.
void ClearWordResiliency(TProcessor& processor, const String& version);

}  // namespace sg
