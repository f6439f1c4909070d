// EngineJob: the engine's side of one print job. It names the output, drives the page's raster
// session through its RZ bridge, reports through its two sinks, keeps its first non-zero
// result and collects the post-print actions.
#pragma once

#include <memory>
#include <string>

#include "driver/shared/Records.h"
#include "engine/job/JobResult.h"
#include "engine/macros/MacroEvaluator.h"
#include "engine/naming/OutputName.h"
#include "engine/raster/RZ.h"

namespace engine {

class JobProgress;
class JobNotifier;
class PostPrintTask;

class EngineJob {
 public:
  // Null when the job cannot be made as a whole (no raster session).
  static std::unique_ptr<EngineJob> Create(const JobSettings& settings);
  ~EngineJob();
  EngineJob(const EngineJob&) = delete;
  EngineJob& operator=(const EngineJob&) = delete;

  // section: a handle of the band surface, closed here in every case.
  bool StartPage(const PageRecord& page, HANDLE section);
  bool AddStripe(DWORD band_bytes);
  bool EndPage();
  DWORD ReportResult(DWORD code);
  int ShowMessage(const char16_t* text, UINT style);
  // Ends the job; the object is freed right after.
  void Finish();

  bool PrepareOutputName();
  bool MakeOutputName();
  bool AskOutputName(char16_t* path);
  DWORD RunPostPrint(bool end_of_page);
  // Gives the complete output its final name; a failure becomes the job's result.
  bool CommitOutput();

  // Offers a result: it replaces the current one only while that has code 0.
  void SetResult(std::unique_ptr<JobResult> result);
  const JobResult& result() const { return *result_; }
  const std::u16string& output_file() const { return output_file_; }
  const std::u16string& output_template() const { return output_template_; }
  bool append() const { return append_; }
  DWORD page_number() const { return context_.page_number; }
  const JobSettings& settings() const { return settings_; }
  RZ& rz() { return rz_; }

 private:
  explicit EngineJob(const JobSettings& settings);
  bool OneFilePerJob() const { return (settings_.format_block[4] & 2) != 0; }
  bool AppendMode() const { return (settings_.format_block[4] & 3) == 3; }
  std::u16string Expand(const std::u16string& text, size_t capacity);
  bool CheckPage(const PageRecord& page);
  void UnmapView();

  JobSettings settings_{};
  bool overwrite_ = false;
  std::u16string output_template_;
  MacroContext context_{};
  PageRecord page_{};
  const uint8_t* view_ = nullptr;
  uint64_t view_bytes_ = 0;
  uint32_t rows_received_ = 0;
  std::u16string watermark_template_;
  JobProgress* progress_ = nullptr;
  std::unique_ptr<JobNotifier> notifier_;
  MacroEvaluator* evaluator_ = nullptr;
  std::unique_ptr<JobResult> result_;
  bool result_shown_ = false;
  std::u16string output_file_;
  // The output being written: it takes its final name when its page (or, for one file per
  // job, the job) is complete.
  std::unique_ptr<OutputPart> part_;
  // Pages saved into the output of a one-file-per-job job.
  DWORD pages_saved_ = 0;
  // A page of the job was started but not saved: a one-file output would lack it.
  bool page_lost_ = false;
  bool append_ = false;
  std::unique_ptr<PostPrintTask> post_print_;
  RZ rz_;
};

}  // namespace engine
