// The warm converter over a scripted helper that speaks its line protocol: documents share one
// helper, a lost or unstartable helper leaves the document to a converter of its own, a hang is
// ended with the helper's children and the helper replaced, and a refused document is an error
// without a second try.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/office/Office.h"
#include "platform/office/WarmConverter.h"
#include "platform/win/CodePage.h"
#include "tests/platform/office/FakePdf.h"
#include "tests/platform/office/ProcessGone.h"
#include "tests/support/Testing.h"

namespace office {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Acts as TSL_TEST_MODE says: "ok" converts (a "%PDF-1.4" file with one page box), "nostart"
// refuses to start, "die" ends at the first request, "hang" starts a child and never answers,
// "fail" refuses every document. Each start appends its pid to TSL_TEST_LOG, each request
// "<pid> <input>".
constexpr char kHelper[] = R"(import os, socket, subprocess, sys, time, urllib.parse
log = os.environ["TSL_TEST_LOG"]
mode = os.environ["TSL_TEST_MODE"]
def note(text):
    with open(log, "a") as f:
        f.write(text + "\n")
note("start %d %s" % (os.getpid(), sys.argv[2]))
conn = socket.socket(socket.AF_UNIX)
conn.connect(sys.argv[1])
if mode == "nostart":
    conn.sendall(b"LOST\tno office here\n")
    sys.exit(3)
conn.sendall(b"READY\n")
for line in conn.makefile("r"):
    kind, source, target = line.rstrip("\n").split("\t")
    path = lambda url: urllib.parse.unquote(url[len("file://"):])
    note("%d %r" % (os.getpid(), path(source)))
    if mode == "die":
        sys.exit(1)
    if mode == "hang":
        child = subprocess.Popen(["sleep", "60"])
        # Written whole under another name first: the test acts as soon as the file exists.
        with open(log + ".child.part", "w") as f:
            f.write(str(child.pid))
        os.replace(log + ".child.part", log + ".child")
        time.sleep(60)
    if mode == "fail":
        conn.sendall(b"FAIL\tbroken document\n")
        continue
    open(path(target), "w").write("%PDF-1.4\n595x842\n")
    conn.sendall(b"OK\n")
)";

// The per-document converter: records that it ran, writes one A4 page.
constexpr char kColdConverter[] = R"(#!/bin/sh
outdir=""; input=""
while [ $# -gt 0 ]; do
  case "$1" in --outdir) outdir="$2"; shift ;; -*) ;; *) input="$1" ;; esac
  shift
done
echo "$input" >> "$TSL_TEST_LOG.cold"
name=$(basename "$input"); name="${name%.*}"
printf '%%PDF-1.4\n595x842\n' > "$outdir/$name.pdf"
)";

std::vector<std::string> Lines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// How long an ended helper or child may take to be gone.
constexpr std::chrono::seconds kGoneWithin(5);

class WarmConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tsl::testing::WriteFile(dir_.File("helper.py"), kHelper);
    tsl::testing::WriteFile(dir_.File("soffice"), kColdConverter);
    chmod(dir_.File("soffice").c_str(), 0755);
    tsl::testing::WriteFile(dir_.File("a.docx"), "PK a");
    SetPdfInspector(ReadBoxes);
  }
  void TearDown() override { SetPdfInspector(nullptr); }

  // Opens `file` with a fresh application object over the warm converter.
  bool Open(const std::string& file,
            const char* mode,
            std::u16string* error,
            std::string* warm_failure = nullptr,
            int timeout_ms = 20000) {
    tsl::testing::ScopedEnv test_mode("TSL_TEST_MODE", mode);
    TOfficeApplication app;
    app.UseWarmConverter(&warm_);
    const bool opened = app.Open(win::Utf8ToUtf16(file), timeout_ms, nullptr, error);
    if (warm_failure)
      *warm_failure = app.WarmFailure();
    return opened;
  }
  std::vector<std::string> Requests() {
    std::vector<std::string> requests;
    for (const std::string& line : Lines(log_))
      if (line.rfind("start ", 0) != 0)
        requests.push_back(line);
    return requests;
  }
  size_t Starts() { return Lines(log_).size() - Requests().size(); }

  tsl::testing::TempDir dir_;
  std::string log_ = dir_.File("log");
  tsl::testing::ScopedEnv helper_{"TSL_OFFICE_HELPER", dir_.File("helper.py").c_str()};
  tsl::testing::ScopedEnv soffice_{"TSL_SOFFICE", dir_.File("soffice").c_str()};
  tsl::testing::ScopedEnv log_env_{"TSL_TEST_LOG", log_.c_str()};
  TWarmConverter warm_{dir_.File("work/office")};
};

TEST_F(WarmConverterTest, DocumentsShareOneConverter) {
  ASSERT_TRUE(TWarmConverter::Usable());
  // A name with a tab and a line end reaches the helper whole, as one request.
  const std::string odd = dir_.File("Report\t1\nCONVERT.docx");
  tsl::testing::WriteFile(odd, "PK odd");
  std::u16string error;
  ASSERT_TRUE(Open(dir_.File("a.docx"), "ok", &error)) << win::Utf16ToUtf8(error);
  const pid_t group = warm_.Group();
  ASSERT_GT(group, 0);
  ASSERT_TRUE(Open(odd, "ok", &error)) << win::Utf16ToUtf8(error);
  EXPECT_EQ(warm_.Group(), group) << "the helper stays for the next document";
  EXPECT_EQ(Starts(), 1u);
  const std::vector<std::string> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("/in/a.docx'"), std::string::npos) << requests[0];
  EXPECT_NE(requests[1].find("/in/Report\\t1\\nCONVERT.docx'"), std::string::npos) << requests[1];
  EXPECT_FALSE(fs::exists(log_ + ".cold")) << "no converter of its own ran";
  // The socket and the profile lie in the private folder, which only its owner enters. The
  // suite names its own pipe after the profile's path: the profile's name there is random, so
  // nobody who lists the folders above can work it out, nor take that pipe first.
  struct stat st {};
  ASSERT_EQ(stat(warm_.Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string start = Lines(log_).at(0);
  const std::string profile = start.substr(start.find(' ', 6) + 1);
  EXPECT_EQ(fs::path(profile).parent_path(), fs::path(warm_.Folder())) << start;
  const std::string name = fs::path(profile).filename().string();
  EXPECT_EQ(name.size(), std::string("profile-").size() + 32) << name;
  EXPECT_NE(TWarmConverter(warm_.Folder()).Profile(), profile) << "the same name twice";
  warm_.Shutdown();
  EXPECT_TRUE(GoneWithin(group, kGoneWithin));
  EXPECT_EQ(warm_.Group(), -1);
}

// A helper that cannot start or dies during a conversion: the document is converted by a
// converter of its own, and the reason is kept for the log.
TEST_F(WarmConverterTest, AnUnavailableConverterLeavesTheDocumentToAConverterOfItsOwn) {
  struct Case {
    const char* mode;
    const char* reason;
  } cases[] = {{"nostart", "no office here"},
               {"die", "the converter was lost during the conversion"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TWarmConverter fresh(dir_.File(std::string("work/") + c.mode));
    tsl::testing::ScopedEnv test_mode("TSL_TEST_MODE", c.mode);
    TOfficeApplication app;
    app.UseWarmConverter(&fresh);
    std::u16string error;
    ASSERT_TRUE(app.Open(win::Utf8ToUtf16(dir_.File("a.docx")), 20000, nullptr, &error))
        << win::Utf16ToUtf8(error);
    EXPECT_EQ(app.WarmFailure(), c.reason);
    EXPECT_EQ(app.Pages().size(), 1u);
    fs::remove(log_ + ".cold");
  }
}

TEST_F(WarmConverterTest, ADeadConverterIsReplacedAndAFailedStartNotRetriedAtOnce) {
  std::u16string error;
  std::string failure;
  ASSERT_TRUE(Open(dir_.File("a.docx"), "die", &error, &failure)) << win::Utf16ToUtf8(error);
  ASSERT_FALSE(failure.empty());
  // The next document gets a new helper.
  ASSERT_TRUE(Open(dir_.File("a.docx"), "ok", &error, &failure)) << win::Utf16ToUtf8(error);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(Starts(), 2u);
  // A helper killed between documents is replaced too.
  const pid_t group = warm_.Group();
  kill(-group, SIGKILL);
  ASSERT_TRUE(GoneWithin(group, kGoneWithin));
  ASSERT_TRUE(Open(dir_.File("a.docx"), "ok", &error, &failure)) << win::Utf16ToUtf8(error);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(Starts(), 3u);
  warm_.Shutdown();

  // A start that failed is not paid again for every document.
  ASSERT_TRUE(Open(dir_.File("a.docx"), "nostart", &error, &failure)) << win::Utf16ToUtf8(error);
  EXPECT_EQ(failure, "no office here");
  ASSERT_TRUE(Open(dir_.File("a.docx"), "ok", &error, &failure)) << win::Utf16ToUtf8(error);
  EXPECT_EQ(failure, "no office here");
  EXPECT_EQ(Starts(), 4u);
  EXPECT_EQ(Lines(log_ + ".cold").size(), 3u);
}

// A converter that never answers is ended with its children when the time is up or when the
// print watch ends the application's processes; the document fails without a second try, and
// the next document gets a new helper.
TEST_F(WarmConverterTest, AHangingConverterIsEndedAndReplaced) {
  for (bool by_watch : {false, true}) {
    SCOPED_TRACE(by_watch ? "ended by the watch" : "time-out");
    fs::remove(log_ + ".child");
    tsl::testing::ScopedEnv test_mode("TSL_TEST_MODE", "hang");
    TOfficeApplication app;
    app.UseWarmConverter(&warm_);
    std::thread watch;
    if (by_watch) {
      watch = std::thread([&] {
        // Polls for the hanging child; 20 s is the bound on one that never starts.
        for (int i = 0; i < 2000 && !fs::exists(log_ + ".child"); ++i)
          usleep(10000);
        app.EndProcesses();
      });
    }
    std::u16string error;
    const auto started = Clock::now();
    // The time-out leaves the helper time to start its child on a loaded machine.
    EXPECT_FALSE(
        app.Open(win::Utf8ToUtf16(dir_.File("a.docx")), by_watch ? 60000 : 10000, nullptr, &error));
    if (watch.joinable())
      watch.join();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(40));
    EXPECT_EQ(win::Utf16ToUtf8(error), "Error opening: " + dir_.File("a.docx") +
                                           " - the document converter did not finish in time");
    EXPECT_FALSE(fs::exists(log_ + ".cold"));
    const std::string child = tsl::testing::ReadFile(log_ + ".child");
    ASSERT_FALSE(child.empty());
    EXPECT_TRUE(GoneWithin(std::stoi(child), kGoneWithin));
  }
  std::u16string error;
  ASSERT_TRUE(Open(dir_.File("a.docx"), "ok", &error)) << win::Utf16ToUtf8(error);
  EXPECT_EQ(Starts(), 3u);
}

TEST_F(WarmConverterTest, ARefusedDocumentIsAnErrorWithoutASecondTry) {
  std::u16string error;
  std::string failure;
  EXPECT_FALSE(Open(dir_.File("a.docx"), "fail", &error, &failure));
  EXPECT_EQ(win::Utf16ToUtf8(error),
            "Error opening: " + dir_.File("a.docx") + " - broken document");
  EXPECT_EQ(failure, "");
  EXPECT_FALSE(fs::exists(log_ + ".cold"));
  EXPECT_GT(warm_.Group(), 0) << "the converter stays for the next document";
}

// The real helper's bridge pipe, driven with a stand-in LibreOffice and UNO. Another account
// (uid 65534) that binds the pipe's name first is never connected to: the start fails with the
// reason and the LibreOffice it began is ended. Pipes of this account that nothing is bound to
// (left by killed converters) are removed; a living one is kept.
constexpr char kPipeCheck[] = R"(import importlib.util, os, socket, sys, time
spec = importlib.util.spec_from_file_location("converter", sys.argv[1])
conv = importlib.util.module_from_spec(spec)
spec.loader.exec_module(conv)
work = sys.argv[2]
class NoConnect(Exception):
    pass
class Resolver:
    calls = 0
    def resolve(self, url):
        Resolver.calls += 1
        raise NoConnect()
class Manager:
    def createInstanceWithContext(self, name, context):
        return Resolver()
class Context:
    ServiceManager = Manager()
def started_context():
    # The stand-in LibreOffice has run once it wrote its pid (30 s: a bound on a hang only).
    for _ in range(3000):
        if os.path.exists(os.path.join(work, "office.pid")):
            break
        time.sleep(0.01)
    return Context()
class FakeUno:
    systemPathToFileUrl = staticmethod(lambda path: "file://" + path)
    getComponentContext = staticmethod(started_context)
conv.uno = FakeUno
conv.NoConnectException = NoConnect
conv.secrets.token_hex = lambda n: "known" + str(os.getpid())
name = conv.PIPE_PREFIX + "known" + str(os.getpid())
path = conv.pipe_path(name)
ready_r, ready_w = os.pipe()
attacker = os.fork()
if attacker == 0:
    os.setresgid(65534, 65534, 65534)
    os.setresuid(65534, 65534, 65534)
    s = socket.socket(socket.AF_UNIX)
    s.bind(path)
    s.listen()
    os.write(ready_w, b"x")
    s.settimeout(30)  # a bound on a hang only
    try:
        s.accept()
        os._exit(1)  # connected to: the fault
    except socket.timeout:
        os._exit(0)
os.read(ready_r, 1)
office = os.path.join(work, "soffice")
with open(office, "w") as f:
    f.write("#!/bin/sh\necho $$ > %s/office.pid.new\nmv %s/office.pid.new %s/office.pid\n"
            "exec sleep 60\n" % (work, work, work))
os.chmod(office, 0o755)
try:
    conv.start_office(office, os.path.join(work, "profile"))
    print("started")
except RuntimeError as error:
    print("refused:", error)
print("resolves:", Resolver.calls)
pid = int(open(os.path.join(work, "office.pid")).read())
try:
    os.kill(pid, 0)
    print("office left running")
except ProcessLookupError:
    print("office ended")
os.kill(attacker, 9)
os.waitpid(attacker, 0)
os.unlink(path)
# Pipes of this account: one left behind, one bound to a living socket.
stale = conv.pipe_path(conv.PIPE_PREFIX + "stale" + str(os.getpid()))
live = conv.pipe_path(conv.PIPE_PREFIX + "live" + str(os.getpid()))
left = socket.socket(socket.AF_UNIX)
left.bind(stale)
left.close()
living = socket.socket(socket.AF_UNIX)
living.bind(live)
living.listen()
conv.remove_stale_pipes()
print("stale:", os.path.exists(stale), "live:", os.path.exists(live))
living.close()
os.unlink(live)
)";

TEST(WarmConverter, TheBridgePipeOfAnotherAccountIsNeverUsedAndStalePipesGoAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "this test acts as a second account (uid 65534): run it as root";
  tsl::testing::ScopedEnv no_helper("TSL_OFFICE_HELPER", nullptr);
  tsl::testing::TempDir dir;
  auto run = tsl::testing::RunProgram({TWarmConverter::PythonProgram(), "-c", kPipeCheck,
                                       TWarmConverter::HelperProgram(), dir.path()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string uid = std::to_string(geteuid());
  EXPECT_NE(run.out.find("refused: the bridge pipe /tmp/OSL_PIPE_" + uid + "_tsl-office-known"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("was made by another account (uid 65534)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("resolves: 0\noffice ended\nstale: False live: True\n"), std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace office
