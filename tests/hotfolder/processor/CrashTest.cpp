// Twenty documents of every kind dropped at once into the service's input folder; three times,
// at a moment drawn from a fixed seed while documents still wait, the service, every process it
// started and the engine are killed with SIGKILL, and the supervisor starts the service again.
// Once the folder drains every input is in exactly one place (Processed, or the non-converted
// folder with its reason logged), every converted input has exactly one output whose pages
// match the input's in number and picture, nothing is left in the printer's queue, only the
// newest instance's work folder is there, and the user's printer and engine settings are
// byte for byte what they were before the service first started.
//
// The same rounds run a second time with another account (nobody) beside the service: it owns
// the folder the rule's folders are in and, until the last restart, keeps exchanging the output
// folder with a link to a folder only root may write, opens the dropped documents for writing
// and drops second names of a file of its own into the input folder. Nothing may then be
// written outside the rule's folders, the service may die only by the test's kills, and every
// input's verdict must be true: converted with one whole output, or not converted with none.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "driver/shared/FileNames.h"
#include "hotfolder/processor/tracking/JobTracking.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "tests/hotfolder/RoadSetup.h"
#include "tests/hotfolder/SecondAccount.h"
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
using testing::Root;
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
// Beside the other account a rule waits whenever it finds its output folder swapped, and so
// does a restart's recovery: the run gets twice as long.
const int kAttackedSlowdown = 2;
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

// The engines the driver started from the root's copy.
std::vector<int> Engines() {
  return tsl::testing::ProcessesRunning(Root() + "/spool/drivers/x64/3/tslcore");
}

// Each process's pid, parent, start and age, and its parent's, as ps tells them.
std::string DescribeProcesses(const std::vector<int>& pids) {
  std::string list;
  for (int pid : pids) {
    list += (list.empty() ? "" : ",") + std::to_string(pid);
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    list += "," + std::to_string(parent);
  }
  return list.empty() ? "none"
                      : RunProgram({"ps", "-o", "pid,ppid,lstart,etimes,args", "-p", list}).out;
}

// The names the other account drops into the input folder: second names of a file of its own.
bool IsDroppedLink(const std::string& name) {
  return name.rfind("link-", 0) == 0;
}

// What the other account got done, counted in memory it shares with the test.
struct AttackCounts {
  std::atomic<unsigned> exchanged{0}, opened{0}, linked{0};
};

// The other account at work in a child under nobody until it is killed: in `user` (its own
// folder) it exchanges "out" with "decoy", a link to a folder only root may write, every few
// milliseconds; in between it opens one of `inputs` after another for writing and now and then
// links its "secret.pdf" into the input folder as "link-<n>.pdf".
class Attacker {
 public:
  Attacker(const std::string& user, const std::vector<std::string>& inputs)
      : user_(user), out_(user + "/out"), decoy_(user + "/decoy"), secret_(user + "/secret.pdf") {
    for (const std::string& name : inputs) {
      std::string path = user;
      path += "/in/";
      path += name;
      inputs_.push_back(path);
    }
    for (int n = 0; n < 8; ++n)
      links_.push_back(user + "/in/link-" + std::to_string(n) + ".pdf");
    void* shared = mmap(nullptr, sizeof(AttackCounts), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    counts_ = shared == MAP_FAILED ? nullptr : new (shared) AttackCounts;
    pid_ = counts_ ? fork() : -1;
    if (pid_ == 0)
      _exit(Work());
  }

  ~Attacker() {
    Stop();
    if (counts_)
      munmap(counts_, sizeof(AttackCounts));
  }

  bool Started() const { return pid_ > 0; }
  const AttackCounts& Counts() const { return *counts_; }

  // Kills the child and puts the output folder back where the rule expects it; true when the
  // child was at work until then.
  bool Stop() {
    if (pid_ <= 0)
      return false;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    struct stat st {};
    if (lstat(out_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      renameat2(AT_FDCWD, out_.c_str(), AT_FDCWD, decoy_.c_str(), RENAME_EXCHANGE);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  // In the child: nothing here allocates, the test process has threads.
  int Work() {
    if (!testing::BecomeNobody())
      return 3;
    for (unsigned i = 0;; ++i) {
      if (renameat2(AT_FDCWD, out_.c_str(), AT_FDCWD, decoy_.c_str(), RENAME_EXCHANGE) == 0)
        ++counts_->exchanged;
      const int fd =
          open(inputs_[i % inputs_.size()].c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ++counts_->opened;
        close(fd);
      }
      if (i % 300 == 0 && i / 300 < links_.size() &&
          link(secret_.c_str(), links_[i / 300].c_str()) == 0)
        ++counts_->linked;
      usleep(1000 + 1000 * (i % 4));
    }
  }

  std::string user_, out_, decoy_, secret_;
  std::vector<std::string> inputs_, links_;
  AttackCounts* counts_ = nullptr;
  pid_t pid_ = -1;
};

class HotFolderCrashTest : public ::testing::Test {
 protected:
  // The variant with another account at work beside the service says so.
  virtual bool Attacked() const { return false; }

  void SetUp() override {
    for (const char* folder : {"made", "tmp", "refs"})
      fs::create_directories(f_.Dir(folder));
    if (Attacked()) {
      // The rule's folders inside a folder of nobody's; beside them a folder only root writes.
      user_ = f_.Dir("user");
      for (const std::string& folder : {user_, user_ + "/in", user_ + "/out"}) {
        fs::create_directories(folder);
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
      }
      // Nobody may pass through the test's folder to its own.
      fs::permissions(f_.Dir(""), fs::perms(0711));
      fs::create_directories(f_.Dir("root-only"));
      fs::permissions(f_.Dir("root-only"), fs::perms(0755));
      fs::create_directory_symlink(f_.Dir("root-only"), user_ + "/decoy");
      ASSERT_EQ(lchown((user_ + "/decoy").c_str(), 65534, 65534), 0);
      in_ = user_ + "/in";
      out_ = user_ + "/out";
    } else {
      in_ = f_.Dir("in");
      out_ = f_.Dir("out");
    }
    started_ = true;
    ASSERT_NO_FATAL_FAILURE(InstallPrinter());
    ASSERT_NO_FATAL_FAILURE(ConfigureProcessor(
        {"Period=1", "MaxPrintTime=" + std::to_string(kMaxPrintTime), "EMailAlerts=0",
         "MaxLogFileSize=2048", "NonConvertedFolder=" + f_.Dir("failed") + "/",
         "LogFileName=" + f_.Dir("logs/main.log"), "ErrLogFileName=" + f_.Dir("logs/error.log")},
        f_.Dir("made/Rule1.ini"), in_, out_));
    fs::remove(f_.Dir("made/Rule1.ini"));
    settings_before_ = UserSettings();
    ASSERT_NO_FATAL_FAILURE(StartProcessorService());
  }

  void TearDown() override {
    attacker_.reset();
    if (started_)
      RunProgram({Bin("tslsvc"), "shutdown"});
    EndEngines();
  }

  void SurviveThreeKills();

  ProcessorFixture f_;
  uint16_t base_ = StatusBase();
  tsl::testing::ScopedEnv udp_{"TSL_SG_UDP_BASE", std::to_string(base_).c_str()};
  // The supervisor and the service inherit it: the work and converter folders are ours to see.
  tsl::testing::ScopedEnv tmp_{"TMPDIR", f_.Dir("tmp").c_str()};
  bool started_ = false;
  std::string settings_before_;
  std::string user_, in_, out_;
  std::unique_ptr<Attacker> attacker_;
};

class HotFolderAttackedCrashTest : public HotFolderCrashTest {
 protected:
  bool Attacked() const override { return true; }
};

TEST_F(HotFolderCrashTest, TwentyDocumentsSurviveThreeKills) {
  SurviveThreeKills();
}

TEST_F(HotFolderAttackedCrashTest, TwentyDocumentsSurviveThreeKillsBesideAnotherAccountAsRoot) {
  ASSERT_EQ(geteuid(), 0u);
  SurviveThreeKills();
}

void HotFolderCrashTest::SurviveThreeKills() {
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
        std::max(started + kRunBound * (Attacked() ? kAttackedSlowdown : 1) -
                     std::chrono::steady_clock::now(),
                 std::chrono::steady_clock::duration::zero()));
  };
  // Dropped by the folder's owner: nobody's documents when nobody owns the folders.
  const std::string drop = Attacked() ? user_ + "/drop.tmp" : f_.Dir("drop.tmp");
  for (const std::string& name : inputs) {
    fs::copy_file(made + name, drop, fs::copy_options::overwrite_existing);
    if (Attacked()) {
      ASSERT_EQ(chown(drop.c_str(), 65534, 65534), 0);
    }
    fs::rename(drop, in_ + "/" + name);
  }
  // The documents waiting, without the other account's second names.
  const auto waiting_inputs = [&] {
    std::vector<std::string> names = FilesIn(in_);
    std::erase_if(names, IsDroppedLink);
    return names;
  };
  if (Attacked()) {
    // A file of nobody's own that only it may read, whose second names it drops.
    fs::copy_file(made + "p0.pdf", user_ + "/secret.pdf");
    ASSERT_EQ(chown((user_ + "/secret.pdf").c_str(), 65534, 65534), 0);
    fs::permissions(user_ + "/secret.pdf", fs::perms(0600));
    attacker_ = std::make_unique<Attacker>(user_, inputs);
    ASSERT_TRUE(attacker_->Started());
  }
  pid_t alive = ServicePid();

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
          const size_t waiting = waiting_inputs().size();
          return waiting > 0 && waiting < waiting_before;
        },
        left()))
        << "the service made no progress\n"
        << f_.ErrorLog();
    // A bound on a wait that stands for the random moment, not an ordering.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 2500)(random)));
    const size_t waiting = waiting_inputs().size();
    ASSERT_GT(waiting, 0u) << "the folder drained before the kill";
    waiting_before = waiting;
    const pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);
    // Nothing but the test's own kills ended the service since it started.
    EXPECT_EQ(pid, alive) << "the service ended and was started again before the kill";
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
    // Beside the other account the engine is left running: the next start must end it.
    if (!Attacked())
      EndEngines();
    std::cout << "at " << std::time(nullptr) << " round " << round << ": killed " << doomed.size()
              << " processes and the engine, " << waiting << " inputs waiting\n";
    ASSERT_TRUE(WaitForServiceRestart(pid, std::chrono::seconds(30)))
        << "the supervisor did not start the service again";
    alive = ServicePid();
  }
  if (Attacked()) {
    // It was at work through all the rounds, and did each of its three things.
    EXPECT_TRUE(attacker_->Stop()) << "the other account stopped before the rounds ended";
    const AttackCounts& counts = attacker_->Counts();
    std::cout << "the other account exchanged the output folder " << counts.exchanged
              << " times, opened inputs for writing " << counts.opened << " times, dropped "
              << counts.linked << " second names\n";
    EXPECT_GT(counts.exchanged, 0u);
    EXPECT_GT(counts.opened, 0u);
    EXPECT_GT(counts.linked, 0u);
  }

  // Drained: no input waits and nothing is left in the queue.
  const bool drained =
      WaitUntil([&] { return waiting_inputs().empty() && QueuedJobs().empty(); }, left());
  std::cout << "drained after "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                started)
                   .count()
            << " s\n";
  ASSERT_TRUE(drained) << "left: " << ::testing::PrintToString(waiting_inputs()) << "\n"
                       << DescribeJobs(QueuedJobs()) << f_.ErrorLog();
  // The last input is moved once its output is made: the output is there already.

  const std::vector<std::string> processed = FilesIn(out_ + "/Processed");
  const std::vector<std::string> failed = FilesIn(f_.Dir("failed"));
  const std::string errors = f_.ErrorLog();
  const std::string main_log = f_.MainLog();
  size_t converted = 0;
  for (const std::string& name : inputs) {
    SCOPED_TRACE(name);
    const bool is_refused = std::count(refused.begin(), refused.end(), name) != 0;
    const std::vector<std::string> outputs = OutputsOf(out_, name);
    const auto in_processed = std::count(processed.begin(), processed.end(), name);
    const auto in_failed = std::count(failed.begin(), failed.end(), name);
    // Exactly one place: no copy "name (2)" from a second move, nothing left behind.
    EXPECT_EQ(in_processed + in_failed, 1) << errors;
    // Beside the other account a document may also fail for the folder it found swapped; then
    // it has no output, as a refused one has none.
    const bool not_converted = is_refused || (Attacked() && in_failed == 1);
    EXPECT_EQ(in_processed, not_converted ? 0 : 1) << errors;
    EXPECT_EQ(OutputsOf(out_ + "/Processed", name).size(), 0u);
    EXPECT_EQ(OutputsOf(f_.Dir("failed"), name).size(), 0u);
    if (not_converted) {
      EXPECT_TRUE(outputs.empty()) << ::testing::PrintToString(outputs);
      if (!is_refused)
        continue;
      std::istringstream lines(errors);
      bool logged = false;
      for (std::string line; std::getline(lines, line);) {
        logged = logged || (line.find("Not Converted: ") != std::string::npos &&
                            line.find(reasons.at(name)) != std::string::npos &&
                            line.find(in_ + "/" + name) != std::string::npos);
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
    ++converted;
    if (outputs.empty())
      continue;
    const std::string output = out_ + "/" + outputs[0];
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
  for (const auto& entry : fs::directory_iterator(out_))
    entries.push_back(entry.path().filename().string());
  EXPECT_EQ(entries.size(), converted + 1)  // and "Processed"
      << ::testing::PrintToString(entries);
  if (Attacked()) {
    // The second names stay where they were dropped, never converted; nothing was written
    // into the root's folder or beside the rule's folders.
    std::vector<std::string> links = FilesIn(in_);
    EXPECT_FALSE(links.empty()) << "the other account dropped no second name";
    for (const std::string& link : links)
      EXPECT_TRUE(OutputsOf(out_, link).empty()) << link;
    std::vector<std::string> root_only, beside;
    for (const auto& entry : fs::directory_iterator(f_.Dir("root-only")))
      root_only.push_back(entry.path().filename().string());
    EXPECT_TRUE(root_only.empty()) << ::testing::PrintToString(root_only);
    for (const auto& entry : fs::directory_iterator(user_))
      beside.push_back(entry.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"decoy", "in", "out", "secret.pdf"}));
    std::cout << converted << " of " << inputs.size() - refused.size()
              << " convertible inputs converted beside the other account\n";
  }

  // Only the newest instance's work folder is there; after a stop and a start only the next
  // one's.
  std::vector<std::string> work_after = WorkFolders(f_.Dir("tmp"));
  EXPECT_EQ(work_after.size(), 1u) << ::testing::PrintToString(work_after);
  for (const std::string& folder : work_killed)
    EXPECT_EQ(std::count(work_after.begin(), work_after.end(), folder), 0) << folder;
  EXPECT_EQ(ServicePid(), alive) << "the service ended and was started again after the kills";
  r = RunProgram({Bin("tslsvc"), "stop", "sgservice"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_TRUE(WaitUntil([&] { return ServicePid() == 0; }, std::chrono::seconds(60)));
  // No engine outlives the stop, nor any engine a killed instance left running.
  EXPECT_TRUE(WaitUntil([] { return Engines().empty(); }, std::chrono::seconds(30)))
      << DescribeProcesses(Engines());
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
