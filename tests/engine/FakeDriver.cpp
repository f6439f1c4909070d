#include "tests/engine/FakeDriver.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/kernel/Mapping.h"
#include "platform/kernel/Thread.h"
#include "platform/shell/Path.h"
#include "platform/win/Handle.h"

namespace tsl::testing {
namespace {

void SetField(char16_t* field, size_t capacity, const std::u16string& text) {
  size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.begin(), n, field);
  field[n] = 0;
}

}  // namespace

void Gradient(int x, int y, uint8_t* p) {
  p[0] = static_cast<uint8_t>(x * 7 + y);
  p[1] = static_cast<uint8_t>(y * 3);
  p[2] = static_cast<uint8_t>(x ^ y);
}

void TextOnWhite(int x, int y, uint8_t* p) {
  bool ink = x >= 20 && y >= 15 && ((x / 3 + y / 5) % 7 == 0) && x < 200 && y < 150;
  std::memset(p, ink ? 0 : 255, 3);
}

FakeDriver::FakeDriver(const std::string& dir) {
  namespace fs = std::filesystem;
  std::string root = getenv("TSL_ROOT") != nullptr ? getenv("TSL_ROOT") : "";
  std::string folder = root + "/spool/drivers/x64/3";
  std::error_code error;
  fs::create_directories(folder, error);
  fs::copy_file(TSL_MACRO_SCRIPT, folder + "/tsl.us", fs::copy_options::skip_existing, error);
  SetFormat(kFormatBmp, 24);
  SetOutput(win::WidePath(dir) + u"/out/page.bmp");
  SetTemp(win::WidePath(dir) + u"/tmp");
  SetDocument(u"Document");
  settings.job_id = 7;
  settings.copies = 1;
  settings.engine_depth = 24;
  settings.x_resolution = 300;
  settings.y_resolution = 300;
  SetField(settings.printer, 260, u"Tessaline");
}

FakeDriver::~FakeDriver() {
  if (job_ != nullptr) {
    job_->Finish();
  }
}

void FakeDriver::SetFormat(BYTE format, DWORD bits, DWORD flags, BYTE composition) {
  settings.format = format;
  std::memcpy(settings.format_block, &flags, 4);
  settings.format_block[4] = composition;
  std::memcpy(settings.format_block + 6, &bits, 4);
}

void FakeDriver::SetOutput(const std::u16string& path_template, DWORD flags) {
  SetField(settings.output.path, 260, path_template);
  settings.output.flags = flags;
}

void FakeDriver::SetTemp(const std::u16string& folder) {
  SetField(settings.options.temp_path, 260, folder);
}

void FakeDriver::SetDocument(const std::u16string& name) {
  SetField(settings.document, 260, name);
}

bool FakeDriver::Create() {
  job_ = engine::EngineJob::Create(settings);
  return job_ != nullptr;
}

std::vector<uint8_t> FakeDriver::Render(int width, int height, const PixelFn& pixel) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixel(x, y, &out[(static_cast<size_t>(y) * width + x) * 3]);
    }
  }
  return out;
}

PageOutcome FakeDriver::PrintPage(int width, int height, const PixelFn& pixel) {
  PageOutcome outcome;
  const uint32_t stride = ((static_cast<uint32_t>(width) * 24 + 31) / 8) & ~3u;
  PageRecord page{};
  page.width = static_cast<DWORD>(width);
  page.height = static_cast<DWORD>(height);
  page.stride = stride;
  page.band_bytes = stride * static_cast<uint32_t>(band_rows);
  page.band_count = static_cast<DWORD>((height + band_rows - 1) / band_rows);
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      page.band_bytes, nullptr);
  auto* view = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, page.band_bytes));
  HANDLE duplicate = nullptr;
  DuplicateHandle(GetCurrentProcess(), section, GetCurrentProcess(), &duplicate, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  outcome.started = job_->StartPage(page, duplicate);
  for (int top = 0; top < height; top += band_rows) {
    const int rows = std::min(band_rows, height - top);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < width; ++x) {
        pixel(x, top + y, view + static_cast<size_t>(y) * stride + 3 * static_cast<size_t>(x));
      }
    }
    outcome.stripes.push_back(job_->AddStripe(stride * static_cast<uint32_t>(rows)));
  }
  outcome.ended = job_->EndPage();
  UnmapViewOfFile(view);
  CloseHandle(section);
  return outcome;
}

DWORD FakeDriver::Finish(DWORD report) {
  if (job_ == nullptr) {
    return 0;
  }
  job_->ReportResult(report);
  job_->Finish();
  const DWORD code = job_->result().code;
  job_.reset();
  return code;
}

}  // namespace tsl::testing
