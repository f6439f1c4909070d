#include "engine/job/EngineJob.h"

#include <cstring>

#include "engine/job/FailureReason.h"
#include "engine/job/PostPrint.h"
#include "engine/messages/Texts.h"
#include "engine/naming/OutputName.h"
#include "engine/naming/OutputRecord.h"
#include "engine/progress/Sinks.h"
#include "engine/raster/RZSession.h"
#include "platform/kernel/Mapping.h"
#include "platform/kernel/Process.h"
#include "platform/security/Security.h"
#include "platform/user/CommDlg.h"
#include "platform/user/User.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"

namespace engine {
namespace {

constexpr const char16_t* kDefaultTemplate =
    u"&[System Drive]\\TSL Output Files\\&[DocName(0)].&[ImageType]";

struct SaveFormat {
  const char16_t* pattern;
  const char16_t* name;
  uint32_t text;
  const char16_t* shown;
};
constexpr SaveFormat kSaveFormats[] = {
    {u"*.bmp", u"BMP", 25, u"*.bmp"},
    {u"*.gif", u"GIF", 25, u"*.gif"},
    {u"*.jpg;*.jpeg;*.jpe", u"JPEG", 25, u"*.jpg *.jpeg, *.jpe"},
    {u"*.tif;*.tiff", u"TIFF", 25, u"*.tif, *.tiff"},
    {u"*.pcx", u"PCX", 25, u"*.pcx"},
    {u"*.dcx", u"DCX", 25, u"*.dcx"},
    {u"*.png", u"PNG", 25, u"*.png"},
    {u"*.pdf", u"PDF", 66, u"*.pdf"},
};

void CopyField(char16_t* field, size_t capacity, const std::u16string& text) {
  size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(field, text.data(), n * sizeof(char16_t));
  field[n] = 0;
}

// The characters the system's ANSI code page cannot hold become what the conversion makes of
// them.
std::u16string RoundTripAnsi(const std::u16string& path) {
  char narrow[MAX_PATH] = {};
  int n = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, narrow, MAX_PATH, nullptr, nullptr);
  if (n <= 0) {
    return path;
  }
  char16_t wide[MAX_PATH] = {};
  if (MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, MAX_PATH) <= 0) {
    return path;
  }
  return wide;
}

UINT_PTR SaveDialogHook(HWND window, UINT message, WPARAM, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    HWND frame = window;
    while (frame != nullptr && (GetWindowLongW(frame, GWL_STYLE) & WS_POPUP) == 0) {
      frame = GetParent(frame);
    }
    if (frame != nullptr) {
      RECT desktop{}, rect{};
      GetWindowRect(GetDesktopWindow(), &desktop);
      GetWindowRect(frame, &rect);
      int width = rect.right - rect.left;
      int height = rect.bottom - rect.top;
      SetWindowPos(frame, HWND_TOPMOST, (desktop.left + desktop.right - width) / 2,
                   (desktop.top + desktop.bottom - height) / 2, 0, 0, SWP_NOSIZE);
      SetForegroundWindow(frame);
    }
  } else if (message == WM_NOTIFY && lparam != 0 &&
             reinterpret_cast<const NMHDR*>(lparam)->code == CDN_INITDONE) {
    SetWindowPos(GetParent(window), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  return 0;
}

}  // namespace

std::unique_ptr<EngineJob> EngineJob::Create(const JobSettings& settings) {
  std::unique_ptr<EngineJob> job(new EngineJob(settings));
  if (!job->rz_.ok()) {
    return nullptr;
  }
  return job;
}

EngineJob::EngineJob(const JobSettings& settings) : settings_(settings) {
  if (settings_.watermark_mode == 1) {
    const auto* text = reinterpret_cast<const WatermarkText*>(settings_.watermark_part);
    watermark_template_ = FieldText(text->text, 128);
  }
  MacroContext::Init(&context_, &settings_);
  result_ = JobResult::Make(kResultOk);
  const DWORD output_bits = ReadField32(settings_.format_block + 6);
  int32_t steps = output_bits < settings_.engine_depth ? 3 : 2;
  const char16_t* computer = settings_.job_context.computer;
  progress_ = CreateJobProgress(computer);
  notifier_.reset(CreateJobNotifier(computer));
  progress_->Show(settings_.options.flags & 1);
  progress_->Begin(steps);
  progress_->SetText(0, 0, u"");
  progress_->SetState(settings_.printer, ST_READY);
  notifier_->NotifyJob(settings_.printer, {settings_.job_id, settings_.document, u""});
  rz_.SetProgress(progress_);
  evaluator_ = SetJobMacroContext(&context_);

  output_template_ = FieldText(settings_.output.path, MAX_PATH);
  if (output_template_.empty()) {
    output_template_ = kDefaultTemplate;
  }
  if (settings_.output.flags & kOutputPrompt) {
    size_t slash = output_template_.find_last_of(u"\\/");
    if (slash != std::u16string::npos) {
      output_template_.resize(slash);
      output_template_ += u"\\&[DocName(0)].&[ImageType]";
    }
  }
  if (OneFilePerJob()) {
    PrepareOutputName();
  }
  const DWORD mode = settings_.post_print.mode;
  if (mode == 1) {
    post_print_ = std::make_unique<PostPrintTask>(1, u"explorer.exe", progress_);
  } else if (mode == 2) {
    post_print_ = std::make_unique<PostPrintTask>(2, u"", progress_);
  } else if (mode == 3 && settings_.post_print.app_path[0] != 0) {
    post_print_ = std::make_unique<PostPrintTask>(
        3, FieldText(settings_.post_print.app_path, MAX_PATH), progress_);
  }
}

EngineJob::~EngineJob() {
  part_.reset();
  if (evaluator_ != nullptr) {
    evaluator_->ReleaseContext(&context_);
  }
  if (progress_ != nullptr) {
    DestroyJobProgress(progress_);
  }
  UnmapView();
}

void EngineJob::SetResult(std::unique_ptr<JobResult> result) {
  if (result == nullptr) {
    return;
  }
  if (result_ == nullptr || result_->code == kResultOk) {
    result_ = std::move(result);
    // An output folder the job cannot write is named in the job's status, with why.
    const std::u16string reason = OutputFolderReason(*result_, win::CurrentIdentity().user);
    if (!reason.empty()) {
      TellSpoolerWhy(FieldText(settings_.printer, 260).c_str(), settings_.job_id, reason);
    }
  }
}

std::u16string EngineJob::Expand(const std::u16string& text, size_t capacity) {
  if (evaluator_ == nullptr) {
    return text;
  }
  return evaluator_->ExpandFor(&context_, text, capacity);
}

void EngineJob::UnmapView() {
  if (view_ != nullptr) {
    UnmapViewOfFile(view_);
    view_ = nullptr;
  }
  view_bytes_ = 0;
}

bool EngineJob::CheckPage(const PageRecord& page) {
  // The record comes from the driver process: a stride too short for the row, not whole
  // words, or an empty band would make the writers read past the view.
  const uint64_t bits = settings_.engine_depth;
  const uint64_t minimum = ((page.width * bits + 31) / 8) & ~uint64_t{3};
  return page.width != 0 && page.height != 0 && page.stride % 4 == 0 && page.stride >= minimum &&
         page.band_bytes != 0 && page.band_count != 0 && (bits == 24 || bits == 32);
}

bool EngineJob::StartPage(const PageRecord& page, HANDLE section) {
  page_ = page;
  rows_received_ = 0;
  bool view_ok = true;
  if (section != nullptr) {
    UnmapView();
    if (CheckPage(page)) {
      uint64_t size = win::MappingSize(section);
      if (size >= page.band_bytes) {
        view_ = static_cast<const uint8_t*>(
            MapViewOfFile(section, FILE_MAP_READ, 0, 0, page.band_bytes));
      }
      view_bytes_ = view_ != nullptr ? page.band_bytes : 0;
    }
    CloseHandle(section);
    view_ok = view_ != nullptr;
  } else {
    view_ok = view_ != nullptr && CheckPage(page) && page.band_bytes <= view_bytes_;
  }
  progress_->SetText(0, context_.page_number, u"");
  progress_->SetState(settings_.printer, ST_RENDERING);
  if (!OneFilePerJob()) {
    PrepareOutputName();
  }
  if (settings_.watermark_mode == 1 && evaluator_ != nullptr) {
    auto* text = reinterpret_cast<WatermarkText*>(settings_.watermark_part);
    CopyField(text->text, 128, Expand(watermark_template_, 128));
  }
  if (settings_.options.temp_path[0] == 0) {
    CopyField(settings_.options.temp_path, MAX_PATH, u"&[TEMP]");
  }
  std::u16string temp = Expand(FieldText(settings_.options.temp_path, MAX_PATH), MAX_PATH);
  if (!view_ok) {
    SetResult(JobResult::Make(kResultInternalDriverError));
  }
  if (result_->code != kResultOk) {
    page_lost_ = true;
    return false;
  }
  rz_.SetPaperSize(page_.paper_width, page_.paper_height);
  SetResult(rz_.Start(
      settings_.engine_depth, settings_.color_mode, static_cast<int32_t>(settings_.x_resolution),
      static_cast<int32_t>(settings_.y_resolution), static_cast<int32_t>(page_.width),
      static_cast<int32_t>(page_.height), &settings_, &settings_.adjust, &settings_.watermark_mode,
      temp.c_str(), output_file_.c_str(),
      part_ != nullptr ? part_->write_path().c_str() : output_file_.c_str()));
  if (result_->code >= kResultFailureFloor) {
    page_lost_ = true;
    return false;
  }
  progress_->SetText(0, 0, GetText(19));
  progress_->SetStripeRange(0, static_cast<int32_t>(page_.band_count));
  return true;
}

bool EngineJob::AddStripe(DWORD band_bytes) {
  if (result_->code != kResultOk) {
    return false;
  }
  if (progress_->IsCancelled()) {
    SetResult(JobResult::Make(kResultCancelled));
    return false;
  }
  // A band must lie in the view, hold whole rows and stay inside the page.
  const uint32_t stride = page_.stride;
  const uint32_t rows = stride != 0 ? band_bytes / stride : 0;
  if (view_ == nullptr || band_bytes == 0 || band_bytes > view_bytes_ || stride == 0 ||
      band_bytes % stride != 0 || rows > page_.height - rows_received_) {
    SetResult(JobResult::Make(kResultInternalDriverError));
    return false;
  }
  rows_received_ += rows;
  auto result = rz_.AddStripe(view_, band_bytes);
  bool failed = result != nullptr && result->code >= kResultFailureFloor;
  SetResult(std::move(result));
  if (failed) {
    return false;
  }
  progress_->AdvanceStripes(1);
  return true;
}

bool EngineJob::EndPage() {
  progress_->SetState(settings_.printer, ST_SAVING);
  bool saved = false;
  if (result_->code == kResultOk) {
    SetResult(rz_.End());
    // A page is saved even when the job learns of a lesser failure (a missing watermark).
    saved = rz_.session() != nullptr && rz_.session()->last_save() == glib::kRCOK;
  }
  if (!saved) {
    page_lost_ = true;
  } else if (OneFilePerJob()) {
    ++pages_saved_;
  } else {
    CommitOutput();
  }
  if (result_->code == kResultOk) {
    if (!OneFilePerJob()) {
      RunPostPrint(true);
    }
    ++context_.page_number;
  } else if (!OneFilePerJob()) {
    part_.reset();
  }
  progress_->SetPage(1, 1);
  return result_->code < kResultFailureFloor;
}

bool EngineJob::CommitOutput() {
  if (part_ == nullptr) {
    return false;
  }
  const DWORD error = part_->Commit();
  const uint64_t device = part_->device(), inode = part_->inode();
  part_.reset();
  if (error != 0) {
    SetResult(JobResult::WithPath(kResultFileNotCreated, output_file_, error));
    return false;
  }
  // The processor that started this engine learns which file this job made.
  RecordOutput(settings_.job_id, FieldText(settings_.document, 260), output_file_, device, inode);
  return true;
}

DWORD EngineJob::ReportResult(DWORD code) {
  if (result_shown_) {
    return 1;
  }
  std::unique_ptr<JobResult> given;
  const JobResult* report = result_.get();
  if (code != 0) {
    given = JobResult::Make(code);
    report = given.get();
  }
  std::u16string text = JobResultText(*report);
  if (report->code != 0) {
    notifier_->NotifyError(settings_.printer, report->code, text.c_str());
  }
  const UINT base = MB_TOPMOST | MB_SETFOREGROUND;
  switch (ClassOf(report->code)) {
    case ResultClass::kInformation:
      ShowMessage(text.c_str(), base | MB_ICONINFORMATION);
      break;
    case ResultClass::kWarning:
      ShowMessage(text.c_str(), base | MB_ICONWARNING);
      break;
    case ResultClass::kFailure: {
      std::u16string application = FieldText(settings_.job_context.description, MAX_PATH);
      std::u16string full = FormatString(34, {text.c_str(), application.c_str(), u"Windows 2000+"});
      ShowMessage(full.c_str(), base | MB_ICONWARNING);
      break;
    }
    case ResultClass::kSuccess:
      break;
  }
  result_shown_ = true;
  return 1;
}

int EngineJob::ShowMessage(const char16_t* text, UINT style) {
  if ((settings_.options.flags & 2) == 0) {
    return 0;
  }
  return progress_->MessageBox(settings_.printer, text, style);
}

void EngineJob::Finish() {
  progress_->SetState(settings_.printer, ST_READY);
  // A one-file output appears whole, once its last page is saved; a job that lost a page leaves
  // none.
  if (OneFilePerJob() && pages_saved_ > 0 && !page_lost_) {
    CommitOutput();
  }
  part_.reset();
  if (result_->code == kResultOk && OneFilePerJob()) {
    RunPostPrint(false);
  }
  if (evaluator_ != nullptr) {
    evaluator_->ReleaseContext(&context_);
    evaluator_ = nullptr;
  }
  if (post_print_ != nullptr) {
    post_print_->AdoptProgress();
    progress_ = nullptr;
    StartPostPrintThread(post_print_.release());
  } else {
    progress_->Show(false);
    DestroyJobProgress(progress_);
    progress_ = nullptr;
  }
  notifier_.reset();
  UnmapView();
}

bool EngineJob::PrepareOutputName() {
  bool made = MakeOutputName();
  notifier_->NotifyJob(settings_.printer,
                       {settings_.job_id, settings_.document, output_file_.c_str()});
  return made;
}

bool EngineJob::MakeOutputName() {
  overwrite_ = (settings_.output.flags & kOutputOverwrite) != 0;
  if (evaluator_ == nullptr) {
    SetResult(JobResult::Make(kResultMacroError));
    return false;
  }
  std::u16string path = Expand(output_template_, MAX_PATH);
  UseNativeSeparators(&path);
  if ((settings_.output.flags & kOutputPrompt) == 0) {
    path = RoundTripAnsi(path);
    ReplaceReservedCharacters(&path);
    if (!CreateFolderPath(path, false)) {
      SetResult(JobResult::WithPath(kResultFolderNotCreated, path, GetLastError()));
      return false;
    }
  } else if (context_.page_number == 1) {
    char16_t buffer[MAX_PATH] = {};
    CopyField(buffer, MAX_PATH, path);
    if (!AskOutputName(buffer)) {
      SetResult(JobResult::Make(kResultCancelled));
      return false;
    }
    path = buffer;
    output_template_ = path;
  } else {
    overwrite_ = false;
  }
  // A name another page of this job reserved and did not write is given back first.
  part_.reset();
  ProbeResult probe = ReserveOutputName(path, overwrite_, AppendMode(), JobCreationMask(settings_));
  output_file_ = probe.name;
  if (probe.error != 0) {
    SetResult(JobResult::WithPath(kResultFileNotCreated, probe.name, probe.error));
    return false;
  }
  append_ = probe.append;
  part_ = std::move(probe.part);
  CopyField(context_.settings.output.path, MAX_PATH, output_file_);
  return true;
}

bool EngineJob::AskOutputName(char16_t* path) {
  OPENFILENAMEW ofn{};
  // The record without its last three fields, as the job has always filled it.
  ofn.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
  ofn.hwndOwner = GetDesktopWindow();
  ofn.lpstrFile = path;
  ofn.nMaxFile = MAX_PATH;
  std::u16string title = GetText(23) != nullptr ? GetText(23) : u"";
  ofn.lpstrTitle = title.c_str();
  ofn.lpfnHook = SaveDialogHook;
  ofn.Flags = OFN_LONGNAMES | OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_ENABLEHOOK | OFN_NOCHANGEDIR |
              OFN_HIDEREADONLY;
  if (AppendMode()) {
    ofn.Flags |= OFN_NOTESTFILECREATE;
    overwrite_ = false;
  } else {
    ofn.Flags |= OFN_OVERWRITEPROMPT;
    overwrite_ = true;
  }
  std::u16string proposed = path;
  std::u16string initial;
  size_t slash = proposed.find_last_of(u"\\/");
  if (slash != std::u16string::npos) {
    std::u16string deepest;
    if (CreateFolderPath(proposed.substr(0, slash + 1), true, &deepest)) {
      initial = deepest;
    }
    CopyField(path, MAX_PATH, proposed.substr(slash + 1));
  }
  if (!initial.empty()) {
    ofn.lpstrInitialDir = initial.c_str();
  }
  const SaveFormat& format = kSaveFormats[settings_.format < 8 ? settings_.format : 0];
  std::u16string kind = FormatString(format.text, {format.name});
  std::u16string filter = kind + u" (" + format.shown + u")";
  filter.push_back(0);
  filter += format.pattern;
  filter.push_back(0);
  filter.push_back(0);
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrDefExt = format.name;
  return GetSaveFileNameW(&ofn) != FALSE;
}

DWORD EngineJob::RunPostPrint(bool end_of_page) {
  const DWORD mode = settings_.post_print.mode;
  if (mode == 0) {
    return 1;
  }
  if (post_print_ != nullptr) {
    if (mode == 1 || mode == 2) {
      if (!(end_of_page && context_.page_number > 1)) {
        post_print_->Add({output_file_});
      }
    } else if (mode == 3 && evaluator_ != nullptr) {
      // The parameters are split into arguments before expansion, so that a macro value with
      // quotes or blanks stays inside its own argument.
      std::vector<std::u16string> arguments;
      for (const auto& part :
           win::SplitCommandLine(u"x " + FieldText(settings_.post_print.app_params, MAX_PATH))) {
        arguments.push_back(Expand(part, MAX_PATH));
      }
      if (!arguments.empty()) {
        arguments.erase(arguments.begin());
      }
      post_print_->Add(std::move(arguments));
    }
  }
  progress_->SetPage(1, 1);
  return 1;
}

}  // namespace engine
