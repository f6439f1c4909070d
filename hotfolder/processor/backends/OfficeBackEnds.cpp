// The Office back-ends. Each application object converts the document in a private folder, by
// the converter the back-ends keep running, and prints the result with the PDF print program; the
// back-end takes the page size from the converted pages, writes it and the output name into the
// engine's profile, prints to the engine printer and follows the print program, at most
// MaxPrintTime.
#include "hotfolder/processor/backends/OfficeBackEnds.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "hotfolder/processor/Processor.h"
#include "hotfolder/processor/engine/EngineLink.h"
#include "hotfolder/shared/Settings.h"
#include "platform/office/Office.h"
#include "platform/office/WarmConverter.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"

namespace sg {

// Makes an application object the one the watch can end while a back-end runs.
class CurrentApplication {
 public:
  CurrentApplication(TOfficeBackEnds& owner, office::TOfficeApplication& app) : owner_(owner) {
    std::lock_guard lock(owner_.mutex_);
    owner_.current_ = &app;
  }
  ~CurrentApplication() {
    std::lock_guard lock(owner_.mutex_);
    owner_.current_ = nullptr;
  }
  CurrentApplication(const CurrentApplication&) = delete;
  CurrentApplication& operator=(const CurrentApplication&) = delete;

 private:
  TOfficeBackEnds& owner_;
};

namespace {

constexpr int kWordVisibleCategory = 11;  // debug mask 0xF0000000

int PointsToMM(double points) {
  return static_cast<int>(std::lround(points * 0.35278));
}

// The stop condition of every step: a terminate request, or the watch's time-out.
bool Stopped(TProcessor& p) {
  return p.Terminating() || p.TerminatedByWatch();
}

bool OpenDocument(TProcessor& p, office::TOfficeApplication& app, const String& path) {
  std::u16string error;
  const int timeout_ms = std::max(1, p.MaxPrintTime()) * 1000;
  const bool opened = app.Open(
      path, timeout_ms, [&p] { return Stopped(p); }, &error);
  if (!app.WarmFailure().empty()) {
    p.Log().LogWarning(u"Document converter unavailable (" + win::Utf8ToUtf16(app.WarmFailure()) +
                       u") - converted by a converter of its own: " + path);
  }
  if (opened)
    return true;
  p.AppendFailure(error + u" - ");
  return false;
}

enum class PrintEnd { kDone, kFailed, kTimeOut, kTerminated };

// Starts the print and waits, in 200 ms rounds, until the print program has ended, a stop is
// asked for, or MaxPrintTime has passed. A failed start or program appends its reason.
PrintEnd PrintAndWait(TProcessor& p, office::TOfficeApplication& app, const String& path) {
  std::u16string error;
  if (!app.PrintOut(&error)) {
    p.AppendFailure(u"Error printing: " + path + u" - " + error + u" - ");
    return PrintEnd::kFailed;
  }
  const int64_t limit_ms = int64_t{p.MaxPrintTime()} * 1000;
  int64_t waited = 0;
  int count = 0;
  while ((count = app.BackgroundPrintingStatus()) >= 1) {
    if (Stopped(p))
      return PrintEnd::kTerminated;
    if (waited >= limit_ms)
      return PrintEnd::kTimeOut;
    p.Wakeup().InterruptibleSleep(200);
    waited += 200;
  }
  p.Log().LogDebug(0, u"BackgroundPrintingStatus = " + vcl::IntToStr(count));
  if (app.PrintExitCode() != 0) {
    // Nothing reached the printer: the print program refused the converted document.
    p.AppendFailure(u"Error printing: " + path + u" - the PDF print program ended with code " +
                    vcl::IntToStr(app.PrintExitCode()) + u" - ");
    return PrintEnd::kFailed;
  }
  return PrintEnd::kDone;
}

// The synchronous prints of Excel, PowerPoint and Visio: a time-out or stop is a failure.
bool PrintSynchronously(TProcessor& p, office::TOfficeApplication& app, const String& path) {
  switch (PrintAndWait(p, app, path)) {
    case PrintEnd::kDone:
      return true;
    case PrintEnd::kTimeOut:
      p.Log().LogWarning(u"Max print time interval exceeded - " + path);
      p.AppendFailure(u"Max print time interval exceeded - ");
      return false;
    case PrintEnd::kTerminated:
      p.AppendFailure(u"Terminated by user request - ");
      return false;
    case PrintEnd::kFailed:
      return false;
  }
  return false;
}

// Excel and Visio print to a printer given by name: a name that names no printer is an error.
bool SelectEnginePrinter(TProcessor& p, office::TOfficeApplication& app, const String& path) {
  app.SetActivePrinter(p.PrinterName());
  if (app.ActivePrinterName() == p.PrinterName())
    return true;
  p.AppendFailure(u"Error printing: " + path + u" - printer \"" + p.PrinterName() +
                  u"\" not found - ");
  return false;
}

void SetPage(TProcessor& p,
             TEngineLink& engine,
             const String& path,
             int width,
             int height,
             int orientation) {
  TProcessor::Rule& rule = p.CurrentRule();
  rule.page_width = width;
  rule.page_height = height;
  rule.orientation = orientation;
  engine.SetPageParams(path);
}

}  // namespace

TPageMM WordPageSize(const office::TOfficeApplication& app) {
  const std::vector<office::TSection> sections = office::SectionsOf(app.Pages());
  if (sections.empty())
    return {210, 297};
  TPageMM page;
  for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
    int width = PointsToMM(it->PageWidth);
    int height = PointsToMM(it->PageHeight);
    if (it->Orientation == 1)
      std::swap(width, height);
    page.width = std::max(page.width, width);
    page.height = std::max(page.height, height);
  }
  return page;
}

bool WordPrinterMatches(const String& active, const String& engine_printer) {
  if (engine_printer.empty() || active.size() < engine_printer.size())
    return false;
  return vcl::SameText(active.substr(0, engine_printer.size()), engine_printer);
}

void ClearWordResiliency(TProcessor& processor, const String& version) {
  vcl::TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  const String base = u"\\Software\\Microsoft\\Office\\" + version + u"\\Word\\Resiliency\\";
  for (const char16_t* name : {u"StartupItems", u"DocumentRecovery", u"DisabledItems"}) {
    const String key = base + name;
    if (!reg.KeyExists(key))
      continue;
    processor.Log().LogDebug(0, (reg.DeleteKey(key) ? u"Cleared key " : u"NOT cleared key ") + key);
  }
}

void DumpDebugBufferToWord(TProcessor& processor, const String& program) {
  TProcessorLog& log = processor.Log();
  if (!log.DebugOn(kWordVisibleCategory))
    return;
  String text = program + u" - initialization\n\n\"DebugStr: \"\n";
  for (const String& line : log.DebugBufferLines())
    text += line + u"\n";
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/Sluicegate debug XXXXXX.txt";
  const int fd = mkstemps(pattern.data(), 4);
  if (fd < 0) {
    log.LogDebug(0, u"Word - debug document NOT written");
    return;
  }
  const std::string bytes = win::Utf16ToUtf8(text);
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  log.LogDebug(0, (written ? u"Word - debug document " : u"Word - debug document NOT written ") +
                      win::Utf8ToUtf16(pattern));
}

TOfficeBackEnds::TOfficeBackEnds() = default;
TOfficeBackEnds::~TOfficeBackEnds() = default;

office::TWarmConverter* TOfficeBackEnds::WarmConverter(TProcessor& p) {
  const std::string& work = p.Scanner().WorkFolder();
  if (work.empty() || !office::TWarmConverter::Usable())
    return nullptr;
  // LibreOffice's profile and the converter's socket stay in the processor's 0700 folder.
  const std::string folder = work + "/office-converter";
  if (!warm_ || warm_->Folder() != folder)
    warm_ = std::make_unique<office::TWarmConverter>(folder);
  return warm_.get();
}

bool RulesTakeOfficeDocuments(TProcessor& p) {
  const TProcessor::Detected found = p.Applications();
  if (!found.word && !found.excel && !found.powerpoint && !found.visio)
    return false;
  // The usual extensions of each application; a rule passing all of them through still gets
  // its Office documents converted, by a converter started for the first of them.
  static const char16_t* const kExtensions[] = {u"doc",  u"docx", u"rtf",  u"txt", u"xls",
                                                u"xlsx", u"ppt",  u"pptx", u"vsd"};
  vcl::TRegistry reg(KEY_READ);
  reg.SetRootKey(HKEY_USERS);
  if (!reg.OpenKeyReadOnly(kRulesKey))
    return false;
  vcl::TStringList names;
  reg.GetKeyNames(&names);
  reg.CloseKey();
  for (int i = 0; i < names.Count(); ++i) {
    if (!reg.OpenKeyReadOnly(String(kRulesKey) + u"\\" + names[i]))
      continue;
    vcl::TStringList passed;
    bool set_up = false;
    try {
      passed.SetDelimitedText(reg.ReadString(u"ExStrings1"));
      set_up = reg.ReadInteger(u"FirstStart") == 0;
    } catch (const vcl::Exception&) {
      // A rule that cannot be read is not processed either.
    }
    reg.CloseKey();
    if (!set_up)
      continue;
    for (const char16_t* extension : kExtensions) {
      const DocumentKind kind = p.Apps().KindOf(extension);
      const bool installed = (kind == kWord && found.word) || (kind == kExcel && found.excel) ||
                             (kind == kPowerPoint && found.powerpoint) ||
                             (kind == kVisio && found.visio);
      if (installed && passed.IndexOf(extension) < 0)
        return true;
    }
  }
  return false;
}

bool TOfficeBackEnds::PreWarm(TProcessor& p) {
  if (!RulesTakeOfficeDocuments(p))
    return false;
  office::TWarmConverter* warm = WarmConverter(p);
  if (!warm)
    return false;
  warm->Start();
  p.Log().LogDebug(0, u"Document converter starting in " + win::Utf8ToUtf16(warm->Folder()));
  return true;
}

void TOfficeBackEnds::StopWarmConverter() {
  if (warm_) {
    warm_->Shutdown();
    warm_.reset();
  }
}

bool TOfficeBackEnds::EndRunning() {
  std::lock_guard lock(mutex_);
  if (!current_)
    return false;
  current_->EndProcesses();
  return true;
}

bool TOfficeBackEnds::PrintWithWord(TProcessor& p, TEngineLink& engine, const String& path) {
  TProcessorLog& log = p.Log();
  if (!p.Applications().word) {
    p.AppendFailure(u"MS Word not intstalled = ");
    return false;
  }
  ClearWordResiliency(p, office::TOfficeApplication::Version());
  office::TOfficeApplication word;
  word.UseWarmConverter(WarmConverter(p));
  CurrentApplication current(*this, word);
  log.LogDebug(0, u"Word is created, connected");
  bool result = false;
  if (!Stopped(p) && OpenDocument(p, word, path)) {
    log.LogDebug(0, u"Word - file is opened");
    if (!Stopped(p)) {
      word.SetActivePrinter(p.PrinterName());
      const String active = word.ActivePrinter();
      const String check =
          u"Word - NEW printer is " + active + u" (must be = " + p.PrinterName() + u")";
      if (WordPrinterMatches(active, p.PrinterName())) {
        log.LogDebug(0, check);
        log.LogDebug(0, u"Word - doc is activated");
        const TPageMM page = WordPageSize(word);
        SetPage(p, engine, path, page.width, page.height, 0);
        log.LogDebug(0, u"Word - page params is set");
        if (!Stopped(p)) {
          log.LogDebug(0, u"Word - doc is send to print");
          switch (PrintAndWait(p, word, path)) {
            case PrintEnd::kDone:
              result = true;
              break;
            case PrintEnd::kTimeOut:
              log.LogWarning(u"Max print time interval exceeded - " + path);
              p.AppendFailure(u"Max print time interval exceeded - ");
              break;
            case PrintEnd::kTerminated:
              p.AppendFailure(u"Terminated by user request - ");
              break;
            case PrintEnd::kFailed:
              break;
          }
        }
      } else {
        p.AppendFailure(check + u" - ");
      }
    }
  }
  log.LogDebug(0, u"Word is to be terminated");
  word.Quit();
  return result;
}

bool TOfficeBackEnds::PrintWithExcel(TProcessor& p, TEngineLink& engine, const String& path) {
  TProcessorLog& log = p.Log();
  if (!p.Applications().excel) {
    p.AppendFailure(u"MS Excel not intstalled - ");
    return false;
  }
  office::TOfficeApplication excel;
  excel.UseWarmConverter(WarmConverter(p));
  CurrentApplication current(*this, excel);
  log.LogDebug(0, u"Excel created, connected");
  bool result = false;
  if (!Stopped(p) && OpenDocument(p, excel, path)) {
    log.LogDebug(0, u"Excel - workbook opened");
    if (!Stopped(p)) {
      SetPage(p, engine, path, 210, 297, 0);
      log.LogDebug(0, u"PageParam is set, sending to print");
      log.LogDebug(
          0, u"Excel ActivePrinter is " + excel.ActivePrinter() + u". Will be set while printing.");
      if (SelectEnginePrinter(p, excel, path) && PrintSynchronously(p, excel, path)) {
        result = true;
        log.LogDebug(0, u"Excel - file printed, to be terminated");
      }
    }
  }
  excel.Quit();
  return result;
}

bool TOfficeBackEnds::PrintWithPowerPoint(TProcessor& p, TEngineLink& engine, const String& path) {
  TProcessorLog& log = p.Log();
  if (!p.Applications().powerpoint) {
    p.AppendFailure(u"MS PowerPoint not intstalled - ");
    return false;
  }
  office::TOfficeApplication powerpoint;
  powerpoint.UseWarmConverter(WarmConverter(p));
  CurrentApplication current(*this, powerpoint);
  log.LogDebug(0, u"PowerPoint created");
  bool result = false;
  if (!Stopped(p) && OpenDocument(p, powerpoint, path)) {
    log.LogDebug(0, u"PowerPoint - file opened");
    // The first slide's size: a vertical slide is a portrait page, any other a landscape page
    // with its sides swapped.
    const office::PdfPageBox& slide = powerpoint.Pages().front();
    const int width = PointsToMM(slide.width), height = PointsToMM(slide.height);
    if (slide.height > slide.width)
      SetPage(p, engine, path, width, height, 0);
    else
      SetPage(p, engine, path, height, width, 1);
    log.LogDebug(0, u"PowerPoint - PageParam is set.");
    if (!Stopped(p)) {
      powerpoint.SetActivePrinter(p.PrinterName());
      const String active = powerpoint.ActivePrinterName();
      const String check =
          u"PowerPoint - NEW printer is " + active + u" (must be = " + p.PrinterName() + u")";
      if (active == p.PrinterName()) {
        log.LogDebug(0, check);
        log.LogDebug(0, u"PowerPoint - sending to print");
        if (PrintSynchronously(p, powerpoint, path)) {
          log.LogDebug(0, u"PowerPoint - file printed");
          log.LogDebug(0, u"PowerPoint presentation is closed");
          result = true;
        }
      } else {
        log.LogError(check);
      }
    }
  }
  powerpoint.Quit();
  log.LogDebug(0, u"PowerPoint terminated");
  return result;
}

bool TOfficeBackEnds::PrintWithVisio(TProcessor& p, TEngineLink& engine, const String& path) {
  TProcessorLog& log = p.Log();
  if (!p.Applications().visio) {
    p.AppendFailure(u"MS Visio not intstalled - ");
    return false;
  }
  office::TOfficeApplication visio;
  visio.UseWarmConverter(WarmConverter(p));
  CurrentApplication current(*this, visio);
  log.LogDebug(0, u"Visio created");
  bool result = false;
  if (!Stopped(p) && OpenDocument(p, visio, path)) {
    log.LogDebug(0, u"Visio - file opened");
    if (!Stopped(p)) {
      const office::PdfPageBox& paper = visio.Pages().front();
      SetPage(p, engine, path, PointsToMM(paper.width), PointsToMM(paper.height), 0);
      log.LogDebug(0, u"Visio - PageParam is set.");
    }
    if (!Stopped(p)) {
      log.LogDebug(0, u"Visio - sending to print");
      if (SelectEnginePrinter(p, visio, path) && PrintSynchronously(p, visio, path)) {
        log.LogDebug(0, u"Visio - file printed");
        result = true;
      }
    }
  }
  log.LogDebug(0, u"Visio ->  Free/Quit");
  visio.Quit();
  log.LogDebug(0, u"Visio is free");
  return result;
}

}  // namespace sg
