// Twenty documents of every kind dropped at once into the service's input folder; three times,
// at a moment drawn from a fixed seed while documents still wait, the service, every process it
// started and the engine are killed with SIGKILL, and the supervisor starts the service again.
// Once the folder drains every input is in exactly one place (Processed, or the non-converted
// folder with its reason logged), every converted input has exactly one output whose pages
// match the input's in number and picture, nothing is left in the printer's queue, only the
// newest instance's work folder is there, and the user's printer and engine settings are
// byte for byte what they were before the service first started.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "driver/shared/FileNames.h"
#include "hotfolder/processor/JobTracking.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "tests/hotfolder/RoadSetup.h"
#include "tests/hotfolder/StatusBase.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

namespace fs = std::filesystem;
using testing::Bin;
using testing::ConfigureProcessor;
using testing::EndEngines;
using testing::FilesIn;
using testing::InstallPrinter;
using testing::ProcessorFixture;
using testing::ServicePid;
using testing::StartProcessorService;
using testing::StatusBase;
using testing::WaitForServiceRestart;
using tsl::testing::OracleTool;
using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;
using tsl::testing::WaitUntil;

// The whole run, from the drop to the drained folder, is bounded so that the test ends in about
// five minutes on a loaded machine under the sanitizers; a document the print programs hang on
// is ended by the processor's own MaxPrintTime well within it.
const bool kSanitized = tsl::testing::Sanitized();
const int kMaxPrintTime = kSanitized ? 90 : 60;
const auto kRunBound = std::chrono::seconds(kSanitized ? 270 : 180);
const int kRounds = 3;
const unsigned kSeed = 20261216;

// Pages with a coloured block at a place of their own, so that one document's output cannot
// pass for another's; two-page PDFs made from them; a Word, an Excel and a PowerPoint document
// of two pages each (a page break, two sheets, two slides; the slides converted by LibreOffice
// from a flat presentation); a file that is no PDF and an empty one.
const char kMakeInputs[] = R"PY(
import sys, subprocess, docx, openpyxl
from PIL import Image
d, soffice, img2pdf = sys.argv[1], sys.argv[2], sys.argv[3]
colours = [(220, 40, 40), (40, 160, 60), (30, 60, 200), (200, 160, 20), (150, 40, 170),
           (20, 170, 170), (90, 90, 90), (240, 120, 0), (0, 0, 0), (120, 60, 20)]
def page(i):
    im = Image.new('RGB', (400, 300), (250, 250, 250))
    x = 20 + 20 * i
    im.paste(colours[i], (x, 30 + 10 * i, x + 160, 130 + 10 * i))
    return im
for i in range(5):
    page(i).save('%s/i%d.png' % (d, i), dpi=(150, 150))
    page(9 - i).save('%s/j%d.jpg' % (d, i), quality=95, dpi=(150, 150))
for i in range(10):
    page(i).save('%s/pg%d.png' % (d, i), dpi=(100, 100))
for k in range(5):
    subprocess.check_call([img2pdf, '-o', '%s/p%d.pdf' % (d, k),
                           '%s/pg%d.png' % (d, 2 * k), '%s/pg%d.png' % (d, 2 * k + 1)])
w = docx.Document()
w.add_paragraph('first page')
w.add_page_break()
w.add_paragraph('second page')
w.save(d + '/letter.docx')
book = openpyxl.Workbook()
book.active['A1'] = 'first sheet'
book.create_sheet('Second')['B2'] = 'second sheet'
book.save(d + '/sheets.xlsx')
ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"')
slide = ('<draw:page draw:name="%s" draw:master-page-name="Default"><draw:frame svg:x="2cm" '
         'svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>%s slide</text:p>'
         '</draw:text-box></draw:frame></draw:page>')
open(d + '/slides.fodp', 'w').write(
    '<?xml version="1.0" encoding="UTF-8"?><office:document %s office:version="1.2" '
    'office:mimetype="application/vnd.oasis.opendocument.presentation"><office:master-styles>'
    '<style:master-page style:name="Default"/></office:master-styles><office:body>'
    '<office:presentation>%s%s</office:presentation></office:body></office:document>'
    % (ns, slide % ('one', 'first'), slide % ('two', 'second')))
profile = '-env:UserInstallation=file://%s/lo-profile' % d
subprocess.check_call([soffice, '--headless', '--norestore', profile, '--convert-to', 'pptx',
                       '--outdir', d, d + '/slides.fodp'], stdout=subprocess.DEVNULL)
open(d + '/bad.pdf', 'wb').write(b'this is no PDF file\n' * 50)
open(d + '/empty.pdf', 'wb').close()
)PY";

// Page 1 of `pdf` (or the image) at 200 x 150 pixels into `png`.
const char kReference[] = R"PY(
import sys
from PIL import Image
Image.open(sys.argv[1]).convert('RGB').resize((200, 150), Image.LANCZOS).save(sys.argv[2])
)PY";

int PageCount(const std::string& pdf) {
  ProgramResult r = RunProgram({OracleTool("pdfinfo"), pdf});
  size_t at = r.out.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + 6);
}

// The PSNR in dB between two pictures of one size (99 when they are the same).
double Psnr(const std::string& a, const std::string& b) {
  ProgramResult r = RunProgram({OracleTool("compare"), "-metric", "PSNR", a, b, "null:"});
  return r.err.rfind("inf", 0) == 0 ? 99 : std::atof(r.err.c_str());
}

// The outputs in `folder` made from `input`: "<stem>.<ext>", or "<stem>(<n>).<ext>" when the
// engine found the first name taken (a second print of the same document).
std::vector<std::string> OutputsOf(const std::string& folder, const std::string& input) {
  const std::string stem = fs::path(input).stem().string();
  std::vector<std::string> found;
  for (const std::string& name : FilesIn(folder)) {
    if (name == input || name.rfind(stem, 0) != 0 || name.size() == stem.size())
      continue;
    const char next = name[stem.size()];
    if (next == '.' || next == '(')
      found.push_back(name);
  }
  return found;
}

// The processor's work folders below `tmp`.
std::vector<std::string> WorkFolders(const std::string& tmp) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tmp, ec)) {
    if (entry.path().filename().string().rfind("sluicegate-work-", 0) == 0)
      found.push_back(entry.path().filename().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The processes below `root` in the process tree, deepest last.
std::vector<pid_t> Descendants(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t pid = std::atoi(it->path().filename().c_str());
    if (pid <= 0)
      continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].push_back(pid);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    const pid_t next = todo.back();
    todo.pop_back();
    for (pid_t child : children[next]) {
      found.push_back(child);
      todo.push_back(child);
    }
  }
  return found;
}

// The jobs in the engine printer's queue.
std::vector<SpoolerJob> QueuedJobs() {
  std::vector<SpoolerJob> jobs;
  String error;
  EXPECT_TRUE(MakeSpoolerJobSource()->GetJobs(u"Tessaline", &jobs, &error))
      << win::Utf16ToUtf8(error);
  return jobs;
}

std::string DescribeJobs(const std::vector<SpoolerJob>& jobs) {
  std::string text;
  for (const SpoolerJob& job : jobs) {
    text += std::to_string(job.id) + " \"" + win::Utf16ToUtf8(job.document) + "\" status 0x" +
            (std::ostringstream() << std::hex << job.status).str() + "\n";
  }
  return text;
}

// The values below a key of the current user, each as "key\\name type hex-bytes".
void DumpKey(const std::u16string& path, std::string* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return;
  std::vector<BYTE> data(1 << 20);
  for (DWORD i = 0;; ++i) {
    char16_t name[512];
    DWORD name_size = 512, type = 0, data_size = static_cast<DWORD>(data.size());
    if (RegEnumValueW(key, i, name, &name_size, nullptr, &type, data.data(), &data_size) !=
        ERROR_SUCCESS)
      break;
    *out += win::Utf16ToUtf8(path) + "\\" + win::Utf16ToUtf8(std::u16string(name, name_size)) +
            " " + std::to_string(type) + " ";
    for (DWORD b = 0; b < data_size; ++b)
      *out += "0123456789abcdef"[data[b] >> 4], *out += "0123456789abcdef"[data[b] & 15];
    *out += "\n";
  }
  std::vector<std::u16string> subkeys;
  for (DWORD i = 0;; ++i) {
    char16_t name[512];
    DWORD name_size = 512;
    if (RegEnumKeyExW(key, i, name, &name_size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    subkeys.emplace_back(name, name_size);
  }
  RegCloseKey(key);
  for (const std::u16string& sub : subkeys)
    DumpKey(std::u16string(path).append(u"\\").append(sub), out);
}

// What the user has set: the engine printer's device mode, the machine's (level 8) and the
// user's own (level 9), and every engine setting of the user, as bytes.
std::string UserSettings() {
  std::string out;
  HANDLE printer = nullptr;
  EXPECT_TRUE(OpenPrinterW(u"Tessaline", &printer, nullptr));
  for (DWORD level : {8u, 9u}) {
    DWORD needed = 0;
    GetPrinterW(printer, level, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    out += "level " + std::to_string(level) + ": ";
    if (needed == 0 || !GetPrinterW(printer, level, buffer.data(), needed, &needed))
      continue;
    const auto* mode = reinterpret_cast<const BYTE*>(
        reinterpret_cast<const PRINTER_INFO_8W*>(buffer.data())->pDevMode);
    if (mode < buffer.data() || mode >= buffer.data() + buffer.size())
      continue;
    for (const BYTE* b = mode; b < buffer.data() + buffer.size(); ++b)
      out += "0123456789abcdef"[*b >> 4], out += "0123456789abcdef"[*b & 15];
    out += "\n";
  }
  ClosePrinter(printer);
  std::u16string key = kProductKey;
  key.pop_back();  // the trailing backslash
  DumpKey(key, &out);
  return out;
}

class HotFolderCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"made", "tmp", "refs"})
      fs::create_directories(f_.Dir(folder));
    started_ = true;
    ASSERT_NO_FATAL_FAILURE(InstallPrinter());
    ASSERT_NO_FATAL_FAILURE(ConfigureProcessor(
        {"Period=1", "MaxPrintTime=" + std::to_string(kMaxPrintTime), "EMailAlerts=0",
         "MaxLogFileSize=2048", "NonConvertedFolder=" + f_.Dir("failed") + "/",
         "LogFileName=" + f_.Dir("logs/main.log"), "ErrLogFileName=" + f_.Dir("logs/error.log")},
        f_.Dir("made/Rule1.ini"), f_.Dir("in"), f_.Dir("out")));
    fs::remove(f_.Dir("made/Rule1.ini"));
    settings_before_ = UserSettings();
    ASSERT_NO_FATAL_FAILURE(StartProcessorService());
  }

  void TearDown() override {
    if (started_)
      RunProgram({Bin("tslsvc"), "shutdown"});
    EndEngines();
  }

  ProcessorFixture f_;
  uint16_t base_ = StatusBase();
  tsl::testing::ScopedEnv udp_{"TSL_SG_UDP_BASE", std::to_string(base_).c_str()};
  // The supervisor and the service inherit it: the work and converter folders are ours to see.
  tsl::testing::ScopedEnv tmp_{"TMPDIR", f_.Dir("tmp").c_str()};
  bool started_ = false;
  std::string settings_before_;
};

TEST_F(HotFolderCrashTest, TwentyDocumentsSurviveThreeKills) {
  const std::string made = f_.Dir("made") + "/";
  ProgramResult r = RunProgram({tsl::testing::OraclePython(), "-c", kMakeInputs, f_.Dir("made"),
                                OracleTool("soffice"), OracleTool("img2pdf")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  std::vector<std::string> inputs = {"letter.docx", "sheets.xlsx", "slides.pptx", "bad.pdf",
                                     "empty.pdf"};
  for (int i = 0; i < 5; ++i) {
    for (const char* kind : {"p%d.pdf", "i%d.png", "j%d.jpg"}) {
      char name[16];
      std::snprintf(name, sizeof name, kind, i);
      inputs.emplace_back(name);
    }
  }
  ASSERT_EQ(inputs.size(), 20u);
  const std::vector<std::string> refused = {"bad.pdf", "empty.pdf"};
  // The reason each refused input is logged with.
  const std::map<std::string, std::string> reasons = {{"bad.pdf", "Invalid PDF file signature"},
                                                      {"empty.pdf", "Invalid PDF file"}};

  // All at once: each made beside the folder and renamed into it.
  const auto started = std::chrono::steady_clock::now();
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(started + kRunBound - std::chrono::steady_clock::now(),
                 std::chrono::steady_clock::duration::zero()));
  };
  for (const std::string& name : inputs) {
    fs::copy_file(made + name, f_.Dir("drop.tmp"), fs::copy_options::overwrite_existing);
    fs::rename(f_.Dir("drop.tmp"), f_.Dir("in/") + name);
  }

  // Three times, while documents still wait: after a delay drawn from the seed once the folder
  // has moved on since the last restart, the service, what it started and the engine die.
  std::mt19937 random(kSeed);
  std::cout << "seed " << kSeed << "\n";
  std::set<std::string> work_killed;
  size_t waiting_before = inputs.size() + 1;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(WaitUntil(
        [&] {
          const size_t waiting = FilesIn(f_.Dir("in")).size();
          return waiting > 0 && waiting < waiting_before;
        },
        left()))
        << "the service made no progress\n"
        << f_.ErrorLog();
    // A bound on a wait that stands for the random moment, not an ordering.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 2500)(random)));
    const size_t waiting = FilesIn(f_.Dir("in")).size();
    ASSERT_GT(waiting, 0u) << "the folder drained before the kill";
    waiting_before = waiting;
    const pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);
    for (const std::string& folder : WorkFolders(f_.Dir("tmp")))
      work_killed.insert(folder);
    std::vector<pid_t> doomed = Descendants(pid);
    doomed.push_back(pid);
    for (const char* program : {"tslpdfprint", "tsloffice"}) {
      for (int other : tsl::testing::ProcessesRunning(Bin(program)))
        doomed.push_back(other);
    }
    for (pid_t victim : doomed)
      kill(victim, SIGKILL);
    EndEngines();
    std::cout << "round " << round << ": killed " << doomed.size() << " processes and the engine, "
              << waiting << " inputs waiting\n";
    ASSERT_TRUE(WaitForServiceRestart(pid, std::chrono::seconds(30)))
        << "the supervisor did not start the service again";
  }

  // Drained: no input waits and nothing is left in the queue.
  const bool drained =
      WaitUntil([&] { return FilesIn(f_.Dir("in")).empty() && QueuedJobs().empty(); }, left());
  std::cout << "drained after "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                started)
                   .count()
            << " s\n";
  ASSERT_TRUE(drained) << "left: " << ::testing::PrintToString(FilesIn(f_.Dir("in"))) << "\n"
                       << DescribeJobs(QueuedJobs()) << f_.ErrorLog();
  // The last input is moved once its output is made: the output is there already.

  const std::vector<std::string> processed = FilesIn(f_.Dir("out/Processed"));
  const std::vector<std::string> failed = FilesIn(f_.Dir("failed"));
  const std::string errors = f_.ErrorLog();
  const std::string main_log = f_.MainLog();
  for (const std::string& name : inputs) {
    SCOPED_TRACE(name);
    const bool is_refused = std::count(refused.begin(), refused.end(), name) != 0;
    const std::vector<std::string> outputs = OutputsOf(f_.Dir("out"), name);
    // Exactly one place: no copy "name (2)" from a second move, nothing left behind.
    EXPECT_EQ(std::count(processed.begin(), processed.end(), name), is_refused ? 0 : 1) << errors;
    EXPECT_EQ(std::count(failed.begin(), failed.end(), name), is_refused ? 1 : 0) << errors;
    EXPECT_EQ(OutputsOf(f_.Dir("out/Processed"), name).size(), 0u);
    EXPECT_EQ(OutputsOf(f_.Dir("failed"), name).size(), 0u);
    if (is_refused) {
      EXPECT_TRUE(outputs.empty());
      std::istringstream lines(errors);
      bool logged = false;
      for (std::string line; std::getline(lines, line);) {
        logged = logged || (line.find("Not Converted: ") != std::string::npos &&
                            line.find(reasons.at(name)) != std::string::npos &&
                            line.find(f_.Dir("in/") + name) != std::string::npos);
      }
      EXPECT_TRUE(logged) << errors;
      continue;
    }
    // Printed once: a second print would have made "<name>(1).pdf" beside "<name>.pdf" (the
    // name with or without the input's extension).
    const std::string stem = fs::path(name).stem().string();
    EXPECT_TRUE(outputs.size() == 1 && (outputs[0] == stem + ".pdf" || outputs[0] == name + ".pdf"))
        << ::testing::PrintToString(outputs) << "\n"
        << main_log;
    if (outputs.empty())
      continue;
    const std::string output = f_.Dir("out/") + outputs[0];
    ProgramResult check = RunProgram({OracleTool("qpdf"), "--check", output});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    const std::string ext = fs::path(name).extension().string();
    EXPECT_EQ(PageCount(output), ext == ".png" || ext == ".jpg" ? 1 : 2);
    if (ext != ".pdf" && ext != ".png" && ext != ".jpg")
      continue;
    // Every page against the input's, both at 200 x 150 pixels.
    const int pages = ext == ".pdf" ? 2 : 1;
    for (int number = 1; number <= pages; ++number) {
      SCOPED_TRACE("page " + std::to_string(number));
      const std::string page = std::to_string(number);
      const std::string base = f_.Dir("refs/").append(name).append(".").append(page);
      const std::string ref = base + ".ref";
      const std::string got = base + ".got";
      for (const auto& [from, to] : {std::pair{made + name, ref}, std::pair{output, got}}) {
        if (from == made + name && ext != ".pdf") {
          r = RunProgram({tsl::testing::OraclePython(), "-c", kReference, from, to + ".png"});
        } else {
          r = RunProgram({OracleTool("pdftoppm"), "-f", page, "-l", page, "-singlefile", "-png",
                          "-scale-to-x", "200", "-scale-to-y", "150", from, to});
        }
        ASSERT_EQ(r.exit_code, 0) << r.err;
      }
      // Another document's page scores below 15 dB. JPEG pages are held to less than PNG and
      // PDF pages: the two decoders differ on the dark blocks' edges (21-23 dB seen).
      EXPECT_GE(Psnr(ref + ".png", got + ".png"), ext == ".jpg" ? 20 : 25);
    }
  }
  // Nothing in the output folder but the outputs of the converted inputs: no part of an output
  // that a killed engine was writing.
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(f_.Dir("out")))
    entries.push_back(entry.path().filename().string());
  EXPECT_EQ(entries.size(), inputs.size() - refused.size() + 1)  // and "Processed"
      << ::testing::PrintToString(entries);

  // Only the newest instance's work folder is there; after a stop and a start only the next
  // one's.
  std::vector<std::string> work_after = WorkFolders(f_.Dir("tmp"));
  EXPECT_EQ(work_after.size(), 1u) << ::testing::PrintToString(work_after);
  for (const std::string& folder : work_killed)
    EXPECT_EQ(std::count(work_after.begin(), work_after.end(), folder), 0) << folder;
  r = RunProgram({Bin("tslsvc"), "stop", "sgservice"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_TRUE(WaitUntil([&] { return ServicePid() == 0; }, std::chrono::seconds(60)));
  // The processor's per-job settings never outlived a job in the user's own settings.
  const std::string settings_after = UserSettings();
  if (settings_after != settings_before_) {
    const auto [before, after] = std::mismatch(settings_before_.begin(), settings_before_.end(),
                                               settings_after.begin(), settings_after.end());
    const size_t at = static_cast<size_t>(before - settings_before_.begin());
    // The line the change is in: its label ("level 9", a key's value) and the bytes from there.
    const size_t line = settings_before_.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = line == std::string::npos || at == 0 ? 0 : line + 1;
    ADD_FAILURE() << "the user's printer or engine settings changed at byte " << at - from
                  << " of the line\nbefore: " << settings_before_.substr(from, 160)
                  << "\nafter:  " << settings_after.substr(from, 160);
    (void)after;
  }
  r = RunProgram({Bin("tslsvc"), "start", "sgservice"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::vector<std::string> now = WorkFolders(f_.Dir("tmp"));
        return now.size() == 1 && now != work_after;
      },
      std::chrono::seconds(60)))
      << ::testing::PrintToString(WorkFolders(f_.Dir("tmp")));
}

}  // namespace
}  // namespace sg
