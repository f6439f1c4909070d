/*
 * Builds the surroundings a processor test needs: temporary folders, a redirected HOME, and
 * default settings plus one rule that tests may edit before saving. Save writes them to the
 * registry, and Start then creates a processor with shortened waits. Free helpers produce small
 * PDFs, append made-output records and read the UTF-16 logs back as UTF-8 for searching.
 */
#include "tests/hotfolder/processor/ProcessorFixture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "platform/win/WideText.h"

namespace sg::testing {

// A file that cannot be read gives an empty string, so a test can search a log that was never
// written.
std::string ReadUtf16File(const std::string& path) {
  std::string bytes;
  try {
    bytes = tsl::testing::ReadFile(path);
  } catch (const std::exception&) {
    return std::string();
  }
  // Drops the little-endian byte-order mark, which would otherwise be decoded as a first character
  // of the text.
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
    bytes.erase(0, 2);
  return win::Utf16ToUtf8(
      win::DecodeUtf16(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), false));
}

// The ASSERT needs a void function and leaves only this one: when `path` does not exist, the test
// is marked failed, nothing is recorded and the caller carries on.
void RecordMadeOutput(const std::string& record_file,
                      int64_t job_id,
                      const std::string& document,
                      const std::string& path,
                      const std::string& named) {
  // lstat takes the device and inode of the path itself, so a symbolic link is recorded as the
  // link and not as its target.
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
  const TMadeOutput made{job_id,
                         static_cast<uint64_t>(st.st_dev),
                         static_cast<uint64_t>(st.st_ino),
                         std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count(),
                         document,
                         named.empty() ? path : named};
  std::filesystem::create_directories(std::filesystem::path(record_file).parent_path());
  // Appending keeps earlier records. The temporary stream closes at the end of the statement, so
  // the line is on disk before the caller goes on.
  std::ofstream(record_file, std::ios::app) << TOutputRecord::Line(made);
}

std::string MakePdf(const std::vector<std::string>& pages) {
  // Object numbers are index plus one: the catalog is 1, the page tree 2, and pages start at 3.
  // The page tree stays empty until the kids are known; two pages give "3 0 R 4 0 R ".
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) {
    kids += std::to_string(3 + i) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R " + pages[i] + " >>");
  }
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, because the cross-reference table needs the byte where
    // each object begins.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The count includes the free entry 0, so two pages, which make four objects, give "0 5".
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[24];
    // A cross-reference entry must be exactly 20 bytes, hence the space before the newline; the
    // buffer also has room for the terminating null.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

ProcessorFixture::ProcessorFixture() : home_("HOME", nullptr) {
  // Points HOME into the temporary folder, which is where OutputRecordOf looks for the record of
  // made outputs.
  setenv("HOME", dir_.path().c_str(), 1);
  for (const char* folder : {"in", "out", "failed", "logs"}) {
    std::filesystem::create_directories(dir_.File(folder));
  }
  general.Period = 1;
  general.MaxPrintTime = 120;
  general.MaxLogFileSize = 512;
  general.DateTimeString = kDefaultDateTimeString;
  general.SetNonConvertedFolder(WideDir("failed") + u"/");
  general.LogFileName = WideDir("logs") + u"/main.log";
  general.ErrLogFileName = WideDir("logs") + u"/error.log";
  rule.SetRuleName(u"Rule one");
  rule.SetInputFolder(WideDir("in") + u"/");
  rule.SetOutputFolder(WideDir("out") + u"/");
  rule.SetExStrings(u"txt2, dat");
}

String ProcessorFixture::WideDir(const std::string& name) const {
  return win::Utf8ToUtf16(dir_.File(name));
}

void ProcessorFixture::Save() {
  vcl::TRegistry reg;
  reg.SetRootKey(HKEY_USERS);
  general.SaveToRegistry(reg, kProductKey);
  // The rule goes under its own subkey, Rule1. Later edits to `general` or `rule` do not reach the
  // registry until Save is called again.
  rule.SaveToRegistry(reg, String(kRulesKey) + u"\\Rule1");
}

std::unique_ptr<TProcessor> ProcessorFixture::Start(std::unique_ptr<ProcessorLinks> links) {
  auto p = std::make_unique<TProcessor>(links ? std::move(links) : MakeStandInLinks());
  // The shortened retry and settle times are set before StartProcessor, so they are in force from
  // the start.
  p->SetRetryForTesting(2, 10);
  p->SetSettleForTesting(0);
  p->StartProcessor([] { return false; });
  return p;
}

std::string ProcessorFixture::ErrorLog() const {
  return ReadUtf16File(dir_.File("logs/error.log"));
}
std::string ProcessorFixture::MainLog() const {
  return ReadUtf16File(dir_.File("logs/main.log"));
}

int ProcessorFixture::Count(const std::string& text, const std::string& what) const {
  int n = 0;
  // Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
  // in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

}  // namespace sg::testing
