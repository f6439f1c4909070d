// RZ: the job's bridge to its page worker. Every page call is logged to the session log and
// handed to the RZSession, which assembles the bands into the page's row file and saves the
// page at its end.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/shared/Records.h"
#include "engine/job/JobResult.h"

namespace engine {

class JobProgress;
class RZSession;

class RZ {
 public:
  RZ();
  ~RZ();
  RZ(const RZ&) = delete;
  RZ& operator=(const RZ&) = delete;

  // False when the session could not be made: a job without one cannot print.
  bool ok() const { return session_ != nullptr; }

  std::unique_ptr<JobResult> Start(DWORD band_bits,
                                   DWORD color_mode,
                                   int32_t x_dpi,
                                   int32_t y_dpi,
                                   int32_t width,
                                   int32_t height,
                                   JobSettings* settings,
                                   AdjustSettings* adjust,
                                   BYTE* watermark,
                                   const char16_t* temp_folder,
                                   const char16_t* output_name,
                                   const char16_t* save_path = nullptr);
  // bytes = rows x stride of the band.
  // The paper of the pages started next, in 1/10 mm (0: only the pixels are known).
  void SetPaperSize(uint32_t width, uint32_t height);
  std::unique_ptr<JobResult> AddStripe(const uint8_t* pixels, uint32_t bytes);
  std::unique_ptr<JobResult> End();
  void SetProgress(JobProgress* sink);

  RZSession* session() { return session_.get(); }

 private:
  std::unique_ptr<RZSession> session_;
};

// Null for code 0; otherwise the code with the given text, or the code's message.
std::unique_ptr<JobResult> MakeJobResult(DWORD code, const char16_t* text);
// 0xE1010004 with the disk-full text: the size needed and the drive.
std::unique_ptr<JobResult> MakeDiskFullResult(uint64_t bytes, char16_t drive);

}  // namespace engine
