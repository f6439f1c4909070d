// The engine's JobStream procedures in-process, as a hostile driver could call them: a
// settings block of any length (or a valid one with fuzzed format fields), then a script of
// page starts with arbitrary page records and band surfaces, bands of any size, page ends,
// result reports and closes. Prompts, windows and post-print programs are switched off, and
// pages are kept small so that a run stays short; everything else comes from the input.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/shared/Records.h"
#include "engine/rpc/JobStreamServer.h"
#include "fuzz/scratch_folder.h"
#include "imaging/base/DecoderLimits.h"
#include "imaging/formats/ImageFunctions.h"
#include "platform/kernel/Mapping.h"
#include "platform/kernel/Thread.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"

namespace {

namespace fs = std::filesystem;
namespace js = engine::rpc_server;

const std::string& Folder() {
  return tsl::fuzz::ScratchFolder();
}

void Setup() {
  static bool done = [] {
    setenv("TSL_ROOT", Folder().c_str(), 1);
    std::error_code error;
    fs::create_directories(Folder() + "/spool/drivers/x64/3", error);
    fs::copy_file(TSL_MACRO_SCRIPT, Folder() + "/spool/drivers/x64/3/tsl.us", error);
    glib::BindImageFormats();
    // As in the format targets: a zoom or band the settings declare huge is refused at 16 MiB
    // instead of being worked through (a 40 x 64 page zoomed to 3960 x 6336 ran for seconds
    // under coverage instrumentation).
    glib::SetDecoderByteLimit(uint64_t{1} << 24);
    return true;
  }();
  (void)done;
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
  }
  std::vector<uint8_t> Bytes(size_t n) {
    n = std::min(n, size_ - std::min(pos_, size_));
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

void SetField(char16_t* field, size_t capacity, const std::u16string& text) {
  size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.begin(), n, field);
  field[n] = 0;
}

std::vector<uint8_t> MakeSettings(Input& in) {
  const uint8_t mode = in.Byte();
  if (mode & 1) {
    // A raw block of any length; only a whole JobSettings may be taken.
    uint32_t length = in.U32() % 6100;
    std::vector<uint8_t> block = in.Bytes(length);
    block.resize(length);
    return block;
  }
  JobSettings s{};
  s.format = static_cast<BYTE>(in.Byte() % 9);
  // An input that ends early gives empty parts, whose data() may be null: copy only bytes.
  auto block = in.Bytes(sizeof(s.format_block));
  std::copy(block.begin(), block.end(), s.format_block);
  auto adjust = in.Bytes(sizeof(s.adjust));
  std::copy(adjust.begin(), adjust.end(), reinterpret_cast<uint8_t*>(&s.adjust));
  s.watermark_mode = in.Byte() & 1;
  SetField(reinterpret_cast<char16_t*>(s.watermark_part + 26), 128, u"&[PageNo]");
  s.engine_depth = (in.Byte() & 1) ? 32 : 24;
  s.color_mode = in.Byte() & 2;
  s.x_resolution = in.U32();
  s.y_resolution = in.U32();
  // No prompt, no windows, no post-print program: those wait for a user.
  s.output.flags = 2;
  s.post_print.mode = 0;
  s.options.flags = 0;
  std::u16string folder = win::Utf8ToUtf16(Folder());
  SetField(s.output.path, 260, folder + u"/out/page&[PageNo]");
  SetField(s.options.temp_path, 260, folder + u"/tmp");
  SetField(s.printer, 260, u"Tessaline");
  SetField(s.document, 260, u"fuzz");
  SetField(s.job_context.computer, 18, u"");
  s.copies = 1;
  std::vector<uint8_t> out(sizeof(s));
  std::memcpy(out.data(), &s, sizeof(s));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  Input in(data, size);
  std::vector<uint8_t> settings = MakeSettings(in);
  void* job = js::JobCreate(settings, static_cast<uint32_t>(settings.size()));
  // A band surface, reused by the page starts that pass one.
  HANDLE section = nullptr;
  uint8_t* view = nullptr;
  for (int step = 0; job && step < 64 && !in.empty(); ++step) {
    switch (in.Byte() % 6) {
      case 0: {
        std::vector<uint8_t> record = in.Bytes(28);
        record.resize(28);
        PageRecord page;
        std::memcpy(&page, record.data(), sizeof(page));
        // Small pages keep a run short; stride, band size and count stay as given.
        page.width %= 600;
        page.height %= 600;
        std::memcpy(record.data(), &page, sizeof(page));
        uint32_t length = (in.Byte() & 7) == 0 ? in.Byte() : 28;
        HANDLE pass = nullptr;
        if (in.Byte() & 1) {
          uint32_t bytes = in.U32() % (1 << 20);
          if (view)
            UnmapViewOfFile(view);
          if (section)
            CloseHandle(section);
          section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       std::max<uint32_t>(bytes, 1), nullptr);
          view = static_cast<uint8_t*>(
              MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, std::max<uint32_t>(bytes, 1)));
          if (view)
            std::memset(view, in.Byte(), std::max<uint32_t>(bytes, 1));
          DuplicateHandle(GetCurrentProcess(), section, GetCurrentProcess(), &pass, 0, FALSE,
                          DUPLICATE_SAME_ACCESS);
        }
        js::JobStartPage(job, record, length, pass);
        break;
      }
      case 1:
        js::JobAddStripe(job, static_cast<int32_t>(in.U32()));
        break;
      case 2:
        js::JobEndPage(job);
        break;
      case 3: {
        uint32_t length = in.Byte() % 8;
        std::vector<uint8_t> bytes = in.Bytes(length);
        js::JobReportResult(job, bytes, length);
        break;
      }
      case 4:
        js::JobClose(job);
        job = js::JobCreate(settings, static_cast<uint32_t>(settings.size()));
        break;
      default:
        js::JobAddStripe(job, static_cast<int32_t>(in.Byte()) * 4);
        break;
    }
  }
  if (job)
    js::JobClose(job);
  if (view)
    UnmapViewOfFile(view);
  if (section)
    CloseHandle(section);
  std::error_code error;
  fs::remove_all(Folder() + "/out", error);
  return 0;
}
