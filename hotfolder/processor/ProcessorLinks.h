// The seam between the processor's core (start-up, settings, scan cycle, logs, watch) and the
// parts that print and track documents: the print back-ends, the engine link and the job
// tracking. The core calls only this interface; MakeStandInLinks gives the stand-in that
// serves until those parts exist.
#pragma once

#include <cstdint>
#include <memory>

#include "hotfolder/processor/tracking/DocRegistration.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"

namespace sg {

using vcl::String;
class TProcessor;
class SpoolerJobSource;

// Document kinds of GetDocumentKind.
enum DocumentKind {
  kUnknownDocument = 0,
  kWord = 1,
  kExcel = 2,
  kPowerPoint = 3,
  kVisio = 4,
  kImage = 8,
  kPdf = 9
};

class ProcessorLinks {
 public:
  virtual ~ProcessorLinks() = default;

  // Back-ends: print the document of that kind to the engine printer; false with the reasons
  // appended to the processor's failure text.
  virtual bool PrintDocument(TProcessor& processor, DocumentKind kind, const String& path) = 0;
  // Ends a print application that is still running.
  virtual void TerminatePrintApps(TProcessor& processor) = 0;
  // The version text of a new Word instance; empty when there is none.
  virtual String WordVersion(TProcessor& processor) = 0;
  // Once the processor has started (settings read, applications found), before its first
  // scan: back-ends start in the background what their first document would wait for.
  virtual void Started(TProcessor& /*processor*/) {}
  // Once the processor has stopped its cycle, before its work folder is removed: what the
  // back-ends started in that folder ends.
  virtual void Stopped(TProcessor& /*processor*/) {}

  // Engine link.
  virtual bool CreateEventSink(TProcessor& processor, String* error) = 0;
  virtual void ConnectEngineApi(TProcessor& processor) = 0;
  virtual bool SetupEngineProfile(TProcessor& processor) = 0;
  virtual void CheckSpoolerQueue(TProcessor& processor) = 0;
  virtual void FreeEngine(TProcessor& processor) = 0;

  // Job tracking.
  virtual void AddBookMark(TProcessor& processor, const DocRegistration& doc) = 0;
  virtual void AddPassTrough(TProcessor& processor, const DocRegistration& doc) = 0;
  virtual void FreeBookMark(TProcessor& processor, const String& path) = 0;
  // The processed-files list's own look-up.
  virtual bool IsKnownDocument(const String& path) = 0;
  // Asks the processed-files list to schedule its delayed queue re-check.
  virtual void ScheduleDelayedCheck(TProcessor& processor) = 0;
  // The engine printer's spooler queue, for the restart recovery; null when there is none.
  virtual SpoolerJobSource* Spooler() { return nullptr; }
};

// Back-ends fail with "No print back-end - ", engine calls do nothing, and the tracking
// finishes a released pass-through copy at once.
std::unique_ptr<ProcessorLinks> MakeStandInLinks();
// The links sgworker uses: the engine link, the job tracking and the print back-ends.
std::unique_ptr<ProcessorLinks> MakeProcessorLinks();

}  // namespace sg
