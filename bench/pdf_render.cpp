// Page rendering at 300 dpi: pdftool render (BMP) against pdftoppm -cropbox -aaVector no (PPM)
// and mutool draw -A 0/8 (PPM) on the same corpus pages in the same run, each the median of
// three runs. Prints per-page times and our time over each reference's; fails when any side
// fails. Usage: pdf_render_bench [PDFTOOL [WORKDIR]] (the build's pdftool by default)
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchRun.h"

namespace {

// The program first gathers its corpus documents in a work folder, then has three renderers draw
// the same pages and compares their times. For each page it builds one shell command per renderer
// and hands it to Median, which returns milliseconds or a negative value for failure. Pages that
// all three sides render are printed and added to the totals, whose ratios close the output. The
// documents must be in place before the first timing, because the page entries find them by name
// in that folder.
struct SPage {
  const char* file;
  int page;
};

// The pages of the quality test, then five text-heavy pages.
const SPage kPages[] = {
    {"reportlab-userguide.pdf", 1},
    {"reportlab-userguide.pdf", 81},
    {"GS9_Color_Management.pdf", 18},
    {"GS9_Color_Management.pdf", 19},
    {"GS9_Color_Management.pdf", 20},
    {"GS9_Color_Management.pdf", 21},
    {"asymptote.pdf", 14},
    {"auto-multiple-choice.ja.pdf", 9},
    {"camlidl-1.04.doc.pdf", 3},
    {"gri.pdf", 47},
    {"gri.pdf", 58},
    {"reportlab-userguide.pdf", 40},
    {"reportlab-userguide.pdf", 60},
    {"camlidl-1.04.doc.pdf", 10},
    {"gri.pdf", 20},
    {"asymptote.pdf", 30},
};

// Pairs of the name a document gets in the work folder and the path it comes from. The name must
// match the file in kPages, and for a packed source it leaves out the suffix: gri.pdf.gz becomes
// gri.pdf.
const char* const kSources[][2] = {
    {"reportlab-userguide.pdf", "/usr/share/doc/python-reportlab-doc/reportlab-userguide.pdf"},
    {"GS9_Color_Management.pdf", "/usr/share/doc/ghostscript/GS9_Color_Management.pdf"},
    {"asymptote.pdf", "/usr/share/doc/asymptote/asymptote.pdf"},
    {"auto-multiple-choice.ja.pdf",
     "/usr/share/doc/auto-multiple-choice/auto-multiple-choice.ja.pdf"},
    {"camlidl-1.04.doc.pdf", "/usr/share/doc/camlidl/camlidl-1.04.doc.pdf"},
    {"gri.pdf", "/usr/share/doc/gri/gri.pdf.gz"},
};

// Wraps an argument in single quotes for the shell. A quote inside closes the string, adds an
// escaped quote and opens a new string, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Median of three runs in milliseconds; negative when a run failed.
double Median(const std::string& command) {
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // Both output streams go to /dev/null so that printing to a terminal does not count. The time
    // includes starting the shell and the program.
    const int status = std::system((command + " > /dev/null 2>&1").c_str());
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The exit code has a meaning only after a normal exit, so WIFEXITED is asked before
    // WEXITSTATUS. One failed run ends the measurement, and the vector read below therefore holds
    // exactly three times.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return -1;
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  return times[1];
}

}  // namespace

int main(int argc, char** argv) {
  // An empty first argument counts as not given, so a work folder can be named while the default
  // pdftool is kept.
  const std::string pdftool = argc > 1 && argv[1][0] != 0 ? argv[1] : TSL_PDFTOOL;
  const std::filesystem::path work =
      argc > 2 ? std::filesystem::path(argv[2])
               : std::filesystem::temp_directory_path() / "tsl-pdf-render-bench";
  std::filesystem::create_directories(work);
  for (const auto& [name, source] : kSources) {
    const std::filesystem::path target = work / name;
    // A file already there is used as it is, without comparing it to its source. To pick up a
    // changed source, delete the copy.
    if (std::filesystem::exists(target))
      continue;
    const std::string src = source;
    // The length is tested first because size() - 3 is unsigned and would wrap for a shorter path.
    const std::string command = src.size() > 3 && src.compare(src.size() - 3, 3, ".gz") == 0
                                    ? "gzip -dc " + Quote(src) + " > " + Quote(target.string())
                                    : "cp " + Quote(src) + " " + Quote(target.string());
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "pdf_render: missing corpus source %s\n", source);
      return 1;
    }
  }
  double total[3] = {};
  bool failed = false;
  std::printf("%-32s %5s %10s %10s %10s %8s %8s\n", "file", "page", "ours ms", "poppler", "mutool",
              "/poppler", "/mutool");
  for (const SPage& p : kPages) {
    const std::string pdf = Quote((work / p.file).string());
    const std::string page = std::to_string(p.page);
    // A base name without extension: pdftoppm adds .ppm itself, while the other two commands get
    // the full name. Each page overwrites the output of the one before.
    const std::string out = (work / "out").string();
    const double ours =
        Median(tsl::bench::Concat(Quote(pdftool), " render ", pdf, " ", Quote(out + ".bmp"),
                                  " --first ", page, " --count 1 --dpi 300"));
    const double poppler =
        Median(tsl::bench::Concat("pdftoppm -r 300 -cropbox -aaVector no -f ", page, " -l ", page,
                                  " -singlefile ", pdf, " ", Quote(out)));
    const double mutool = Median(tsl::bench::Concat("mutool draw -q -r 300 -A 0/8 -o ",
                                                    Quote(out + ".ppm"), " ", pdf, " ", page));
    // If one side fails, the page is left out of all three totals, so that the final ratios still
    // compare equal sets of pages.
    if (ours < 0 || poppler < 0 || mutool < 0) {
      std::fprintf(stderr,
                   "pdf_render: %s page %d failed (ours %.0f, pdftoppm %.0f, mutool %.0f)\n",
                   p.file, p.page, ours, poppler, mutool);
      failed = true;
      continue;
    }
    total[0] += ours;
    total[1] += poppler;
    total[2] += mutool;
    std::printf("%-32s %5d %10.1f %10.1f %10.1f %8.2f %8.2f\n", p.file, p.page, ours, poppler,
                mutool, ours / poppler, ours / mutool);
  }
  if (total[1] > 0 && total[2] > 0)
    std::printf(
        "total ours %.0f ms, pdftoppm %.0f ms, mutool %.0f ms: ours/pdftoppm %.2f, "
        "ours/mutool %.2f\n",
        total[0], total[1], total[2], total[0] / total[1], total[0] / total[2]);
  return failed ? 1 : 0;
}
