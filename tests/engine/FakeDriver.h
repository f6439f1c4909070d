// A fake printer driver for the engine tests: it builds a JobSettings block and feeds
// synthetic 24-bit bands through an EngineJob in-process, as the driver does over RPC.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/shared/Records.h"
#include "engine/job/EngineJob.h"
#include "tests/support/Testing.h"

namespace tsl::testing {

// Bytes 0, 1, 2 of the pixel at (x, y).
using PixelFn = std::function<void(int x, int y, uint8_t* bgr)>;

// Synthetic pages.
void Gradient(int x, int y, uint8_t* p);
// Black text-like strokes on white with white margins.
void TextOnWhite(int x, int y, uint8_t* p);

struct PageOutcome {
  bool started = false;
  std::vector<bool> stripes;
  bool ended = false;
};

class FakeDriver {
 public:
  // Installs the shipped macro script into the machine root; output and temporary folders
  // below `dir`.
  explicit FakeDriver(const std::string& dir);
  ~FakeDriver();

  JobSettings settings{};
  int band_rows = 64;

  void SetFormat(BYTE format, DWORD bits, DWORD flags = 0, BYTE composition = 0);
  void SetOutput(const std::u16string& path_template, DWORD flags = 0);
  void SetTemp(const std::u16string& folder);
  void SetDocument(const std::u16string& name);

  bool Create();
  PageOutcome PrintPage(int width, int height, const PixelFn& pixel);
  // Finishes the job and frees it; the job's result then (a one-file output is committed at
  // the finish, which can fail).
  DWORD Finish(DWORD report = 0);
  engine::EngineJob* job() { return job_.get(); }

  // The page's pixels as the driver rendered them: width x height x 3 bytes, bytes 0, 1, 2.
  static std::vector<uint8_t> Render(int width, int height, const PixelFn& pixel);

 private:
  std::unique_ptr<engine::EngineJob> job_;
};

}  // namespace tsl::testing
