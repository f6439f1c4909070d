/*
 * Turns a document into a PDF and prints it, with the process handling both need. Open copies the
 * input into a private folder, converts it through the warm converter or a soffice process of its
 * own, and keeps the page boxes that the installed inspector reads from the PDF. PrintOut then
 * hands that PDF to the print program, and BackgroundPrintingStatus must be polled to notice its
 * end. Started process groups are listed in groups_ under groups_lock_, so that EndProcesses can
 * kill them from another thread while Open waits. Quit ends what is left and deletes the folder,
 * after which Open may be called again.
 */
#include "platform/office/Office.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "platform/kernel/ProcessGroup.h"
#include "platform/office/WarmConverter.h"
#include "platform/win/CodePage.h"

namespace fs = std::filesystem;

namespace office {

std::string PrivateProfilePath(const std::string& folder) {
  // The system's random source: the name must not follow from anything others can see.
  std::random_device source;
  static const char kHex[] = "0123456789abcdef";
  std::string name = "profile-";
  // Four 32-bit words give 32 hex digits, 128 random bits in all. Each word is written lowest
  // digit first, so 0x0000001f becomes "f1000000"; the order does not matter for a random name.
  for (int word = 0; word < 4; ++word) {
    uint32_t bits = source();
    for (int digit = 0; digit < 8; ++digit, bits >>= 4)
      name += kHex[bits & 15];
  }
  return folder + "/" + name;
}
namespace {

// Guards the two process-wide hooks below. Callers copy a hook under this lock and run the copy
// after releasing it, so a hook may take its time or install another one without a deadlock.
std::mutex g_lock;
PdfInspector g_inspector;
PortResolver g_ports;

// The folder of this library, where the platform's programs lie.
std::string ProgramFolder() {
  // dladdr names the loaded file that contains the given address, so any function of this library
  // would do as the marker. When it finds nothing, the current directory stands in.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&SetPdfInspector), &info) || !info.dli_fname)
    return ".";
  return fs::path(info.dli_fname).parent_path().string();
}

std::string FindOnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::string list = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The bound is inclusive, and the last entry sets start to size + 1, which ends the loop. With
  // "/a::/b" the entries tried are "/a" and "/b": the empty one between the colons is skipped by
  // end > start and does not mean the current directory.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos)
      end = list.size();
    std::string candidate = list.substr(start, end - start);
    candidate += '/';
    candidate += name;
    if (end > start && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return {};
}

// Sizes less than half a point apart count as equal, so rounding in the PDF does not split a
// section: 595.3 and 595.0 match, 595.0 and 595.5 do not.
bool SameSize(const PdfPageBox& a, const PdfPageBox& b) {
  return std::fabs(a.width - b.width) < 0.5 && std::fabs(a.height - b.height) < 0.5;
}

}  // namespace

void SetPdfInspector(PdfInspector inspector) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_inspector = std::move(inspector);
}

void SetPortResolver(PortResolver resolver) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_ports = std::move(resolver);
}

std::vector<TSection> SectionsOf(const std::vector<PdfPageBox>& pages) {
  std::vector<TSection> sections;
  for (size_t i = 0; i < pages.size(); ++i) {
    // A page is compared with the one before it, not with the section's first page, and a size
    // that returns later opens a new section. Pages of 595x842, 595x842, 842x595 and 595x842 give
    // three sections, with orientations 0, 1 and 0. A square page counts as portrait.
    if (i > 0 && SameSize(pages[i], pages[i - 1]))
      continue;
    const bool landscape = pages[i].width > pages[i].height;
    sections.push_back({pages[i].width, pages[i].height, landscape ? 1 : 0});
  }
  return sections;
}

TOfficeApplication::TOfficeApplication() = default;

TOfficeApplication::~TOfficeApplication() {
  Quit();
}

std::string TOfficeApplication::ConverterProgram() {
  const char* own = getenv("TSL_SOFFICE");
  // An empty TSL_SOFFICE counts as unset. A set value is returned without looking for the file; an
  // empty result means that PATH held no soffice either.
  return own && *own ? std::string(own) : FindOnPath("soffice");
}

bool TOfficeApplication::Open(const std::u16string& file,
                              int timeout_ms,
                              const std::function<bool()>& terminating,
                              std::u16string* error) {
  // Every failure leaves through here, so error must point to a string.
  auto fail = [&](const std::string& reason) {
    *error = u"Error opening: " + file + u" - " + win::Utf8ToUtf16(reason);
    return false;
  };
  // A filled pdf_ is the mark of an open document. It is set only at the end of a successful Open
  // and cleared by Quit, so a failed Open may simply be tried again.
  if (!pdf_.empty())
    return fail("a document is already open");
  const fs::path input = win::Utf16ToUtf8(file);
  const std::string converter = ConverterProgram();
  if (converter.empty())
    return fail("no document converter (soffice) is installed");
  PdfInspector inspector;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    inspector = g_inspector;
  }
  if (!inspector)
    return fail("no PDF inspector is installed");
  // The converter writes lock files beside what it opens and keeps a profile: both stay in a
  // private folder, never beside the input.
  if (folder_.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tsl-office-XXXXXX";
    // mkdtemp replaces the six X in place, which is why it gets the string's own buffer, and makes
    // the folder accessible to this account alone. The folder and the profile name then serve
    // until Quit.
    if (!mkdtemp(pattern.data()))
      return fail("cannot create a private folder");
    folder_ = pattern;
    profile_ = PrivateProfilePath(folder_);
  }
  std::error_code ec;
  fs::create_directories(folder_ + "/in", ec);
  fs::create_directories(folder_ + "/out", ec);
  // The copy keeps the input's file name because the converter names its output after it:
  // "report.v2.docx" must come out as "report.v2.pdf", the path looked for below.
  const fs::path copy = fs::path(folder_) / "in" / input.filename();
  if (!fs::copy_file(input, copy, fs::copy_options::overwrite_existing, ec))
    return fail(ec ? ec.message() : "cannot copy the document");
  const fs::path pdf = fs::path(folder_) / "out" / (copy.stem().string() + ".pdf");
  // One deadline covers both ways of converting. If the warm converter is lost after 10 of 30
  // seconds, the separate process has the remaining 20.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  warm_failure_.clear();
  bool converted = false;
  if (warm_) {
    std::string why;
    // While this is set, EndProcesses also kills the warm converter. Outside this span it may be
    // working for another object and must be left alone.
    warm_busy_ = true;
    const ConvertResult result =
        warm_->Convert(copy.string(), pdf.string(), deadline, terminating, &why);
    warm_busy_ = false;
    switch (result) {
      case ConvertResult::kDone:
        converted = true;
        break;
      // A refusal of the document itself is final, and so are a time-out and a stop. Only
      // kUnavailable goes on to the separate process.
      case ConvertResult::kFailed:
        return fail(why);
      case ConvertResult::kTimedOut:
      case ConvertResult::kStopped:
        return fail("the document converter did not finish in time");
      case ConvertResult::kUnavailable:
        warm_failure_ = why.empty() ? "the warm converter is unavailable" : why;
        break;
    }
  }
  if (!converted) {
    const pid_t group = win::StartInOwnGroup(
        {converter, "--headless", "--norestore", "-env:UserInstallation=file://" + profile_,
         "--convert-to", "pdf", "--outdir", folder_ + "/out", copy.string()});
    if (group < 0)
      return fail("the document converter did not start");
    {
      // Listed before the wait starts, so that EndProcesses can reach the converter during it.
      std::lock_guard<std::mutex> guard(groups_lock_);
      groups_.push_back(group);
    }
    int exit_code = -1;
    bool ended = false;
    // The end of the process is tested before the clock, so a converter that finished during the
    // last sleep still counts as finished. An empty terminating is treated as never asking to
    // stop.
    while (!(ended = win::GroupLeaderEnded(group, &exit_code)) &&
           std::chrono::steady_clock::now() < deadline && !(terminating && terminating()))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    win::EndGroup(group);  // whatever the converter left running
    {
      std::lock_guard<std::mutex> guard(groups_lock_);
      std::erase(groups_, group);
    }
    if (!ended)
      return fail("the document converter did not finish in time");
    // The PDF's presence decides, not the exit code, which only goes into the message.
    if (!fs::exists(pdf, ec))
      return fail("the document converter wrote no PDF (exit code " + std::to_string(exit_code) +
                  ")");
  } else if (!fs::exists(pdf, ec)) {
    return fail("the document converter wrote no PDF");
  }
  std::vector<PdfPageBox> pages;
  std::string why;
  if (!inspector(pdf.string(), &pages, &why))
    return fail(why.empty() ? "the converted PDF does not open" : why);
  if (pages.empty())
    return fail("the converted PDF has no pages");
  // The object's state changes only here, once the PDF has opened and has pages.
  pdf_ = pdf.string();
  pages_ = std::move(pages);
  title_ = win::Utf8ToUtf16(input.filename().string());
  return true;
}

void TOfficeApplication::SetActivePrinter(const std::u16string& printer) {
  PortResolver ports;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    ports = g_ports;
  }
  if (ports && ports(printer).empty())
    return;
  printer_ = printer;
}

std::string TOfficeApplication::PrintProgram() {
  const char* own = getenv("TSL_PDFPRINT");
  return own && *own ? std::string(own) : ProgramFolder() + "/tslpdfprint";
}

std::u16string TOfficeApplication::ActivePrinter() const {
  PortResolver ports;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    ports = g_ports;
  }
  // The port is asked for at each call rather than stored by SetActivePrinter, so the text follows
  // the resolver's current answer.
  const std::u16string port = ports && !printer_.empty() ? ports(printer_) : std::u16string();
  return port.empty() ? printer_ : printer_ + u" on " + port;
}

bool TOfficeApplication::PrintOut(std::u16string* error) {
  if (pdf_.empty()) {
    *error = u"no document is open";
    return false;
  }
  // A print that has ended still counts as running until BackgroundPrintingStatus has seen its end
  // or Quit was called, so callers must poll between two prints.
  if (printing_ > 0) {
    *error = u"a print is still running";
    return false;
  }
  std::vector<std::string> argv = {PrintProgram()};
  if (!printer_.empty()) {
    argv.emplace_back("--printer");
    argv.push_back(win::Utf16ToUtf8(printer_));
  }
  argv.insert(argv.end(), {"--title", win::Utf16ToUtf8(title_), pdf_});
  const pid_t group = win::StartInOwnGroup(argv);
  if (group < 0) {
    *error = u"the PDF print program did not start";
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(groups_lock_);
    groups_.push_back(group);
  }
  printing_ = group;
  print_exit_ = -1;
  return true;
}

int TOfficeApplication::BackgroundPrintingStatus() {
  if (printing_ <= 0)
    return 0;
  // The first call after the program's end does the clearing up: it keeps the exit code, ends what
  // is left of the group and drops it from groups_. Later calls return 0 at the first test and
  // leave the code as it is.
  int code = -1;
  if (!win::GroupLeaderEnded(printing_, &code))
    return 1;
  print_exit_ = code;
  win::EndGroup(printing_);
  {
    std::lock_guard<std::mutex> guard(groups_lock_);
    std::erase(groups_, printing_);
  }
  printing_ = -1;
  return 0;
}

void TOfficeApplication::EndProcesses() {
  std::lock_guard<std::mutex> guard(groups_lock_);
  // A negative pid signals the whole group, children included. The list is not emptied here,
  // because the thread that waits for a group removes it. Kill takes the warm converter's own lock
  // inside this one, so that order must be kept elsewhere.
  for (pid_t group : groups_)
    kill(-group, SIGKILL);
  if (warm_ && warm_busy_)
    warm_->Kill();
}

void TOfficeApplication::Quit() {
  std::vector<pid_t> groups;
  {
    std::lock_guard<std::mutex> guard(groups_lock_);
    // Taking the list out under the lock lets the groups be ended without holding it. They are
    // ended before the folder is removed, since a running converter could still write there. A
    // second call finds nothing to do, so the destructor may follow an explicit Quit.
    groups.swap(groups_);
  }
  for (pid_t group : groups)
    win::EndGroup(group);
  printing_ = -1;
  pdf_.clear();
  pages_.clear();
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
  }
}

}  // namespace office
