/*
 * Drives the print engine for the processor: connects to it, writes each rule's settings into the
 * printer profile, holds back new documents while the queue is full, and listens for job events
 * over a second connection. Before a profile value is first changed, Remember stores the user's
 * own in saved_; the default printer and the engine's registry settings are kept likewise.
 * SetupEngineProfile prepares a rule, SetPageParams a document. FreeEngine waits for queued jobs,
 * has RestoreUserSettings put the user's values back and then drops both connections.
 */
#include "hotfolder/processor/EngineLink.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hotfolder/processor/Processor.h"
#include "hotfolder/shared/CommonProcs.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/WinSpool.h"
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
// The engine's per-user settings, and the two of them a profile write may change.
constexpr char16_t kEngineUserKey[] = u"Software\\Norvane\\Tessaline";
constexpr const char16_t* kEngineUserSettings[] = {u"Log", u"TempPath"};
// A value larger than this is no setting the engine wrote: it is left alone.
constexpr DWORD kMaxSettingBytes = 64 * 1024;

}  // namespace

// Depths 0 to 5 are indexes into the table, so 1 gives 132 and 5 gives 24; a value outside it is
// passed on unchanged as the colour space.
int32_t ColorSpaceOfDepth(int32_t depth) {
  static const int32_t kSpaces[] = {1, 132, 4, 136, 8, 24};
  return depth >= 0 && depth < 6 ? kSpaces[depth] : depth;
}

// Indexed by the rule's format number, with 7 for PDF as in kPdfFormat. The empty string marks an
// unknown format, which SetupEngineProfile turns into an exception.
const char16_t* FormatObjectName(int32_t format) {
  static const char16_t* const kNames[] = {u"BMP", u"GIF", u"JPEG", u"TIFF",
                                           u"PCX", u"DCX", u"PNG",  u"PDF"};
  return format >= 0 && format < 8 ? kNames[format] : u"";
}

// Gives the user's settings back even when nobody called FreeEngine; after an earlier call it
// tries again whatever could not be restored then.
TEngineLink::~TEngineLink() {
  FreeEngine();
}

bool TEngineLink::ConnectEngineApi() {
  // The printer object came from this connection, so it goes before the connection is closed.
  printer_.reset();
  api_.Disconnect();
  // Before the engine starts: starting it writes the printer profile's options over the
  // user's "Log" and "TempPath" as well.
  if (!settings_saved_)
    RememberEngineSettings();
  try {
    api_.Connect();
    printer_ = api_.Printers(p_.PrinterName());
    p_.Log().LogDebug(0, u"SG_TSLAPIWrapper Created OK");
    unreachable_logged_ = false;
    // A printer removed and installed again is a new printer object: the event sink follows
    // it, or the new printer's jobs would never be seen finishing.
    const bool again = connected_once_;
    connected_once_ = true;
    // Runs on reconnects, once CreateEventSink has been given a list. A failure here is logged,
    // but the connection itself still counts as made.
    if (again && sink_list_ != nullptr) {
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
    // The connection is tried again and again while the engine is away, so the error is logged
    // once, and again only after a connection has succeeded in between.
    if (!unreachable_logged_) {
      p_.Log().LogError(text);
      unreachable_logged_ = true;
    }
    return false;
  }
}

// Throws without a printer instead of returning null; SetPageParams relies on that to start a
// reconnect.
std::unique_ptr<TAutoObject> TEngineLink::Profile() {
  if (!printer_)
    throw EOleError(u"Printers", CO_E_NOTINITIALIZED);
  return printer_->Object(u"Profile");
}

// Asks count() again about every half second while it is at 20 or more. The waiting flag is
// cleared on both ways out, and false means that the processor is terminating.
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
  // Two tries with a reconnect between them. If both fail, -1.0 is logged and the decision is left
  // to the queue check further down.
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
    // Taken once: on later rules the default is already the processor's own printer, and saving
    // that would lose the user's choice.
    if (!default_printer_saved_) {
      default_printer_saved_ = true;
      user_default_printer_ = current;
    }
    api_.SetDefaultPrinter(p_.PrinterName());
    log.LogDebug(0, u"Default printer is set to " + api_.DefaultPrinter());
  } catch (const vcl::Exception& e) {
    // Not fatal: the rule's parameters are still written when the default printer could not be
    // changed.
    log.LogDebug(0, u"APIWrapper1.DefaultPrinter NOT Set! - " + e.Message());
  }
  log.LogDebug(0, u"APIWrapper OK, will set parameters");

  // Without the engine the rule's settings cannot be written: its documents wait for the next
  // cycle rather than print on whatever the printer was set to.
  auto docs_in_queue = [this] { return printer_->Object(u"Status")->GetInt(u"DocsInQueue") + 1; };
  int queued = 0;
  try {
    // The pointer is null after a failed connect; throwing sends this case down the same reconnect
    // path as an engine that stopped answering.
    if (!printer_)
      throw EOleError(u"Printers", CO_E_NOTINITIALIZED);
    queued = docs_in_queue();
    log.LogDebug(0, u"Printer OK");
  } catch (const vcl::Exception&) {
    if (!ConnectEngineApi())
      return false;
    try {
      // The lambda reads printer_ at the time of the call, so it now asks the object that
      // ConnectEngineApi has just fetched.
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
    // Each write below follows a Remember of the same value. The order matters: saved after the
    // write, the processor's value would pass for the user's and be put back at the end.
    auto profile = Profile();
    log.LogDebug(0, u"Profile OK");
    auto page = profile->Object(u"PageSetup");
    Remember(*page, u"PageSetup", u"ResolutionX", 'i');
    page->PutInt(u"ResolutionX", rule.quality_x);
    Remember(*page, u"PageSetup", u"ResolutionY", 'i');
    page->PutInt(u"ResolutionY", rule.quality_y);
    auto crop = profile->Path(u"Adjustments.Crop");
    Remember(*crop, u"Adjustments.Crop", u"Mode", 'i');
    crop->PutInt(u"Mode", rule.crop);
    if (debug) {
      // With debugging on, the values are read back and compared; a mismatch is logged but does
      // not fail the setup.
      bool same = page->GetInt(u"ResolutionX") == rule.quality_x &&
                  page->GetInt(u"ResolutionY") == rule.quality_y &&
                  crop->GetInt(u"Mode") == rule.crop;
      log.LogDebug(0, same ? u"Resolution and Crop OK" : u"Resolution or Crop ERROR");
    }
    auto formats = profile->Object(u"FileFormat");
    Remember(*formats, u"FileFormat", u"ActualFormat", 'i');
    formats->PutInt(u"ActualFormat", rule.format);
    if (debug)
      log.LogDebug(0, formats->GetInt(u"ActualFormat") == rule.format ? u"ImageFormat OK"
                                                                      : u"ImageFormat ERROR");
    const int32_t space = ColorSpaceOfDepth(rule.depth);
    log.LogDebug(0, u"Color Depth == " + vcl::IntToStr(space));
    const char16_t* name = FormatObjectName(rule.format);
    // Caught at the end of this function, so the rule fails through LogSetupError just as it does
    // on an engine error.
    if (*name == 0)
      throw vcl::Exception(u"unknown image file format " + vcl::IntToStr(rule.format));
    auto format = formats->Object(name);
    Remember(*format, String(u"FileFormat.") + name, u"ColorSpace", 'i');
    format->PutInt(u"ColorSpace", space);
    // GIF, TIFF, DCX and PDF, by the order in FormatObjectName; the other four are set to single
    // page.
    const bool multi = rule.format == 1 || rule.format == 3 || rule.format == 5 || rule.format == 7;
    Remember(*format, String(u"FileFormat.") + name, u"Multipage", 'i');
    format->PutInt(u"Multipage", multi ? kMultiPage : kSinglePage);
    log.LogDebug(0, u"MultiPage OK");
    {
      // From here on the options of the single formats are written for each rule, whatever format
      // the rule itself uses.
      auto object = formats->Object(u"TIFF");
      Remember(*object, u"FileFormat.TIFF", u"Compression", 'i');
      object->PutInt(u"Compression", kCompressionDefault);
    }
    {
      auto object = formats->Object(u"PNG");
      Remember(*object, u"FileFormat.PNG", u"Compression", 'i');
      object->PutInt(u"Compression", 9);
    }
    // The PDF compression follows the colour space the PDF object keeps: a rule of another
    // format leaves it as it is, and the engine refuses CCITT group 4 on a colour PDF.
    auto pdf = formats->Object(u"PDF");
    // A PDF rule with depth 0 has colour space 1 and gets CCITT group 4; with depth 5 the space is
    // 24 and it gets Flate.
    const int32_t pdf_space = rule.format == kPdfFormat ? space : pdf->GetInt(u"ColorSpace");
    Remember(*pdf, u"FileFormat.PDF", u"Compression", 'i');
    pdf->PutInt(u"Compression", pdf_space == kBlackWhite ? kCcittGroup4 : kFlate);
    log.LogDebug(0, u"Compression OK");
    {
      auto object = formats->Object(u"GIF");
      Remember(*object, u"FileFormat.GIF", u"FrameDelay", 'd');
      object->PutDouble(u"FrameDelay", 2.0);
    }
    auto jpeg = formats->Object(u"JPEG");
    Remember(*jpeg, u"FileFormat.JPEG", u"Quality", 'i');
    jpeg->PutInt(u"Quality", 80);
    Remember(*jpeg, u"FileFormat.JPEG", u"Mode", 'i');
    jpeg->PutInt(u"Mode", kJpegBaseline);
    {
      auto object = formats->Object(u"TIFF");
      Remember(*object, u"FileFormat.TIFF", u"Segmentation", 'i');
      object->PutInt(u"Segmentation", kStripped);
    }
    log.LogDebug(0, u"Segmentation ets OK");
    auto location = profile->Object(u"OutputLocation");
    Remember(*location, u"OutputLocation", u"Mode", 'i');
    location->PutInt(u"Mode", kPredefinedLocation);
    Remember(*location, u"OutputLocation", u"FolderPath", 's');
    location->PutString(u"FolderPath", rule.output);
    Remember(*location, u"OutputLocation", u"FileName", 's');
    location->PutString(u"FileName", u"&[DocName(0)].&[ImageType]");
    Remember(*location, u"OutputLocation", u"OverwriteExistingFile", 'b');
    location->PutBool(u"OverwriteExistingFile", false);
    log.LogDebug(0, u"OutputLocation OK");
    auto advanced = profile->Object(u"Advanced");
    Remember(*advanced, u"Advanced", u"Log", 'b');
    advanced->PutBool(u"Log", debug);
    Remember(*advanced, u"Advanced", u"TempFolderPath", 's');
    advanced->PutString(u"TempFolderPath", u"&[TEMP]");
    Remember(*advanced, u"Advanced", u"ShowNotifications", 'b');
    advanced->PutBool(u"ShowNotifications", p_.ShowErrorMessages());
    Remember(*advanced, u"Advanced", u"ShowProgressWnd", 'b');
    advanced->PutBool(u"ShowProgressWnd", p_.ShowProgressWnd());
    {
      auto object = profile->Object(u"PostProcessing");
      Remember(*object, u"PostProcessing", u"Mode", 'i');
      object->PutInt(u"Mode", kNoPostProcessing);
    }
    log.LogDebug(0, u"Prof.Advanced, PostProc OK");
  } catch (const vcl::Exception& e) {
    // Values written before the failure stay in the profile; saved_ already holds the user's, so
    // they can still be put back.
    LogSetupError(e.Message());
    return false;
  }
  // Forgets the last failure, so the next one of this rule is logged as an error even if its
  // message is the same.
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
  // At most four characters, the dot included: "plan.mdi" gives ".mdi" and "a.docx" gives ".doc".
  String extension = dot == String::npos ? String() : file.substr(dot, 4);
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
    // The document about to be printed counts too: with 19 in the queue n is 20, the limit, and
    // the wait lasts until 18 or fewer are left. The page settings are written only after that.
    if (!WaitForQueue([this] {
          int n = printer_->Object(u"Status")->GetInt(u"DocsInQueue") + 1;
          p_.SetDocsInQueue(n - 1);
          return n;
        })) {
      return;
    }
    auto page = profile->Object(u"PageSetup");
    Remember(*page, u"PageSetup", u"Units", 'i');
    page->PutInt(u"Units", kUnitMm);
    log.LogDebug(0, u"SetPageParams - Units == " + vcl::IntToStr(page->GetInt(u"Units")));
    Remember(*page, u"PageSetup", u"Width", 'd');
    page->PutDouble(u"Width", rule.page_width);
    Remember(*page, u"PageSetup", u"Height", 'd');
    page->PutDouble(u"Height", rule.page_height);
    Remember(*page, u"PageSetup", u"Orientation", 'i');
    // A rule value other than 1 gives portrait.
    page->PutInt(u"Orientation", rule.orientation == 1 ? kLandscape : kPortrait);
    log.LogDebug(0,
                 u"SetPageParams - Orientation == " + vcl::IntToStr(page->GetInt(u"Orientation")));
    auto location = profile->Object(u"OutputLocation");
    Remember(*location, u"OutputLocation", u"FileName", 's');
    // The name is taken from the file here instead of the engine's DocName. The other branch has
    // to write the usual pattern again, or the next document would inherit this one's name.
    if (vcl::SameText(extension, u".mdi"))
      location->PutString(u"FileName", name + u".&[ImageType]");
    else
      location->PutString(u"FileName", u"&[DocName(0)].&[ImageType]");
  } catch (const vcl::Exception& e) {
    log.LogError(u"Error setting page parameters: " + path + u" - " + e.Message());
  }
}

// Holds the caller back by the spooler's own job count, without going through the engine. One
// printer handle serves all the polls and is closed after the wait.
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
    // The first call has no buffer and is made just to learn the size: the strings of the level 2
    // data follow the structure, so its length varies.
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<uint8_t> buffer(needed);
    if (needed == 0 || !GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
      p_.Log().LogDebug(
          0, u"Check Spooler Queue - GetPrinter was FAILED! " + ErrorCodeText(GetLastError()));
      // Zero is below the limit, so a spooler that cannot be asked ends the wait instead of
      // blocking the processor.
      return 0;
    }
    return static_cast<int>(reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->cJobs);
  };
  WaitForQueue(jobs);
  ClosePrinter(printer);
}

bool TEngineLink::CreateEventSink(TProcessedFilesList* list, String* error) {
  // Kept even if the rest fails: the next reconnect finds the list in ConnectEngineApi and tries
  // to build the sink again.
  sink_list_ = list;
  sink_printer_.reset();
  sink_api_.Disconnect();
  try {
    sink_api_.Connect();
    p_.Log().LogDebug(0, u"TSLSGEventSink-APIWrapper Created OK.");
    p_.Log().LogDebug(0, u"TSLSGEventSink-APIWrapper Connected");
    sink_printer_ = std::make_unique<TPrinter>();
    p_.Log().LogDebug(0, u"TSLSGEventSink-TSLPrinter Created True");
    auto printer = sink_api_.Printers(p_.PrinterName());
    sink_printer_->ConnectTo(printer->Dispatch());
    auto forward = [this, list](TSLEventKind kind) {
      // The handler holds this and the plain list pointer, so both have to outlive sink_printer_.
      // The three handlers differ only in the kind they pass on.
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
    // Leaves no half-connected sink behind; the reason goes to the caller through error, which
    // must not be null.
    sink_printer_.reset();
    sink_api_.Disconnect();
    *error = e.Message();
    return false;
  }
}

void TEngineLink::Remember(TAutoObject& object, const String& path, const String& name, char kind) {
  // RestoreEngineSettings clears this mark, so a profile write after a restore takes a fresh copy
  // first.
  if (!settings_saved_)
    RememberEngineSettings();
  // The first value wins. If the user had ResolutionX at 600 and one rule sets 300, the next rule
  // finds the entry and does not store 300 over it.
  for (const SavedValue& v : saved_) {
    if (v.path == path && v.name == name)
      return;
  }
  // Path and name are stored rather than the object, so the entry stays usable after a reconnect.
  SavedValue v;
  v.path = path;
  v.name = name;
  v.kind = kind;
  // Booleans are read as integers here and turned back when restored. If the read throws, no entry
  // is added and the caller does not reach its write.
  if (kind == 'd')
    v.real = object.GetDouble(name);
  else if (kind == 's')
    v.text = object.GetString(name);
  else
    v.number = object.GetInt(name);
  saved_.push_back(std::move(v));
}

void TEngineLink::RememberEngineSettings() {
  // Set before reading, so a failed read is not repeated: a later one could pick up values the
  // engine has already overwritten. The list then stays empty and restoring changes no value.
  settings_saved_ = true;
  saved_settings_.clear();
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kEngineUserKey, 0, KEY_QUERY_VALUE, &key);
  // A missing key is a normal case: the handle stays null and both settings are recorded as
  // absent.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    p_.Log().LogDebug(0, u"The user's engine settings NOT read - " + ErrorCodeText(status));
    return;
  }
  for (const char16_t* name : kEngineUserSettings) {
    SavedSetting setting;
    setting.name = name;
    if (key != nullptr) {
      DWORD type = 0, size = 0;
      // Asks for the size first, then for the data. A value over the limit leaves status at
      // success but present at false, so the check below skips it.
      status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
      if (status == ERROR_SUCCESS && size <= kMaxSettingBytes) {
        setting.data.resize(size);
        status = RegQueryValueExW(key, name, nullptr, &type, setting.data.data(), &size);
        setting.data.resize(std::min<size_t>(size, setting.data.size()));
        setting.present = status == ERROR_SUCCESS;
        setting.type = type;
      }
      // Only a value known to be there, or known to be absent, is given back.
      if (!setting.present && status != ERROR_FILE_NOT_FOUND) {
        p_.Log().LogDebug(0, u"The user's engine setting \"" + setting.name + u"\" NOT read - " +
                                 ErrorCodeText(status));
        continue;
      }
    }
    saved_settings_.push_back(std::move(setting));
  }
  if (key != nullptr)
    RegCloseKey(key);
}

bool TEngineLink::RestoreEngineSettings() {
  // Decides how the key is opened: it is created only if there is a value to write back, so a user
  // who had no such key does not get an empty one.
  bool any_present = false;
  for (const SavedSetting& s : saved_settings_)
    any_present = any_present || s.present;
  HKEY key = nullptr;
  LSTATUS status = any_present
                       ? RegCreateKeyExW(HKEY_CURRENT_USER, kEngineUserKey, 0, nullptr, 0,
                                         KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr)
                       : RegOpenKeyExW(HKEY_CURRENT_USER, kEngineUserKey, 0, KEY_SET_VALUE, &key);
  bool all = true;
  if (status == ERROR_FILE_NOT_FOUND && !any_present) {
    // No key: the values the user did not have are not there either.
  } else if (status != ERROR_SUCCESS) {
    all = false;
    p_.Log().LogDebug(0, u"The user's engine settings NOT restored - " + ErrorCodeText(status));
  } else {
    for (const SavedSetting& s : saved_settings_) {
      // A setting the user had is written back with its old type; one the user did not have is
      // removed.
      status = s.present ? RegSetValueExW(key, s.name.c_str(), 0, s.type, s.data.data(),
                                          static_cast<DWORD>(s.data.size()))
                         : RegDeleteValueW(key, s.name.c_str());
      // Deleting a value that is already gone gives the wanted result and does not count as a
      // failure.
      if (status != ERROR_SUCCESS && !(status == ERROR_FILE_NOT_FOUND && !s.present)) {
        all = false;
        p_.Log().LogDebug(0, u"The user's engine setting \"" + s.name + u"\" NOT restored - " +
                                 ErrorCodeText(status));
      }
    }
    RegCloseKey(key);
  }
  // After a failure the copies stay for another attempt; after success they are dropped, so the
  // next connection reads the user's settings anew.
  if (all) {
    saved_settings_.clear();
    settings_saved_ = false;
  }
  return all;
}

bool TEngineLink::RestoreUserSettings() {
  if (saved_.empty() && !default_printer_saved_ && !settings_saved_)
    return true;
  bool all = true;
  // The three parts fail separately: a lost engine makes Profile throw, but must not keep the
  // registry settings from going back.
  try {
    auto profile = Profile();
    // The value changed last is restored first. Path looks each object up again in the current
    // profile.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      auto object = profile->Path(it->path);
      switch (it->kind) {
        case 'd':
          object->PutDouble(it->name, it->real);
          break;
        case 's':
          object->PutString(it->name, it->text);
          break;
        case 'b':
          object->PutBool(it->name, it->number != 0);
          break;
        default:
          object->PutInt(it->name, it->number);
      }
    }
    // Reached only when all the values were written; after a failure the full list stays, and the
    // next call starts over.
    saved_.clear();
  } catch (const vcl::Exception& e) {
    all = false;
    p_.Log().LogDebug(0, u"The printer's own settings NOT restored - " + e.Message());
  }
  // After the profile: writing its log option back through the engine writes "Log" again.
  if (settings_saved_ && !RestoreEngineSettings())
    all = false;
  if (default_printer_saved_) {
    try {
      // An empty name gives nothing to set. The flag is cleared all the same, and the next
      // SetupEngineProfile saves the default printer anew.
      if (!user_default_printer_.empty())
        api_.SetDefaultPrinter(user_default_printer_);
      default_printer_saved_ = false;
    } catch (const vcl::Exception& e) {
      all = false;
      p_.Log().LogDebug(0, u"The default printer NOT restored - " + e.Message());
    }
  }
  return all;
}

void TEngineLink::FreeEngine(int drain_ms) {
  if (!saved_.empty() || default_printer_saved_ || settings_saved_) {
    // Jobs still in the queue are converted with the processor's settings: the user's come
    // back once they are through. Without the engine, what the processor can write itself
    // (the user's engine settings) still goes back.
    for (int waited = 0; printer_ && waited < drain_ms; waited += 200) {
      int queued = 0;
      try {
        queued = printer_->Object(u"Status")->GetInt(u"DocsInQueue");
      } catch (const vcl::Exception&) {
        // An engine that no longer answers cannot report an empty queue, so waiting on would only
        // use up the time.
        break;
      }
      if (queued <= 0)
        break;
      usleep(200000);
    }
    // Needs the connection for the profile, so it comes before the releases below. Its result is
    // not used; what failed stays saved.
    RestoreUserSettings();
  }
  // Each printer object is released before its connection, in the same order as in
  // ConnectEngineApi.
  sink_printer_.reset();
  sink_api_.Disconnect();
  printer_.reset();
  api_.Disconnect();
}

}  // namespace sg
