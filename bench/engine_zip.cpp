// The profile archive reader: extraction of a ~20 MB deflate archive that zip writes (text
// and incompressible files in folders), our reader in a process of its own against
// unzip -o -q on the same archive in the same run. Prints both times (best of three) and
// their ratio; fails when either side fails.
// Usage: engine_zip_bench [ARCHIVE]
//   engine_zip_bench --extract ARCHIVE FOLDER   our side alone (scripts/bench's ZIP row)
//   engine_zip_bench --make FOLDER              writes FOLDER/bench.zip, the archive above
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/zip/Zip.h"
#include "platform/win/CodePage.h"

namespace {

bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

const char kMaker[] = R"(
import os, random, sys
random.seed(7)
root = sys.argv[1]
words = [bytes(random.choice(b"abcdefghijklmnop") for _ in range(random.randint(2, 9)))
         for _ in range(3000)]
for folder in range(4):
    os.makedirs(f"{root}/folder{folder}", exist_ok=True)
    for n in range(8):
        with open(f"{root}/folder{folder}/text{n}.xml", "wb") as f:
            f.write(b" ".join(random.choice(words) for _ in range(120000)))
        with open(f"{root}/folder{folder}/data{n}.bin", "wb") as f:
            f.write(os.urandom(400000))
)";

// Writes folder/bench.zip from a tree made in folder/tree.
bool MakeArchive(const std::string& dir) {
  FILE* maker = std::fopen((dir + "/make.py").c_str(), "w");
  const bool written = maker != nullptr && std::fputs(kMaker, maker) >= 0;
  if (maker != nullptr) {
    std::fclose(maker);
  }
  if (!written || !Run("/usr/bin/python3 " + dir + "/make.py " + dir + "/tree") ||
      !Run("cd " + dir + "/tree && zip -q -r -6 " + dir + "/bench.zip .")) {
    std::fprintf(stderr, "engine_zip_bench: could not make the archive\n");
    return false;
  }
  return true;
}

double Seconds(const std::string& command, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  *ok = *ok && Run(command);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--extract") {
    Zlib::Zip zip(win::Utf8ToUtf16(argv[2]));
    const glib::ERetcode code = zip.ExtractAll(u"*.*", win::Utf8ToUtf16(argv[3]));
    if (!code.ok()) {
      std::fprintf(stderr, "engine_zip_bench: extraction failed (%08x)\n",
                   static_cast<unsigned>(code.value()));
      return 1;
    }
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--make") {
    return MakeArchive(argv[2]) ? 0 : 1;
  }
  char temp[] = "/tmp/tsl-zip-bench-XXXXXX";
  if (mkdtemp(temp) == nullptr) {
    return 1;
  }
  const std::string dir = temp;
  std::string archive = argc > 1 ? argv[1] : dir + "/bench.zip";
  if (argc == 1 && !MakeArchive(dir)) {
    Run("rm -rf " + dir);
    return 1;
  }
  std::error_code error;
  const auto archive_bytes = std::filesystem::file_size(archive, error);
  const std::string self = argv[0];
  double ours = 1e30;
  double theirs = 1e30;
  bool ok = true;
  const std::string clear = "rm -rf " + dir + "/ours " + dir + "/theirs";
  const std::string extract = "'" + self + "' --extract '" + archive + "' " + dir + "/ours";
  const std::string unzip = "unzip -o -q '" + archive + "' -d " + dir + "/theirs";
  for (int round = 0; round < 3 && ok; ++round) {
    Run(clear);
    const double o = Seconds(extract, &ok);
    const double t = Seconds(unzip, &ok);
    ours = o < ours ? o : ours;
    theirs = t < theirs ? t : theirs;
  }
  ok = ok && Run("diff -r -q " + dir + "/ours " + dir + "/theirs");
  Run("rm -rf " + dir);
  if (!ok) {
    std::fprintf(stderr, "engine_zip_bench: a side failed\n");
    return 1;
  }
  std::printf("engine_zip_bench: %s, %.1f MB\n", archive.c_str(),
              static_cast<double>(archive_bytes) / 1e6);
  std::printf("  ours (ExtractAll)        %8.3f s\n", ours);
  std::printf("  unzip -o -q              %8.3f s\n", theirs);
  std::printf("  ratio ours/ref           %8.2f\n", ours / theirs);
  return 0;
}
