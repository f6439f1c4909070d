#include "hotfolder/processor/engine/EngineLink.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hotfolder/processor/Processor.h"
#include "hotfolder/processor/engine/EngineProcess.h"
#include "hotfolder/shared/CommonProcs.h"
#include "platform/security/Security.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"

namespace sg {

namespace {

constexpr int32_t kUnitMm = 1;
constexpr int32_t kPortrait = 0, kLandscape = 1;
constexpr int32_t kMultiPage = 2, kSinglePage = 0;
constexpr int32_t kCompressionDefault = -1, kCcittGroup4 = 2, kFlate = 4;
constexpr int32_t kBlackWhite = 1;
constexpr int32_t kPdfFormat = 7;
constexpr int32_t kJpegBaseline = 0, kStripped = 0, kPredefinedLocation = 1, kNoPostProcessing = 0;
constexpr int32_t kQueueLimit = 20;
// How long a started engine may take to end before it is killed.
constexpr int kEngineEndMs = 5000;

}  // namespace

int32_t ColorSpaceOfDepth(int32_t depth) {
  static const int32_t kSpaces[] = {1, 132, 4, 136, 8, 24};
  return depth >= 0 && depth < 6 ? kSpaces[depth] : depth;
}

const char16_t* FormatObjectName(int32_t format) {
  static const char16_t* const kNames[] = {u"BMP", u"GIF", u"JPEG", u"TIFF",
                                           u"PCX", u"DCX", u"PNG",  u"PDF"};
  return format >= 0 && format < 8 ? kNames[format] : u"";
}

TEngineLink::~TEngineLink() {
  FreeEngine();
}

bool TEngineLink::ConnectEngineApi() {
  printer_.reset();
  api_.Disconnect();
  try {
    // Starting the engine is a change too: it writes the printer profile's options over the
    // user's "Log" and "TempPath". Without a save the engine is not reached.
    std::string error;
    if (!swap_.Save(p_.PrinterName(), &error)) {
      throw vcl::Exception(u"the user's settings NOT saved, nothing is changed - " +
                           win::Utf8ToUtf16(error));
    }
    // An engine a killed processor left would otherwise serve this one, with that one's
    // settings and rights.
    if (!connected_once_)
      EndOrphanedEngines();
    api_.Connect();
    const std::string program = EngineProgram();
    if (!program.empty())
      engines_.Add(ChildrenRunning(program), getpid());
    printer_ = api_.Printers(p_.PrinterName());
    p_.Log().LogDebug(0, u"SG_TSLAPIWrapper Created OK");
    unreachable_logged_ = false;
    // A printer removed and installed again is a new printer object: the event sink follows
    // it, or the new printer's jobs would never be seen finishing. A sink that could not be
    // made before (its engine ended while it started) is made now: without it no job's
    // engine is known and no output is given.
    const bool again = connected_once_;
    connected_once_ = true;
    if ((again || !sink_printer_) && sink_list_ != nullptr) {
      String error;
      if (!CreateEventSink(sink_list_, &error))
        p_.Log().LogError(u"Error creating TSL API events sink components: " + error);
    }
    return true;
  } catch (const vcl::Exception& e) {
    printer_.reset();
    api_.Disconnect();
    String text = u"\"" + p_.PrinterName() + u"\" - TSL interface is not found! " + e.Message();
    if (p_.PrinterName() == u"Tessaline")
      text += u"\n\rSluicegate to be terminated.";
    if (!unreachable_logged_) {
      p_.Log().LogError(text);
      unreachable_logged_ = true;
    }
    return false;
  }
}

std::unique_ptr<TAutoObject> TEngineLink::Profile() {
  if (!printer_)
    throw EOleError(u"Printers", CO_E_NOTINITIALIZED);
  return printer_->Object(u"Profile");
}

bool TEngineLink::WaitForQueue(const std::function<int()>& count) {
  int queued = count();
  while (!p_.Terminating() && queued >= kQueueLimit) {
    p_.SetWaitingForQueue(true);
    p_.Wakeup().InterruptibleSleep(500);
    queued = count();
  }
  p_.SetWaitingForQueue(false);
  return !p_.Terminating();
}

bool TEngineLink::SetupEngineProfile() {
  TProcessorLog& log = p_.Log();
  const TProcessor::Rule& rule = p_.CurrentRule();
  if (!SaveUserSettings())
    return false;
  double version = -1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      version = api_.Version();
      break;
    } catch (const vcl::Exception&) {
      if (attempt == 0)
        ConnectEngineApi();
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", version);
  log.LogDebug(0, u"APIWrapper1.Version == " + String(text, text + std::strlen(text)));
  try {
    const String current = api_.DefaultPrinter();
    log.LogDebug(0, u"APIWrapper1.DefaultPrinter == \"" + current + u"\"");
    api_.SetDefaultPrinter(p_.PrinterName());
    log.LogDebug(0, u"Default printer is set to " + api_.DefaultPrinter());
  } catch (const vcl::Exception& e) {
    log.LogDebug(0, u"APIWrapper1.DefaultPrinter NOT Set! - " + e.Message());
  }
  log.LogDebug(0, u"APIWrapper OK, will set parameters");

  // Without the engine the rule's settings cannot be written: its documents wait for the next
  // cycle rather than print on whatever the printer was set to.
  auto docs_in_queue = [this] { return printer_->Object(u"Status")->GetInt(u"DocsInQueue") + 1; };
  int queued = 0;
  try {
    if (!printer_)
      throw EOleError(u"Printers", CO_E_NOTINITIALIZED);
    queued = docs_in_queue();
    log.LogDebug(0, u"Printer OK");
  } catch (const vcl::Exception&) {
    if (!ConnectEngineApi())
      return false;
    try {
      queued = docs_in_queue();
      log.LogDebug(0, u"DocsInQueue OK");
    } catch (const vcl::Exception& e) {
      LogSetupError(e.Message());
      return false;
    }
  }
  p_.SetDocsInQueue(queued);

  const bool debug = log.GeneralSettings().debug_mask != 0;
  try {
    auto profile = Profile();
    log.LogDebug(0, u"Profile OK");
    auto page = profile->Object(u"PageSetup");
    page->PutInt(u"ResolutionX", rule.quality_x);
    page->PutInt(u"ResolutionY", rule.quality_y);
    auto crop = profile->Path(u"Adjustments.Crop");
    crop->PutInt(u"Mode", rule.crop);
    if (debug) {
      bool same = page->GetInt(u"ResolutionX") == rule.quality_x &&
                  page->GetInt(u"ResolutionY") == rule.quality_y &&
                  crop->GetInt(u"Mode") == rule.crop;
      log.LogDebug(0, same ? u"Resolution and Crop OK" : u"Resolution or Crop ERROR");
    }
    auto formats = profile->Object(u"FileFormat");
    formats->PutInt(u"ActualFormat", rule.format);
    if (debug)
      log.LogDebug(0, formats->GetInt(u"ActualFormat") == rule.format ? u"ImageFormat OK"
                                                                      : u"ImageFormat ERROR");
    const int32_t space = ColorSpaceOfDepth(rule.depth);
    log.LogDebug(0, u"Color Depth == " + vcl::IntToStr(space));
    const char16_t* name = FormatObjectName(rule.format);
    if (*name == 0)
      throw vcl::Exception(u"unknown image file format " + vcl::IntToStr(rule.format));
    auto format = formats->Object(name);
    format->PutInt(u"ColorSpace", space);
    const bool multi = rule.format == 1 || rule.format == 3 || rule.format == 5 || rule.format == 7;
    format->PutInt(u"Multipage", multi ? kMultiPage : kSinglePage);
    log.LogDebug(0, u"MultiPage OK");
    {
      auto object = formats->Object(u"TIFF");
      object->PutInt(u"Compression", kCompressionDefault);
    }
    {
      auto object = formats->Object(u"PNG");
      object->PutInt(u"Compression", 9);
    }
    // The PDF compression follows the colour space the PDF object keeps: a rule of another
    // format leaves it as it is, and the engine refuses CCITT group 4 on a colour PDF.
    auto pdf = formats->Object(u"PDF");
    const int32_t pdf_space = rule.format == kPdfFormat ? space : pdf->GetInt(u"ColorSpace");
    pdf->PutInt(u"Compression", pdf_space == kBlackWhite ? kCcittGroup4 : kFlate);
    log.LogDebug(0, u"Compression OK");
    {
      auto object = formats->Object(u"GIF");
      object->PutDouble(u"FrameDelay", 2.0);
    }
    auto jpeg = formats->Object(u"JPEG");
    jpeg->PutInt(u"Quality", 80);
    jpeg->PutInt(u"Mode", kJpegBaseline);
    {
      auto object = formats->Object(u"TIFF");
      object->PutInt(u"Segmentation", kStripped);
    }
    log.LogDebug(0, u"Segmentation ets OK");
    auto location = profile->Object(u"OutputLocation");
    location->PutInt(u"Mode", kPredefinedLocation);
    location->PutString(u"FolderPath", rule.output);
    location->PutString(u"FileName", u"&[DocName(0)].&[ImageType]");
    location->PutBool(u"OverwriteExistingFile", false);
    log.LogDebug(0, u"OutputLocation OK");
    auto advanced = profile->Object(u"Advanced");
    advanced->PutBool(u"Log", debug);
    advanced->PutString(u"TempFolderPath", u"&[TEMP]");
    advanced->PutBool(u"ShowNotifications", p_.ShowErrorMessages());
    advanced->PutBool(u"ShowProgressWnd", p_.ShowProgressWnd());
    {
      auto object = profile->Object(u"PostProcessing");
      object->PutInt(u"Mode", kNoPostProcessing);
    }
    log.LogDebug(0, u"Prof.Advanced, PostProc OK");
  } catch (const vcl::Exception& e) {
    LogSetupError(e.Message());
    return false;
  }
  setup_errors_.erase(rule.name);
  return true;
}

void TEngineLink::LogSetupError(const String& message) {
  const String& rule = p_.CurrentRule().name;
  const String line = u"Error setting parameters: \"" + rule + u"\" - " + message;
  // The rule is tried again every cycle: the same failure is an error (and a mail) only once.
  auto [at, first] = setup_errors_.try_emplace(rule, message);
  if (first || at->second != message) {
    at->second = message;
    p_.Log().LogError(line);
  } else {
    p_.Log().LogDebug(0, line);
  }
}

void TEngineLink::SetPageParams(const String& path) {
  TProcessorLog& log = p_.Log();
  const TProcessor::Rule& rule = p_.CurrentRule();
  String file = win::FileNameOf(path);
  size_t dot = file.rfind(u'.');
  String name = dot == String::npos ? file : file.substr(0, dot);
  String extension = dot == String::npos ? String() : file.substr(dot, 4);
  if (!SaveUserSettings())
    return;
  try {
    std::unique_ptr<TAutoObject> profile;
    try {
      profile = Profile();
    } catch (const vcl::Exception&) {
      if (!ConnectEngineApi())
        return;
      profile = Profile();
    }
    log.LogDebug(0, u"SetPageParams - Profile True");
    if (!WaitForQueue([this] {
          int n = printer_->Object(u"Status")->GetInt(u"DocsInQueue") + 1;
          p_.SetDocsInQueue(n - 1);
          return n;
        })) {
      return;
    }
    auto page = profile->Object(u"PageSetup");
    page->PutInt(u"Units", kUnitMm);
    log.LogDebug(0, u"SetPageParams - Units == " + vcl::IntToStr(page->GetInt(u"Units")));
    page->PutDouble(u"Width", rule.page_width);
    page->PutDouble(u"Height", rule.page_height);
    page->PutInt(u"Orientation", rule.orientation == 1 ? kLandscape : kPortrait);
    log.LogDebug(0,
                 u"SetPageParams - Orientation == " + vcl::IntToStr(page->GetInt(u"Orientation")));
    auto location = profile->Object(u"OutputLocation");
    if (vcl::SameText(extension, u".mdi"))
      location->PutString(u"FileName", name + u".&[ImageType]");
    else
      location->PutString(u"FileName", u"&[DocName(0)].&[ImageType]");
  } catch (const vcl::Exception& e) {
    log.LogError(u"Error setting page parameters: " + path + u" - " + e.Message());
  }
}

void TEngineLink::CheckSpoolerQueue() {
  if (p_.Terminating())
    return;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(p_.PrinterName().c_str(), &printer, nullptr)) {
    p_.Log().LogDebug(
        0, u"Check Spooler Queue - OpenPrinter was FAILED! " + ErrorCodeText(GetLastError()));
    return;
  }
  auto jobs = [&]() -> int {
    DWORD needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<uint8_t> buffer(needed);
    if (needed == 0 || !GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
      p_.Log().LogDebug(
          0, u"Check Spooler Queue - GetPrinter was FAILED! " + ErrorCodeText(GetLastError()));
      return 0;
    }
    return static_cast<int>(reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->cJobs);
  };
  WaitForQueue(jobs);
  ClosePrinter(printer);
}

bool TEngineLink::CreateEventSink(TProcessedFilesList* list, String* error) {
  sink_list_ = list;
  sink_printer_.reset();
  sink_api_.Disconnect();
  // The sink is the processor's first link with an engine: what others left is ended before
  // it, so that the sink is not bound to an engine ended a moment later.
  if (!connected_once_)
    EndOrphanedEngines();
  if (!SaveUserSettings()) {
    *error = u"the user's settings could not be saved";
    return false;
  }
  try {
    sink_api_.Connect();
    p_.Log().LogDebug(0, u"TSLSGEventSink-APIWrapper Created OK.");
    p_.Log().LogDebug(0, u"TSLSGEventSink-APIWrapper Connected");
    sink_printer_ = std::make_unique<TPrinter>();
    p_.Log().LogDebug(0, u"TSLSGEventSink-TSLPrinter Created True");
    auto printer = sink_api_.Printers(p_.PrinterName());
    sink_printer_->ConnectTo(printer->Dispatch());
    auto forward = [this, list](TSLEventKind kind) {
      return [this, list, kind](const TSLEvent& e) {
        list->CheckJob(e.job_name, e.error_code, vcl::Now(), kind, e.output_file, e.state,
                       e.error_text, e.job_id);
        if (kind == kOnError)
          p_.SetEngineErrorSeen();
      };
    };
    sink_printer_->SetHandlers(forward(kOnStateChange), forward(kOnError),
                               forward(kOnProgressStep));
    return true;
  } catch (const vcl::Exception& e) {
    sink_printer_.reset();
    sink_api_.Disconnect();
    *error = e.Message();
    return false;
  }
}

bool TEngineLink::SaveUserSettings() {
  std::string error;
  if (swap_.Save(p_.PrinterName(), &error)) {
    save_error_logged_ = false;
    return true;
  }
  const String line = u"The user's printer and engine settings NOT saved, nothing is changed - " +
                      win::Utf8ToUtf16(error);
  if (!save_error_logged_)
    p_.Log().LogError(line);
  else
    p_.Log().LogDebug(0, line);
  save_error_logged_ = true;
  return false;
}

bool TEngineLink::RestoreUserSettings() {
  if (!swap_.Held())
    return true;
  std::string error;
  if (swap_.Restore(&error))
    return true;
  p_.Log().LogError(u"The user's printer and engine settings NOT restored - " +
                    win::Utf8ToUtf16(error));
  return false;
}

void TEngineLink::FreeEngine(int drain_ms) {
  // Jobs still in the queue are converted with the processor's settings: the user's come back
  // once they are through.
  for (int waited = 0; swap_.Held() && printer_ && waited < drain_ms; waited += 200) {
    int queued = 0;
    try {
      queued = printer_->Object(u"Status")->GetInt(u"DocsInQueue");
    } catch (const vcl::Exception&) {
      break;
    }
    if (queued <= 0)
      break;
    usleep(200000);
  }
  sink_printer_.reset();
  sink_api_.Disconnect();
  printer_.reset();
  api_.Disconnect();
  // The engine COM started for this processor ends with it, before the user's settings go back:
  // nothing of the processor's settings lives on in it. An engine started for someone else
  // runs on.
  const std::string program = EngineProgram();
  const std::vector<win::HeldProcess> engines =
      program.empty() ? std::vector<win::HeldProcess>() : ChildrenRunning(program);
  if (!engines.empty() && EndChildren(engines, kEngineEndMs) > 0)
    p_.Log().LogDebug(0, u"The engine did not end when asked: killed");
  engines_.Forget(PidsOf(engines));
  // A processor that never reached an engine has none of its own printing to end.
  if (connected_once_)
    EndOrphanedEngines();
  RestoreUserSettings();
}

void TEngineLink::EndOrphanedEngines() {
  const std::string program = EngineProgram();
  if (program.empty())
    return;
  const std::vector<win::HeldProcess> orphans = engines_.TakeOrphans(program);
  if (!orphans.empty()) {
    EndChildren(orphans, kEngineEndMs);
    p_.Log().LogEvent(u"Ended " + vcl::IntToStr(static_cast<int32_t>(orphans.size())) +
                      u" engine(s) left running by a processor that did not shut down");
  }
  // Without an interactive session the processor's jobs go to its account's engine without a
  // session. When the processor's own engine goes mid-job, the spooler starts another for the
  // job, and an engine may start one for itself: neither is this processor's child, nor in a
  // record. Each serves only this account's unattended printing, so none outlives the
  // processor's start or stop; an interactive user's engines and other accounts' are left.
  if (win::IsInteractiveSession())
    return;
  const std::vector<win::HeldProcess> unattended = UnattendedEngines(program);
  if (unattended.empty())
    return;
  EndChildren(unattended, kEngineEndMs);
  engines_.Forget(PidsOf(unattended));
  p_.Log().LogEvent(u"Ended " + vcl::IntToStr(static_cast<int32_t>(unattended.size())) +
                    u" engine(s) of this account's printing without a session");
}

}  // namespace sg
