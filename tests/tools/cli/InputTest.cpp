// How imgtool and pdftool take their inputs: a pipe on standard input and a FIFO with a writer
// are read once and give what the same bytes in a regular file give; a folder is refused with a
// reason. Every run has a time bound: a tool that opens a FIFO a second time waits for a writer
// that never comes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::BuiltFile;
using tsl::testing::ProgramResult;
using tsl::testing::ReadFile;
using tsl::testing::TestDataPath;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs a built tool under a time bound generous for a loaded machine; `input` is fed to its
// standard input through a pipe.
ProgramResult RunTool(const std::string& tool,
                      const std::vector<std::string>& args,
                      const std::string& input = {}) {
  std::vector<std::string> argv = {"timeout", "-k", "10", "120", BuiltFile(tool)};
  argv.insert(argv.end(), args.begin(), args.end());
  return tsl::testing::RunProgram(argv, input);
}

// Writes `bytes` to the FIFO at `path` once a reader opens it, then closes it.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, std::string bytes) : path_(path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    thread_ = std::thread([path, bytes = std::move(bytes)] {
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0)
        return;
      for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
          break;
        done += static_cast<size_t>(n);
      }
      close(fd);
    });
  }
  ~FifoWriter() {
    // A reader that never came: open the FIFO for reading so that the writer ends.
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread_.join();
    if (fd >= 0)
      close(fd);
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  std::string path_;
  std::thread thread_;
};

// One command of a tool: "{in}" stands for the input, "{out}" for the output file, which the
// run from a stream must make the same as the run from the regular file.
struct StreamCase {
  std::string tool;
  std::string input;  // test data, or "{pdf}": a one-page PDF the test makes
  std::vector<std::string> args;
  std::string output_extension;  // of "{out}"; empty: the command prints its result
};

const StreamCase kStreamCases[] = {
    // Several pages: the tool counts the pages, then loads each one.
    {"imgtool", "imaging/valid/tiff-multipage-g4.tif", {"convert", "{in}", "{out}"}, ".tif"},
    {"imgtool", "platform/gdi/ui_panel.png", {"save", "{in}", "{out}"}, ".bmp"},
    {"imgtool", "platform/gdi/ui_panel.png", {"info", "{in}"}, ""},
    {"pdftool", "{pdf}", {"info", "{in}"}, ""},
    {"pdftool", "{pdf}", {"content", "{in}", "1"}, ""},
    {"pdftool", "{pdf}", {"render", "{in}", "{out}"}, ".png"},
    {"imgtool", "{pdf}", {"convert", "{in}", "{out}"}, ".png"},
    // The PDF written holds its time of making: its page is judged as drawn.
    {"pdftool", "platform/gdi/ui_panel.png", {"write", "{out}", "{in}"}, ".pdf"},
};

class ToolInput : public ::testing::Test {
 protected:
  // A reader that closes the FIFO early must not end the test with SIGPIPE.
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    const ProgramResult made =
        RunTool("pdftool", {"write", pdf_, TestDataPath("platform/gdi/ui_panel.png")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  // The command's result: its output file's bytes (a PDF's drawn page), else what it printed.
  std::string Result(const StreamCase& c,
                     const std::string& in,
                     const std::string& name,
                     const std::string& input = {}) {
    const std::string out = dir_.File(name + c.output_extension);
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
      args.push_back(arg == "{in}" ? in : arg == "{out}" ? out : arg);
    const ProgramResult r = RunTool(c.tool, args, input);
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.err;
    if (c.output_extension.empty())
      return r.out;
    if (c.output_extension != ".pdf")
      return ReadFile(out);
    const std::string page = dir_.File(name + "-page.png");
    const ProgramResult drawn = RunTool("pdftool", {"render", out, page});
    EXPECT_EQ(drawn.exit_code, 0) << drawn.err;
    return ReadFile(page);
  }

  tsl::testing::TempDir dir_;
  std::string pdf_ = dir_.File("made.pdf");
};

TEST_F(ToolInput, APipeOrAFifoIsReadOnceAndGivesWhatTheFileGives) {
  int n = 0;
  for (const StreamCase& c : kStreamCases) {
    const std::string what = c.tool + " " + c.args[0] + " " + c.input;
    SCOPED_TRACE(what);
    const std::string file = c.input == "{pdf}" ? pdf_ : TestDataPath(c.input);
    const std::string bytes = ReadFile(file);
    const std::string tag = std::to_string(n++);
    const std::string expected = Result(c, file, "file-" + tag);
    ASSERT_FALSE(expected.empty());

    EXPECT_EQ(Result(c, "/dev/stdin", "stdin-" + tag, bytes), expected) << "standard input";

    const std::string fifo = dir_.File("fifo-" + tag);
    FifoWriter writer(fifo, bytes);
    EXPECT_EQ(Result(c, fifo, "fifo-out-" + tag), expected) << "FIFO";
  }
}

TEST_F(ToolInput, AFolderIsRefusedWithAReason) {
  const std::string folder = dir_.File("a-folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"imgtool", {"convert", folder, dir_.File("o.png")}}, {"imgtool", {"info", folder}},
      {"pdftool", {"write", dir_.File("o.pdf"), folder}},   {"pdftool", {"info", folder}},
      {"pdftool", {"render", folder, dir_.File("o.png")}},
  };
  for (const auto& [tool, args] : cases) {
    SCOPED_TRACE(tool + " " + args[0]);
    const ProgramResult r = RunTool(tool, args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string said = tool + ": " += folder + ": is a folder, not a file";
    EXPECT_TRUE(Has(r.err, said)) << r.err;
  }
}

// A command run once with plain names and once with names whose bytes are not UTF-8: "{png}"
// and "{pdf}" stand for the inputs, "{out}" for the output's name without its extension.
struct NameCase {
  std::string tool;
  std::vector<std::string> args;
  std::string result;  // the file whose bytes are compared; empty: what the command printed
};

const NameCase kNameCases[] = {
    {"imgtool", {"convert", "{png}", "{out}.bmp"}, "{out}.bmp"},
    {"imgtool", {"convert", "{pdf}", "{out}.png"}, "{out}.png"},
    {"imgtool", {"save", "{png}", "{out}.tif"}, "{out}.tif"},
    {"imgtool", {"info", "{png}"}, ""},
    {"pdftool", {"info", "{pdf}"}, ""},
    {"pdftool", {"render", "{pdf}", "{out}-%d.png"}, "{out}-1.png"},
    {"pdftool", {"images", "{pdf}", "1", "{out}"}, "{out}/img-000.png"},
    // The PDF written holds its time of making: what `pdftool info` reads in it is compared.
    {"pdftool", {"write", "{out}.pdf", "{png}"}, "{out}.pdf"},
};

TEST_F(ToolInput, NamesThatAreNotUtf8AreReadAndWrittenAsGiven) {
  struct Names {
    std::string png, pdf, out;
  };
  const std::string plain_dir = dir_.File("plain");
  const std::string bytes_dir = dir_.File("bytes-\xff");
  const Names plain = {plain_dir + "/in.png", plain_dir + "/in.pdf", plain_dir + "/out"};
  const Names bytes = {bytes_dir + "/in-\xff\xfe.png", bytes_dir + "/in-caf\xe9.pdf",
                       bytes_dir + "/out-\xed\xb2\x80"};
  for (const Names* names : {&plain, &bytes}) {
    const std::string folder = names->png.substr(0, names->png.rfind('/'));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
    tsl::testing::WriteFile(names->png, ReadFile(TestDataPath("platform/gdi/ui_panel.png")));
    tsl::testing::WriteFile(names->pdf, ReadFile(pdf_));
  }
  auto expand = [](std::string text, const Names& names) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{png}", names.png},
                                     {"{pdf}", names.pdf},
                                     {"{out}", names.out}}) {
      for (size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
    }
    return text;
  };
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.tool + " " + c.args[0] + " " + c.args[1]);
    std::string results[2];
    for (int k = 0; k < 2; ++k) {
      const Names& names = k == 0 ? plain : bytes;
      if (c.args[0] == "images") {
        ASSERT_EQ(mkdir(names.out.c_str(), 0700), 0);
      }
      std::vector<std::string> args;
      for (const std::string& arg : c.args)
        args.push_back(expand(arg, names));
      const ProgramResult r = RunTool(c.tool, args);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const std::string result = expand(c.result, names);
      if (result.empty()) {
        // What was printed, with the input's name taken out.
        results[k] = r.out;
        for (size_t at; (at = results[k].find(names.png)) != std::string::npos;)
          results[k].replace(at, names.png.size(), "IN");
      } else if (c.args[0] == "write") {
        const ProgramResult info = RunTool("pdftool", {"info", result});
        EXPECT_EQ(info.exit_code, 0) << info.err;
        results[k] = info.out;
      } else {
        struct stat st {};
        ASSERT_EQ(stat(result.c_str(), &st), 0) << "no file of the name given: " << result;
        results[k] = ReadFile(result);
      }
    }
    EXPECT_FALSE(results[0].empty());
    EXPECT_EQ(results[1], results[0]);
  }
  // A missing input is named as given, byte for byte.
  const std::string missing = bytes_dir + "/missing-\xff.png";
  for (const std::string tool : {"imgtool", "pdftool"}) {
    const ProgramResult r = tool == "imgtool"
                                ? RunTool(tool, {"convert", missing, bytes.out + ".bmp"})
                                : RunTool(tool, {"write", bytes.out + ".pdf", missing});
    EXPECT_EQ(r.exit_code, 1);
    const std::string said = tool + ": " += missing + ": Input file missing (MISS)";
    EXPECT_TRUE(Has(r.err, said)) << r.err;
  }
}

}  // namespace

namespace {

// The files in `folder`.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    names.push_back(entry.path().filename().string());
  return names;
}

// An endless device is not copied to its end: the run is refused with the bound
// and leaves no temporary file behind.
TEST(StagedInput, AnEndlessStreamIsRefusedAtTheBound) {
  tsl::testing::TempDir dir;
  const std::string tmp = dir.File("tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const ProgramResult r = tsl::testing::RunProgram({"timeout", "-k", "10", "120", "/usr/bin/env",
                                                    "TMPDIR=" + tmp, "TSL_DECODER_LIMIT_MB=4",
                                                    BuiltFile("imgtool"), "info", "/dev/zero"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(Has(r.err,
                  "imgtool: /dev/zero: holds more than the 4 MB that an input read from a "
                  "stream may hold"))
      << r.err;
  EXPECT_TRUE(FilesIn(tmp).empty());
}

// A run ended by SIGTERM while it reads a stream removes the temporary file that holds it.
TEST(StagedInput, TheTemporaryFileGoesWhenASignalEndsTheRun) {
  tsl::testing::TempDir dir;
  const std::string tmp = dir.File("tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  tsl::testing::ChildProcess tool(
      {"/usr/bin/env", "TMPDIR=" + tmp, BuiltFile("imgtool"), "info", fifo});
  ASSERT_GT(tool.pid(), 0);
  // The writer sends a few bytes and keeps the FIFO open: the tool waits inside its copy.
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "II*\0", 4), 4);
  EXPECT_TRUE(
      tsl::testing::WaitUntil([&] { return !FilesIn(tmp).empty(); }, std::chrono::seconds(60)));
  ASSERT_EQ(kill(tool.pid(), SIGTERM), 0);
  EXPECT_TRUE(tool.Wait(60000));
  close(writer);
  EXPECT_TRUE(FilesIn(tmp).empty()) << FilesIn(tmp).front();
}

}  // namespace
