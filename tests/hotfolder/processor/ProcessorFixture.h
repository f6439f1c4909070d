// A fresh machine root with the product key, one rule and real folders, for the processor's
// tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hotfolder/processor/Processor.h"
#include "hotfolder/shared/Settings.h"
#include "tests/support/Testing.h"

namespace sg::testing {

class ProcessorFixture {
 public:
  ProcessorFixture();

  std::string Dir(const std::string& name) const { return dir_.File(name); }
  String WideDir(const std::string& name) const;
  // Saves the general settings and the rule ("Rule1"); edit them first.
  void Save();
  // A processor over the stand-in (or the given) links, started.
  std::unique_ptr<TProcessor> Start(std::unique_ptr<ProcessorLinks> links = nullptr);
  // The error log as UTF-8 text, without its byte-order mark.
  std::string ErrorLog() const;
  std::string MainLog() const;
  int Count(const std::string& text, const std::string& what) const;

  TSettings general;
  TLocalSettings rule;

 private:
  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::TempDir dir_;
  tsl::testing::ScopedEnv home_;
};

std::string ReadUtf16File(const std::string& path);
// A PDF whose pages carry the given page dictionaries' extra entries.
std::string MakePdf(const std::vector<std::string>& pages);
// Records in `record_file`, as an engine the processor started does, that its job `job_id` for
// `document` made the file `path` just now, under the name `named` (the path itself when empty).
void RecordMadeOutput(const std::string& record_file,
                      int64_t job_id,
                      const std::string& document,
                      const std::string& path,
                      const std::string& named = "");
// Where the processor of a fixture finds that record.
inline std::string OutputRecordOf(const ProcessorFixture& f) {
  return f.Dir(".local/state/sluicegate/outputs");
}

}  // namespace sg::testing
