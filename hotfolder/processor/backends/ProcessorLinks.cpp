// The processor's links as sgworker uses them: the engine link, the job tracking and the print
// back-ends.
#include <memory>

#include "hotfolder/processor/Processor.h"
#include "hotfolder/processor/ProcessorLinks.h"
#include "hotfolder/processor/backends/ImageBackEnd.h"
#include "hotfolder/processor/backends/OfficeBackEnds.h"
#include "hotfolder/processor/backends/PdfBackEnd.h"
#include "hotfolder/processor/backends/PrintPrograms.h"
#include "hotfolder/processor/engine/EngineLink.h"
#include "hotfolder/processor/tracking/JobTracking.h"
#include "platform/kernel/Module.h"
#include "platform/office/Office.h"
#include "platform/win/NativePath.h"

namespace sg {

namespace {

// Ties one processor to its back-ends. The engine link, spooler source and tracking list are made
// on first use and bound to the processor passed then; later calls reuse them whatever processor
// they pass, so one object must serve one processor, which has to outlive it.
class SluicegateLinks : public ProcessorLinks {
 public:
  bool PrintDocument(TProcessor& processor, DocumentKind kind, const String& path) override {
    // The engine link is asked for inside each case, so an unknown kind records a failure without
    // creating one.
    switch (kind) {
      case kImage:
        return PrintImageWithGdiPlus(processor, Engine(processor), path);
      case kPdf:
        return PrintWithPdfReader(processor, Engine(processor), programs_, path);
      case kWord:
        return office_.PrintWithWord(processor, Engine(processor), path);
      case kExcel:
        return office_.PrintWithExcel(processor, Engine(processor), path);
      case kPowerPoint:
        return office_.PrintWithPowerPoint(processor, Engine(processor), path);
      case kVisio:
        return office_.PrintWithVisio(processor, Engine(processor), path);
      default:
        processor.AppendFailure(u"No print back-end - ");
        return false;
    }
  }
  // Ends only the print programs and Office processes this processor started. It runs on the
  // watch's thread too, while a back-end waits.
  void TerminatePrintApps(TProcessor& processor) override {
    // Both calls are made before the test: written directly as operands of ||, a running print
    // program would keep EndRunning from being called.
    const bool programs = programs_.EndAll();
    const bool office = office_.EndRunning();
    if (programs || office)
      processor.Log().LogDebug(0, u"Terminating OLESever - print program group ended");
  }
  void Started(TProcessor& processor) override {
    // What a killed processor left changed of the user's settings goes back first.
    Engine(processor).RestoreUserSettings();
    // The result may be ignored, because WarmConverter makes the converter on first use anyway.
    office_.PreWarm(processor);
  }
  void Stopped(TProcessor& /*processor*/) override { office_.StopWarmConverter(); }
  String WordVersion(TProcessor& processor) override {
    // Asking for the version is also the moment the debug buffer is written out, so a call to this
    // method can have that side effect.
    DumpDebugBufferToWord(processor, win::WidePath(win::ModulePath(nullptr)));
    return office::TOfficeApplication::Version();
  }

  bool CreateEventSink(TProcessor& processor, String* error) override {
    // The tracking list itself is the sink, so it is created here if nothing has needed it yet.
    return Engine(processor).CreateEventSink(&Tracking(processor), error);
  }
  void ConnectEngineApi(TProcessor& processor) override { Engine(processor).ConnectEngineApi(); }
  bool SetupEngineProfile(TProcessor& processor) override {
    return Engine(processor).SetupEngineProfile();
  }
  void CheckSpoolerQueue(TProcessor& processor) override { Engine(processor).CheckSpoolerQueue(); }
  void FreeEngine(TProcessor&) override {
    if (tracking_) {
      // The delayed check runs apart from this call, so it is joined before the engine link goes.
      // The tracking list stays, which keeps its documents known, and a later Engine call makes a
      // new link.
      tracking_->JoinDelayedCheck();
    }
    engine_.reset();
  }

  void AddBookMark(TProcessor& processor, const DocRegistration& doc) override {
    Tracking(processor).AddBookMark(doc);
  }
  void AddPassTrough(TProcessor& processor, const DocRegistration& doc) override {
    Tracking(processor).AddPassTrough(doc);
  }
  void FreeBookMark(TProcessor& processor, const String& path) override {
    Tracking(processor).FreeBookMark(path);
  }
  bool IsKnownDocument(const String& path) override {
    // Does not create the list: before anything was tracked there is none, and the answer is
    // simply false.
    return tracking_ && tracking_->IndexOf(path) >= 0;
  }
  void ScheduleDelayedCheck(TProcessor& processor) override {
    Tracking(processor).StartDelayedCheck();
  }
  // The pointer stays owned by this object; callers must not delete it or keep it longer.
  SpoolerJobSource* Spooler() override {
    if (!spooler_)
      spooler_ = MakeSpoolerJobSource();
    return spooler_.get();
  }

 private:
  TEngineLink& Engine(TProcessor& processor) {
    if (!engine_)
      engine_ = std::make_unique<TEngineLink>(processor);
    return *engine_;
  }

  TProcessedFilesList& Tracking(TProcessor& processor) {
    if (!tracking_) {
      TProcessedFilesList::Environment env;
      // The callbacks below keep this plain pointer, so the processor must live as long as the
      // tracking list.
      TProcessor* p = &processor;
      env.spooler = Spooler();
      // The names are read once, when the list is made, whereas the time limit below is asked for
      // at each use and so follows later changes.
      env.printer = processor.PrinterName();
      env.computer = processor.ComputerName();
      env.user = processor.UserName();
      env.output_record = processor.OutputRecord().File();
      env.max_print_time = [p] { return p->MaxPrintTime(); };
      env.known_type = [p](const String& ext) { return p->Apps().KindOf(ext) != 0; };
      env.succeeded = [p](std::unique_ptr<TProcessingDoc> d) { p->AddSucceeded(std::move(d)); };
      env.failed = [p](std::unique_ptr<TProcessingDoc> d) { p->AddFailed(std::move(d)); };
      env.queue_count = [p](int n) { p->SetDocsInQueue(n); };
      env.job_known = [p](const String& path, int64_t job_id) { p->JobKnown(path, job_id); };
      env.stopping = [p] { return p->Stopping(); };
      // A set wake-up event (the processor stopping) cuts the wait short and ends the checks.
      env.settle_wait = [p](uint32_t ms) {
        // True only when the full time passed undisturbed: an event set after 200 ms of a 500 ms
        // wait gives false at once. Stopping is asked again for a stop that came as the time ran
        // out.
        return p->Wakeup().Event(0)->WaitFor(ms) == vcl::TWaitResult::wrTimeout && !p->Stopping();
      };
      env.debug = [p](const String& text) { p->Log().LogDebug(9, text); };
      tracking_ = std::make_unique<TProcessedFilesList>(std::move(env));
    }
    return *tracking_;
  }

  TPrintPrograms programs_;
  TOfficeBackEnds office_;
  std::unique_ptr<TEngineLink> engine_;
  // Declared before tracking_, which holds a plain pointer to it: members are destroyed in reverse
  // order, so the list goes first.
  std::unique_ptr<SpoolerJobSource> spooler_;
  std::unique_ptr<TProcessedFilesList> tracking_;
};

}  // namespace

std::unique_ptr<ProcessorLinks> MakeProcessorLinks() {
  return std::make_unique<SluicegateLinks>();
}

}  // namespace sg
