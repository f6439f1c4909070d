// The hot-folder road as a user runs it: a fresh root with the spooler, the port monitor and
// the printer "Tessaline", the engine registered, the Office stand-ins registered, settings,
// mail and two rules made by sgtool, and the processor running as the service "sgservice"
// under the supervisor. Documents dropped into the two input folders come out as PDF and TIFF
// files that Debian's readers judge; a broken one lands in the non-converted folder, is
// logged and mailed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/hotfolder/RoadSetup.h"
#include "tests/hotfolder/StatusBase.h"
#include "tests/hotfolder/processor/ProcessorFixture.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/Testing.h"

namespace sg {
namespace {

namespace fs = std::filesystem;
using testing::Bin;
using testing::DwordSetting;
using testing::EndEngines;
using testing::EngineSetting;
using testing::FilesIn;
using testing::InstallPrinter;
using testing::ProcessorFixture;
using testing::ReadEngineSetting;
using testing::Root;
using testing::StartProcessorService;
using testing::StatusBase;
using testing::TextSetting;
using testing::WriteEngineSetting;
using tsl::testing::OracleTool;

// The print programs under test carry the address sanitizer when its runtime is linked into
// this binary; they then run several times slower, and the road's time bounds grow with them.
const bool kSanitized = tsl::testing::Sanitized();
const int kMaxPrintTime = kSanitized ? 90 : 30;
const int kDrainSeconds = kSanitized ? 480 : 240;
using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;

const char kPassword[] = "Road-7q-secret-pass";

int PageCount(const std::string& pdf) {
  ProgramResult r = RunProgram({OracleTool("pdfinfo"), pdf});
  size_t at = r.out.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + 6);
}

// The output a document made: the file in `folder` whose name starts with the document's
// stem (the engine names it "&[DocName(0)].&[ImageType]").
std::string OutputOf(const std::string& folder, const std::string& input) {
  const std::string stem = fs::path(input).stem().string() + ".";
  for (const std::string& name : FilesIn(folder))
    if (name.rfind(stem, 0) == 0 && name != input)
      return (folder + "/").append(name);
  return std::string();
}

// The files below `folder` holding `needle`.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& needle) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec)
      break;
    if (!it->is_regular_file(ec) || it->is_symlink(ec))
      continue;
    try {
      if (tsl::testing::ReadFile(it->path().string()).find(needle) != std::string::npos)
        found.push_back(it->path().string());
    } catch (const std::exception&) {
      // sockets and files that vanished meanwhile hold nothing
    }
  }
  return found;
}

// A machine root set up as a user sets it up, and the service started in it.
class HotFolderRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"in2", "out2", "made", "tmp"})
      fs::create_directories(f_.Dir(folder));
    tsl::testing::SmtpPeerOptions mail;
    mail.starttls = true;
    mail.auth_user = "alerts";
    mail.auth_password = kPassword;
    peer_ = std::make_unique<tsl::testing::SmtpPeer>(mail);
    ASSERT_NE(peer_->port(), 0);
    started_ = true;
    ASSERT_NO_FATAL_FAILURE(InstallPrinter());
    ASSERT_NO_FATAL_FAILURE(Configure());
    // The user's own engine settings, set before the service starts: the engine the service
    // drives writes over them while it runs.
    ASSERT_NO_FATAL_FAILURE(WriteEngineSetting(u"Log", user_log_));
    ASSERT_NO_FATAL_FAILURE(WriteEngineSetting(u"TempPath", user_temp_));
    ASSERT_NO_FATAL_FAILURE(StartProcessorService());
  }

  void TearDown() override {
    if (started_)
      Run({Bin("tslsvc"), "shutdown"});
    EndEngines();
  }

  ProgramResult Run(const std::vector<std::string>& args, const std::string& input = {}) {
    return RunProgram(args, input);
  }

  // sgtool: the Office stand-ins, the general settings, the mail and the two rules.
  void Configure() {
    ProgramResult r = Run({Bin("sgtool"), "apps", "register"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // A conversion by LibreOffice counts toward MaxPrintTime; it takes many seconds on a
    // loaded machine, and the sanitized print programs run several times slower.
    r = Run({Bin("sgtool"), "settings", "set", "Period=1",
             "MaxPrintTime=" + std::to_string(max_print_time_), "EMailAlerts=1",
             "MaxLogFileSize=512", "NonConvertedFolder=" + f_.Dir("failed") + "/",
             "LogFileName=" + f_.Dir("logs/main.log"),
             "ErrLogFileName=" + f_.Dir("logs/error.log")});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    r = Run({Bin("sgtool"), "mail", "set", "--host", "127.0.0.1", "--port",
             std::to_string(peer_->port()), "--auth", "1", "--user", "alerts", "--from",
             "Sluicegate <sg@example.test>", "--to", "ops@example.test", "--ca-file",
             peer_->CertFile(), "--require-tls", "--password-stdin"},
            std::string(kPassword) + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    struct {
      const char* key;
      const char* name;
      const char* in;
      const char* out;
      int format, depth, dpi;
    } rules[] = {{"Rule1", "PDF files", "in", "out", 7, 5, 150},
                 {"Rule2", "TIFF files", "in2", "out2", 3, 0, 200}};
    for (const auto& rule : rules) {
      const std::string ini = f_.Dir("made/") + rule.key + ".ini";
      std::ostringstream text;
      text << "[LocalSettings]\r\nRuleName=" << rule.name << "\r\nInputFolder=" << f_.Dir(rule.in)
           << "/\r\nOutputFolder=" << f_.Dir(rule.out) << "/\r\nImageFileFormat=" << rule.format
           << "\r\nImageFileColorDepth=" << rule.depth << "\r\nPrintQualityX=" << rule.dpi
           << "\r\nPrintQualityY=" << rule.dpi << "\r\nExStrings1=dat\r\n";
      tsl::testing::WriteFile(ini, text.str());
      r = Run({Bin("sgtool"), "rule", "import", ini, rule.key});
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      fs::remove(ini);
    }
  }

  // Makes the inputs in "made" with Python (Pillow, python-docx), img2pdf and tiffcp.
  void MakeInputs() {
    const std::string script =
        "import sys, docx\nfrom PIL import Image\n"
        "from docx.enum.section import WD_ORIENT, WD_SECTION\nfrom docx.shared import Mm\n"
        "d = sys.argv[1]\n"
        "for i, c in enumerate(((220, 40, 40), (40, 160, 60), (30, 60, 200))):\n"
        "  im = Image.new('RGB', (400, 300), (250, 250, 250))\n"
        "  im.paste(c, (40 + 60 * i, 40, 200 + 60 * i, 200))\n"
        "  im.save('%s/page%d.png' % (d, i), dpi=(100, 100))\n"
        "  im.convert('L').save('%s/page%d.tif' % (d, i), dpi=(100, 100))\n"
        "Image.open(d + '/page0.png').save(d + '/photo.png', dpi=(300, 300))\n"
        "w = docx.Document()\n"
        "s = w.sections[0]\n"
        "s.orientation, s.page_width, s.page_height = WD_ORIENT.LANDSCAPE, Mm(297), Mm(210)\n"
        "w.add_paragraph('landscape')\n"
        "n = w.add_section(WD_SECTION.NEW_PAGE)\n"
        "n.orientation, n.page_width, n.page_height = WD_ORIENT.PORTRAIT, Mm(210), Mm(297)\n"
        "w.add_paragraph('portrait')\n"
        "w.save(d + '/sections.docx')\n"
        "data = open(d + '/sections.docx', 'rb').read()\n"
        "open(d + '/cut.docx', 'wb').write(data[:len(data) // 3])\n";
    ProgramResult r = RunProgram({tsl::testing::OraclePython(), "-c", script, f_.Dir("made")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string m = f_.Dir("made/");
    r = RunProgram({OracleTool("img2pdf"), "-o", m + "three.pdf", m + "page0.png", m + "page1.png",
                    m + "page2.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = RunProgram(
        {OracleTool("tiffcp"), m + "page0.tif", m + "page1.tif", m + "page2.tif", m + "scan.tif"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // Copies a made input into an input folder in one step (a rename within the file system).
  void Drop(const std::string& name,
            const std::string& folder,
            const std::string& as = {},
            mode_t mode = 0644) {
    const std::string tmp = f_.Dir(folder) + "/.." + "/drop.tmp";
    fs::copy_file(f_.Dir("made/" + name), tmp, fs::copy_options::overwrite_existing);
    ASSERT_EQ(chmod(tmp.c_str(), mode), 0);
    fs::rename(tmp, f_.Dir(folder) + "/" + (as.empty() ? name : as));
  }

  // Waits until the input folders are empty, at most `seconds`.
  bool Drained(int seconds) {
    for (int i = 0; i < seconds * 4; ++i) {
      if (FilesIn(f_.Dir("in")).empty() && FilesIn(f_.Dir("in2")).empty())
        return true;
      // Poll pause; `seconds` is the bound.
      usleep(250000);
    }
    return false;
  }

  ProcessorFixture f_;
  std::unique_ptr<tsl::testing::SmtpPeer> peer_;
  uint16_t base_ = StatusBase();
  tsl::testing::ScopedEnv udp_{"TSL_SG_UDP_BASE", std::to_string(base_).c_str()};
  // The supervisor and the service inherit it: the converter's private folders are ours.
  tsl::testing::ScopedEnv tmp_{"TMPDIR", f_.Dir("tmp").c_str()};
  // The user's own engine settings "Log" and "TempPath", as a user sets them to keep the
  // engine's session log in a folder of their own.
  const EngineSetting user_log_ = DwordSetting(1);
  const EngineSetting user_temp_ = TextSetting(f_.Dir("my-logs"));
  bool started_ = false;
  int max_print_time_ = kMaxPrintTime;
};

// The pids of processes whose command line holds `needle` (and not `unless`, when given).
std::vector<pid_t> ProcessesWith(const std::string& needle, const std::string& unless = {}) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0 || pid == getpid())
      continue;
    std::string cmdline;
    try {
      cmdline = tsl::testing::ReadFile(entry.path().string() + "/cmdline");
    } catch (const std::exception&) {
      continue;
    }
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(needle) != std::string::npos &&
        (unless.empty() || cmdline.find(unless) == std::string::npos))
      pids.push_back(pid);
  }
  return pids;
}

// True while the process exists and is not a zombie.
bool Running(pid_t pid) {
  // A process that ends meanwhile fails the read, which the stream buffer throws: gone.
  std::string text;
  try {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return false;
  }
  const size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
}

// A poll as a user sends it from a script (scripts/hotfolder-poll, over the service's local
// link): the reply's items, split at STX.
std::vector<std::string> Poll(uint16_t base) {
  const char* source = std::getenv("TSL_SOURCE_DIR");
  if (source == nullptr)
    return {};
  ProgramResult r =
      RunProgram({OracleTool("python3"), std::string(source) + "/scripts/hotfolder-poll",
                  std::to_string(base)});
  std::vector<std::string> items;
  std::istringstream in(r.out);
  for (std::string item; std::getline(in, item, '\x02');)
    items.push_back(item);
  return items;
}

TEST_F(HotFolderRoadTest, DocumentsBecomePdfAndTiffFiles) {
  ASSERT_NO_FATAL_FAILURE(MakeInputs());

  // The status server, answering a poll as the service. Polls until it answers: a poll before
  // the server listens fails at once; 60 s is the bound on one that never answers.
  std::vector<std::string> items;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((items = Poll(base_)).size() != 12 && std::chrono::steady_clock::now() < give_up)
    usleep(100000);  // poll pause; the deadline is the bound
  ASSERT_EQ(items.size(), 12u);
  EXPECT_EQ(items[7], "SVC");
  EXPECT_EQ(items[11], "Queue");
  // The link is a socket in a folder that only the service's account (root) may enter.
  struct stat folder {};
  const std::string link_folder = Root() + "/run/sluicegate/0";
  ASSERT_EQ(lstat(link_folder.c_str(), &folder), 0) << link_folder;
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_uid, 0u);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  struct stat link {};
  ASSERT_EQ(lstat((link_folder + "/status-" + std::to_string(base_)).c_str(), &link), 0);
  EXPECT_TRUE(S_ISSOCK(link.st_mode));
  // A window-mode processor started meanwhile sees the service and ends with 32.
  EXPECT_EQ(RunProgram({Bin("sgworker")}).exit_code, 32);

  // One input only its owner may read: every name its output has while the engine writes it
  // and after (the part, the final name) is watched, and none may be open to others.
  std::atomic<bool> watching{true};
  std::set<std::string> seen, open_to_others;
  std::thread watcher([&] {
    const std::string folder = f_.Dir("out2");
    while (watching) {
      const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
      while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        struct stat st {};
        const std::string name = entry->d_name;
        if (name.find("three.") == std::string::npos ||
            fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
          continue;
        seen.insert(name);
        if ((st.st_mode & 077) != 0)
          open_to_others.insert(name + " " + std::to_string(st.st_mode & 0777));
      }
      if (dir != nullptr)
        closedir(dir);
      else if (fd >= 0)
        close(fd);
      usleep(500);  // a scan pause; the drain below is the bound
    }
  });
  for (const char* name : {"three.pdf", "sections.docx", "photo.png", "scan.tif", "cut.docx"})
    Drop(name, "in");
  Drop("three.pdf", "in2", {}, 0600);
  for (const char* name : {"photo.png", "scan.tif"})
    Drop(name, "in2");
  const bool drained = Drained(kDrainSeconds);
  watching = false;
  watcher.join();
  ASSERT_TRUE(drained) << f_.ErrorLog();
  EXPECT_TRUE(open_to_others.empty()) << *open_to_others.begin();
  struct stat private_output {};
  ASSERT_EQ(lstat(OutputOf(f_.Dir("out2"), "three.pdf").c_str(), &private_output), 0);
  EXPECT_EQ(private_output.st_mode & 07777, 0600u);
  EXPECT_TRUE(seen.count(fs::path(OutputOf(f_.Dir("out2"), "three.pdf")).filename().string()));

  EXPECT_EQ(FilesIn(f_.Dir("out/Processed")),
            (std::vector<std::string>{"photo.png", "scan.tif", "sections.docx", "three.pdf"}))
      << f_.ErrorLog();
  EXPECT_EQ(FilesIn(f_.Dir("out2/Processed")),
            (std::vector<std::string>{"photo.png", "scan.tif", "three.pdf"}))
      << f_.ErrorLog();
  EXPECT_EQ(FilesIn(f_.Dir("failed")), std::vector<std::string>{"cut.docx"});

  // PDF outputs: well-formed, as many pages as the input, the first page looking alike.
  const struct {
    const char* input;
    int pages;
  } pdfs[] = {{"three.pdf", 3}, {"sections.docx", 2}, {"photo.png", 1}, {"scan.tif", 3}};
  for (const auto& pdf : pdfs) {
    SCOPED_TRACE(pdf.input);
    const std::string output = OutputOf(f_.Dir("out"), pdf.input);
    ASSERT_FALSE(output.empty()) << f_.ErrorLog();
    ProgramResult check = RunProgram({OracleTool("qpdf"), "--check", output});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_EQ(PageCount(output), pdf.pages);
  }
  const std::string m = f_.Dir("made/");
  for (const auto& [pdf, prefix] : {std::pair{f_.Dir("made/three.pdf"), m + "a"},
                                    std::pair{OutputOf(f_.Dir("out"), "three.pdf"), m + "b"}}) {
    ProgramResult r = RunProgram({OracleTool("pdftoppm"), "-f", "1", "-l", "1", "-singlefile",
                                  "-png", "-scale-to-x", "200", "-scale-to-y", "150", pdf, prefix});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  ProgramResult psnr =
      RunProgram({OracleTool("compare"), "-metric", "PSNR", m + "a.png", m + "b.png", "null:"});
  const double db = psnr.err.rfind("inf", 0) == 0 ? 99 : std::atof(psnr.err.c_str());
  EXPECT_GE(db, 25) << psnr.err;

  // TIFF outputs: a directory for each page, 1 bit per sample, 200 dpi.
  const struct {
    const char* input;
    int pages;
  } tiffs[] = {{"three.pdf", 3}, {"photo.png", 1}, {"scan.tif", 3}};
  for (const auto& tiff : tiffs) {
    SCOPED_TRACE(tiff.input);
    const std::string output = OutputOf(f_.Dir("out2"), tiff.input);
    ASSERT_FALSE(output.empty()) << f_.ErrorLog();
    ProgramResult info = RunProgram({OracleTool("tiffinfo"), output});
    int directories = 0;
    for (size_t at = info.out.find("TIFF Directory"); at != std::string::npos;
         at = info.out.find("TIFF Directory", at + 1))
      ++directories;
    EXPECT_EQ(directories, tiff.pages) << info.out;
    EXPECT_NE(info.out.find("Bits/Sample: 1"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Resolution: 200, 200 pixels/inch"), std::string::npos) << info.out;
  }

  // The broken document: logged, and named in the one message the peer received.
  const std::string cut = f_.Dir("in/cut.docx");
  const std::string errors = f_.ErrorLog();
  EXPECT_NE(errors.find("Not Converted: "), std::string::npos) << errors;
  EXPECT_NE(errors.find(cut), std::string::npos) << errors;
  // Polls for the mail; 60 s is the bound on one that never comes.
  for (int i = 0; i < 240 && !peer_->HasMessage(1); ++i)
    usleep(250000);
  ASSERT_TRUE(peer_->HasMessage(1));
  EXPECT_FALSE(peer_->HasMessage(2));
  ProgramResult body = RunProgram({tsl::testing::OraclePython(), "-c",
                                   "import email, sys\n"
                                   "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
                                   "sys.stdout.write(m.get_payload(decode=True).decode())\n",
                                   peer_->dir() + "/1.eml"});
  EXPECT_NE(body.out.find("Not Converted: "), std::string::npos) << body.out << body.err;
  EXPECT_NE(body.out.find(cut), std::string::npos) << body.out << body.err;

  // The SMTP password is stored nowhere in clear.
  EXPECT_EQ(FilesHolding(Root(), kPassword), std::vector<std::string>{});
  EXPECT_EQ(FilesHolding(f_.Dir("out"), kPassword), std::vector<std::string>{});
  EXPECT_EQ(FilesHolding(f_.Dir("logs"), kPassword), std::vector<std::string>{});

  // Stopped, the service has given the user's engine settings back as they were.
  ProgramResult stop = Run({Bin("tslsvc"), "stop", "sgservice", "--wait"});
  ASSERT_EQ(stop.exit_code, 0) << stop.out << stop.err;
  EXPECT_EQ(ReadEngineSetting(u"Log"), user_log_);
  EXPECT_EQ(ReadEngineSetting(u"TempPath"), user_temp_);
}

// The service killed at three moments while it works, and started again each time: once the
// folders drain, every input is either processed or not converted with its reason, every
// output is whole, and no print program of a killed instance is left behind.
TEST_F(HotFolderRoadTest, AKilledServiceLosesNothing) {
  ASSERT_NO_FATAL_FAILURE(MakeInputs());
  std::vector<std::string> inputs = {"doc.docx"};
  for (int i = 0; i < 6; ++i)
    inputs.push_back("p" + std::to_string(i) + ".pdf");
  for (int i = 0; i < 5; ++i)
    inputs.push_back("i" + std::to_string(i) + ".png");
  const std::string office_copies = f_.Dir("tmp/tsl-office");
  const std::string in = f_.Dir("in") + "/";
  // The print programs get the processor's private copies of the inputs.
  const std::string work_copies = f_.Dir("tmp/sluicegate-work-");
  auto kill_and_restart = [&](const char* moment) {
    ProgramResult q = Run({Bin("tslsvc"), "query", "sgservice"});
    const size_t at = q.out.find("pid ");
    ASSERT_NE(at, std::string::npos) << moment << ": " << q.out << q.err;
    const pid_t pid = std::atoi(q.out.c_str() + at + 4);
    ASSERT_GT(pid, 0) << moment;
    std::vector<pid_t> programs = ProcessesWith(office_copies);
    for (pid_t child : ProcessesWith(work_copies))
      programs.push_back(child);
    ASSERT_EQ(kill(pid, SIGKILL), 0) << moment;
    // The print programs of the killed instance end with it.
    auto alive = [&] { return std::count_if(programs.begin(), programs.end(), Running); };
    // Polls for their end; 60 s is the bound.
    for (int i = 0; i < 1200 && alive() > 0; ++i)
      usleep(50000);
    EXPECT_EQ(alive(), 0) << moment << ": " << programs.size() << " print programs were running";
    // The supervisor sees the service die and starts it again by itself.
    ProgramResult r;
    pid_t again = 0;
    for (int i = 0; i < 600 && (again <= 0 || again == pid); ++i) {
      // Poll pause for the restart; the count of rounds (60 s) is the bound.
      usleep(100000);
      r = Run({Bin("tslsvc"), "query", "sgservice"});
      const size_t p = r.out.find("pid ");
      again = p == std::string::npos ? 0 : std::atoi(r.out.c_str() + p + 4);
    }
    ASSERT_GT(again, 0) << moment << ": not restarted: " << r.out << r.err;
    ASSERT_NE(again, pid) << moment;
  };
  auto wait_for = [](const std::function<bool()>& seen, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (seen())
        return true;
      // Poll pause; `seconds` is the bound.
      usleep(50000);
    }
    return false;
  };

  Drop("sections.docx", "in", "doc.docx");
  for (int i = 0; i < 6; ++i)
    Drop("three.pdf", "in", "p" + std::to_string(i) + ".pdf");
  for (int i = 0; i < 5; ++i)
    Drop("photo.png", "in", "i" + std::to_string(i) + ".png");

  // One of our converters runs.
  ASSERT_TRUE(wait_for([&] { return !ProcessesWith(office_copies).empty(); }, 60)) << f_.ErrorLog();
  ASSERT_NO_FATAL_FAILURE(kill_and_restart("converter running"));

  // An output is written while its input still waits in the input folder.
  ASSERT_TRUE(wait_for(
      [&] {
        for (const std::string& name : FilesIn(f_.Dir("in")))
          if (!OutputOf(f_.Dir("out"), name).empty())
            return true;
        return false;
      },
      90))
      << f_.ErrorLog();
  ASSERT_NO_FATAL_FAILURE(kill_and_restart("output written, input not moved"));

  // A burst of 25 pass-through copies.
  for (int i = 0; i < 25; ++i) {
    const std::string name = "pass" + std::to_string(i) + ".dat";
    tsl::testing::WriteFile(f_.Dir("made/") + name, std::string(4096, static_cast<char>('a' + i)));
    Drop(name, "in");
    inputs.push_back(name);
  }
  // Killed while the copies are under way: some made, some still waiting.
  auto passes_in = [](const std::vector<std::string>& names) {
    return std::count_if(names.begin(), names.end(),
                         [](const std::string& n) { return n.rfind("pass", 0) == 0; });
  };
  ASSERT_TRUE(wait_for(
      [&] { return passes_in(FilesIn(f_.Dir("out"))) > 0 && passes_in(FilesIn(f_.Dir("in"))) > 0; },
      60))
      << f_.ErrorLog();
  ASSERT_NO_FATAL_FAILURE(kill_and_restart("pass-through burst"));

  ASSERT_TRUE(Drained(kDrainSeconds)) << f_.ErrorLog();
  const std::vector<std::string> processed = FilesIn(f_.Dir("out/Processed"));
  const std::vector<std::string> failed = FilesIn(f_.Dir("failed"));
  const std::string errors = f_.ErrorLog();
  for (const std::string& name : inputs) {
    const std::string stem = fs::path(name).stem().string();
    const std::string ext = fs::path(name).extension().string();
    const std::string spaced_copy = (stem + " (2)").append(ext);
    const std::string tight_copy = (stem + "(2)").append(ext);
    auto is_copy = [&](const std::string& file) {
      return file == name || file == spaced_copy || file == tight_copy;
    };
    const bool done = std::any_of(processed.begin(), processed.end(), is_copy);
    const bool refused = std::any_of(failed.begin(), failed.end(), is_copy);
    EXPECT_TRUE(done || refused) << name << " is missing\n" << errors;
    if (refused) {
      EXPECT_NE(errors.find("Not Converted: "), std::string::npos) << name << "\n" << errors;
      EXPECT_NE(errors.find(in + name), std::string::npos) << name << "\n" << errors;
    }
  }
  for (const std::string& file : FilesIn(f_.Dir("out"))) {
    if (fs::path(file).extension() != ".pdf")
      continue;
    ProgramResult check = RunProgram({OracleTool("qpdf"), "--check", f_.Dir("out/") + file});
    EXPECT_EQ(check.exit_code, 0) << file << ": " << check.out << check.err;
  }
  // The folders drained: no converter or print program works on our documents any more. The
  // running instance keeps its document converter warm in its work folder for the next
  // document; the killed instances' converters were seen to end above.
  const std::string warm = "/office-converter";
  EXPECT_TRUE(wait_for(
      [&] {
        return ProcessesWith(office_copies).empty() && ProcessesWith(work_copies, warm).empty();
      },
      10))
      << "left behind: " << ProcessesWith(office_copies).size() << " converters, "
      << ProcessesWith(work_copies, warm).size() << " print programs";
}

// Names a dropper may give: bytes that are not UTF-8, a line feed. Each document is converted
// once, filed once, and its output reaches the input's owner and mode like any other.
TEST_F(HotFolderRoadTest, OddNamesAreConvertedFiledAndHandedOver) {
  ASSERT_NO_FATAL_FAILURE(MakeInputs());
  const std::string odd = "bad\xFF\xFEname.png", fed = "new\nline.pdf";
  Drop("photo.png", "in", odd);
  Drop("three.pdf", "in", fed);
  ASSERT_TRUE(Drained(3 * kMaxPrintTime)) << f_.ErrorLog();
  EXPECT_EQ(FilesIn(f_.Dir("out/Processed")), (std::vector<std::string>{odd, fed}))
      << f_.ErrorLog();
  EXPECT_EQ(FilesIn(f_.Dir("failed")), std::vector<std::string>{}) << f_.ErrorLog();
  EXPECT_EQ(f_.ErrorLog().find("Not Converted"), std::string::npos) << f_.ErrorLog();
  // The engine names an output after its document made safe for a file name (a line feed
  // becomes "_", a byte that is not UTF-8 U+FFFD).
  const std::string odd_output = "bad\xEF\xBF\xBD\xEF\xBF\xBDname.png.pdf";
  const std::string fed_output = "new_line.pdf.pdf";
  EXPECT_EQ(FilesIn(f_.Dir("out")), (std::vector<std::string>{odd_output, fed_output}));
  for (const auto& [output, pages] : {std::pair{odd_output, 1}, std::pair{fed_output, 3}}) {
    const std::string path = f_.Dir("out/") + output;
    EXPECT_EQ(PageCount(path), pages) << output;
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << output;
    EXPECT_EQ(st.st_mode & 07777, 0644u) << output << " is not handed over";
  }
}

// The same root and service, with every connection of the service, the spooler and the engine
// ending after 1.5 s without a call (instead of minutes), and a long MaxPrintTime: a document
// whose job is no longer followed would wait for it.
class HotFolderQuietRoadTest : public HotFolderRoadTest {
 protected:
  HotFolderQuietRoadTest() { max_print_time_ = 4 * kMaxPrintTime; }
  tsl::testing::ScopedEnv idle_{"TSL_RPC_IDLE_MS", "1500"};
};

// After a quiet spell several times the idle time, the service still follows its jobs: a
// document dropped then is filed as soon as it is printed, as one dropped before it was.
TEST_F(HotFolderQuietRoadTest, DocumentsAfterAQuietSpellAreFiledAtOnce) {
  ASSERT_NO_FATAL_FAILURE(MakeInputs());
  // Printing one image takes seconds; a job no longer followed waits for MaxPrintTime.
  const auto bound = std::chrono::seconds(2 * kMaxPrintTime);
  auto filed = [&](const std::string& name) {
    const auto start = std::chrono::steady_clock::now();
    Drop("photo.png", "in", name);
    while (!FilesIn(f_.Dir("in")).empty() && std::chrono::steady_clock::now() - start < bound)
      usleep(100000);  // poll pause; `bound` ends the wait
    return FilesIn(f_.Dir("in")).empty();
  };
  ASSERT_TRUE(filed("before.png")) << f_.ErrorLog();
  sleep(6);  // the quiet spell: four idle times
  ASSERT_TRUE(filed("after.png")) << f_.ErrorLog();
  EXPECT_EQ(FilesIn(f_.Dir("out/Processed")), (std::vector<std::string>{"after.png", "before.png"}))
      << f_.ErrorLog();
  for (const char* input : {"before.png", "after.png"}) {
    const std::string output = OutputOf(f_.Dir("out"), input);
    ASSERT_FALSE(output.empty()) << input << f_.ErrorLog();
    EXPECT_EQ(PageCount(output), 1) << output;
  }
}

}  // namespace
}  // namespace sg
