// The PDF back-end: the program registered for the ".pdf" Print verb prints the file to the
// engine printer; the processor follows it until the job has been spooled.
#include "hotfolder/processor/PdfBackEnd.h"

#include <chrono>

#include "hotfolder/processor/EngineLink.h"
#include "hotfolder/processor/PrintPrograms.h"
#include "hotfolder/processor/Processor.h"
#include "hotfolder/shared/CommonProcs.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace sg {

namespace {

String FileNameOf(const String& path) {
  size_t slash = path.find_last_of(u"\\/");
  return slash == String::npos ? path : path.substr(slash + 1);
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The program's own words about a failure: the last lines it wrote, at most 300 bytes, with
// control characters made blanks; empty when it wrote nothing.
String ProgramReason(const std::string& output_file) {
  std::ifstream in(output_file, std::ios::binary);
  if (!in)
    return String();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  const std::streamoff keep = std::min<std::streamoff>(size, 300);
  in.seekg(size - keep);
  std::string text(static_cast<size_t>(keep), '\0');
  in.read(text.data(), keep);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = ' ';
  }
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos)
    return String();
  const size_t last = text.find_last_not_of(' ');
  return win::Utf8ToUtf16(text.substr(first, last - first + 1));
}

}  // namespace

bool PrintWithPdfReader(TProcessor& processor,
                        TEngineLink& engine,
                        TPrintPrograms& programs,
                        const String& path) {
  TProcessorLog& log = processor.Log();
  const TProcessor::Detected apps = processor.Applications();
  if (!apps.pdf_reader) {
    processor.AppendFailure(u"PDF Reader not intstalled");
    return false;
  }
  if (apps.pdf_reader_version <= 5) {
    log.LogWarning(u"PDF Reader version is less than 6.0 - exiting");
    return false;
  }
  const String reader = processor.PdfReaderPath();
  if (log.DebugOn(0))
    log.AddDebugBuffer(u"Check " + reader);
  TProcessor::Rule& rule = processor.CurrentRule();
  rule.page_width = 210;
  rule.page_height = 297;
  rule.orientation = 0;
  engine.SetPageParams(path);
  log.LogDebug(0, u"PDF pageParam is set, sending to print");
  if (processor.Terminating())
    return false;

  const String title = FileNameOf(path);
  const int64_t start = NowMs();
  std::vector<std::string> argv = {NativePath(reader),
                                   "--printer",
                                   win::Utf16ToUtf8(processor.PrinterName()),
                                   "--title",
                                   win::Utf16ToUtf8(title),
                                   NativePath(path)};
  // What the program says goes to a file of the private work folder, so that a refusal's
  // reason reaches the log and the alert.
  std::string output_file;
  if (!processor.Scanner().WorkFolder().empty()) {
    static std::atomic<unsigned> runs{0};
    output_file = processor.Scanner().WorkFolder() + "/print-output-" + std::to_string(++runs);
    argv.insert(argv.begin(),
                {"/bin/sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\" 2>&1", "sh", output_file});
  }
  struct RemoveOutput {
    std::string path;
    ~RemoveOutput() {
      if (!path.empty())
        unlink(path.c_str());
    }
  } remove_output{output_file};
  pid_t pid = programs.Start(argv);
  if (pid < 0) {
    processor.AppendFailure(u"PDF - print process NOT started. " +
                            ErrorCodeText(win::Win32FromErrno(errno)));
    return false;
  }
  // The print program ends once its job is spooled; a refusal ends it at once with its code.
  const int64_t limit_ms = int64_t{processor.MaxPrintTime()} * 1000;
  bool done = false;
  int exit_code = -1;
  for (;;) {
    if (programs.Ended(pid, &exit_code)) {
      done = exit_code == 0;
      if (!done) {
        const String reason = ProgramReason(output_file);
        processor.AppendFailure(u"PDF - print process failed (exit code " +
                                vcl::IntToStr(exit_code) + u")" +
                                (reason.empty() ? String() : u": " + reason) + u" - ");
      }
      break;
    }
    if (processor.Terminating() || processor.TerminatedByWatch()) {
      log.LogWarning(u"Terminated by user - " + path);
      break;
    }
    if (NowMs() - start >= limit_ms) {
      log.LogWarning(u"Max print time interval exceeded - " + path);
      processor.AppendFailure(u"Max print time interval exceeded - ");
      break;
    }
    processor.Wakeup().InterruptibleSleep(100);
  }
  log.LogDebug(0, u"PDF - print exiting");
  programs.End(pid);
  // The input must come free before it is moved; the whole wait is capped at MaxPrintTime.
  int64_t waited = 0;
  for (int round = 1; !processor.IsFileFree(path) && waited < limit_ms && !processor.Terminating();
       ++round) {
    const int64_t step = std::min<int64_t>(500 * round, limit_ms - waited);
    processor.Wakeup().InterruptibleSleep(static_cast<uint32_t>(step));
    waited += step;
  }
  return done;
}

}  // namespace sg
