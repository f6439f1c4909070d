/*
 * Turns page calls into work on one RZSession and results a job can show. Start makes sure of the
 * temporary folder, fills in the session's page inputs, runs its Begin and passes the outcome to
 * the session log; stripes then go straight to the session, and End logs the final result. A null
 * result means success throughout. A paper size has to be set before the Start of the page it
 * belongs to.
 */
#include "engine/raster/RZ.h"

#include <cerrno>
#include <cstdarg>
#include <new>

#include "engine/log/ByteSize.h"
#include "engine/log/SessionLog.h"
#include "engine/messages/Texts.h"
#include "engine/naming/OutputName.h"
#include "engine/raster/RZSession.h"
#include "imaging/base/Retcode.h"
#include "platform/shell/Files.h"
#include "platform/shell/NoFollow.h"
#include "platform/win/Format.h"
#include "platform/win/NativePath.h"

namespace engine {
namespace {

// Writes the "finished" line on every way out of a page call.
class CallScope {
 public:
  // Only the pointer is kept, so the name must outlive the scope; the callers pass literals.
  explicit CallScope(const char16_t* name) : name_(name) {
    SessionLog::Instance().Printf(u"(%s) started\n", name_);
  }
  ~CallScope() { SessionLog::Instance().Printf(u"(%s) finished\n", name_); }

 private:
  const char16_t* name_;
};

// Makes the temporary folder, every missing level of it.
bool EnsureTempFolder(const std::u16string& folder) {
  if (folder.empty()) {
    return false;
  }
  // A folder behind a link that another account owns is no temp folder for this job: the
  // link could lead anywhere.
  if (win::OpenFolderNoFollow(win::NativePath(folder), win::FolderUse::kSearch).Valid()) {
    return true;
  }
  // Only a missing folder is worth creating. Any other error, such as denied access, fails the
  // call.
  if (errno != ENOENT) {
    return false;
  }
  // The added separator and "x" make the folder itself a parent in the path handed on.
  std::u16string probe = folder;
  if (probe.back() != u'\\' && probe.back() != u'/') {
    probe += u'\\';
  }
  return CreateFolderPath(probe + u"x", false);
}

}  // namespace

std::unique_ptr<JobResult> MakeJobResult(DWORD code, const char16_t* text) {
  if (code == 0) {
    return nullptr;
  }
  // A text that is given wins even when it is empty; only null falls back to the code's own
  // message.
  if (text != nullptr) {
    return JobResult::WithDetail(code, text);
  }
  const char16_t* message = GetText(static_cast<uint32_t>(EngineErrorToTextId(code)));
  return JobResult::WithDetail(code, message != nullptr ? message : u"");
}

std::unique_ptr<JobResult> MakeDiskFullResult(uint64_t bytes, char16_t drive) {
  std::u16string size = FormatByteSize(bytes);
  return MakeJobResult(0xE1010004, PrintfText(69, size.c_str(), static_cast<int>(drive)).c_str());
}

// A failed allocation leaves session_ null instead of throwing; Start, AddStripe and End then
// answer 0xE1000002.
RZ::RZ() : session_(new (std::nothrow) RZSession()) {}

// Defined here because unique_ptr needs the complete RZSession to delete it, and the header only
// declares that class.
RZ::~RZ() = default;

std::unique_ptr<JobResult> RZ::Start(DWORD band_bits,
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
                                     const char16_t* save_path) {
  CallScope scope(u"RZ::Start");
  if (session_ == nullptr) {
    return MakeJobResult(0xE1000002, nullptr);
  }
  std::u16string folder = temp_folder != nullptr ? temp_folder : u"";
  if (!EnsureTempFolder(folder)) {
    auto result = MakeJobResult(0xE1010004, PrintfText(76, folder.c_str()).c_str());
    SessionLog::Instance().BeginSession(session_.get(), result.get());
    return result;
  }
  // The settings, adjust and watermark blocks are held by pointer, so they must stay valid while
  // the session uses them. Begin reads through all three without a null check.
  RZSession& s = *session_;
  s.band_bits = band_bits;
  s.color_mode = color_mode;
  s.x_dpi = x_dpi;
  s.y_dpi = y_dpi;
  s.page_width = width;
  s.page_height = height;
  s.settings = settings;
  s.adjust = adjust;
  s.watermark = watermark;
  s.temp_folder = folder;
  s.output_name = output_name != nullptr ? output_name : u"";
  s.save_path = save_path != nullptr ? save_path : s.output_name;
  auto result = s.Begin();
  // Begin reports this code without naming the picture, so the detail is replaced by a text with
  // its file name.
  if (result != nullptr && result->code == 0xE1010010) {
    result->detail =
        PrintfText(72, reinterpret_cast<const WatermarkPicture*>(watermark + 2)->filename);
  }
  SessionLog::Instance().BeginSession(session_.get(), result.get());
  return result;
}

// Begin reads the size when it builds PDF options. It stays in force for later pages until it is
// set again.
void RZ::SetPaperSize(uint32_t width, uint32_t height) {
  if (session_ != nullptr) {
    session_->paper_width = width;
    session_->paper_height = height;
  }
}

std::unique_ptr<JobResult> RZ::AddStripe(const uint8_t* pixels, uint32_t bytes) {
  CallScope scope(u"RZ::AddStripe");
  if (session_ == nullptr) {
    return MakeJobResult(0xE1000002, nullptr);
  }
  return session_->AddStripe(pixels, bytes);
}

std::unique_ptr<JobResult> RZ::End() {
  CallScope scope(u"RZ::End");
  if (session_ == nullptr) {
    return MakeJobResult(0xE1000002, nullptr);
  }
  auto result = session_->End();
  SessionLog::Instance().OnEnd(session_.get(), result.get());
  return result;
}

void RZ::SetProgress(JobProgress* sink) {
  if (session_ != nullptr) {
    session_->SetProgress(sink);
  }
}

}  // namespace engine
