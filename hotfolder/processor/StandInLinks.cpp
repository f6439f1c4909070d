#include <map>
#include <mutex>

#include "hotfolder/processor/Processor.h"
#include "hotfolder/processor/ProcessorLinks.h"

namespace sg {

namespace {

class StandInLinks : public ProcessorLinks {
 public:
  bool PrintDocument(TProcessor& processor, DocumentKind, const String&) override {
    processor.AppendFailure(u"No print back-end - ");
    return false;
  }
  void TerminatePrintApps(TProcessor&) override {}
  String WordVersion(TProcessor&) override { return String(); }
  bool CreateEventSink(TProcessor&, String*) override { return true; }
  void ConnectEngineApi(TProcessor&) override {}
  bool SetupEngineProfile(TProcessor&) override { return true; }
  void CheckSpoolerQueue(TProcessor&) override {}
  void FreeEngine(TProcessor&) override {}

  void AddBookMark(TProcessor&, const DocRegistration&) override {}
  void AddPassTrough(TProcessor&, const DocRegistration& doc) override {
    std::lock_guard lock(mutex_);
    pending_[doc.path] = doc;
  }
  void FreeBookMark(TProcessor& processor, const String& path) override {
    DocRegistration doc;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(path);
      if (it == pending_.end())
        return;
      doc = it->second;
      pending_.erase(it);
    }
    auto finished = std::make_unique<TProcessingDoc>();
    finished->doc = doc;
    processor.AddSucceeded(std::move(finished));
  }
  bool IsKnownDocument(const String& path) override {
    std::lock_guard lock(mutex_);
    return pending_.count(path) != 0;
  }
  void ScheduleDelayedCheck(TProcessor&) override {}

 private:
  std::mutex mutex_;
  std::map<String, DocRegistration> pending_;
};

}  // namespace

std::unique_ptr<ProcessorLinks> MakeStandInLinks() {
  return std::make_unique<StandInLinks>();
}

}  // namespace sg
