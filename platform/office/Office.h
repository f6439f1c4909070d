// The Office applications' stand-in objects: each offers the operations the hot-folder
// processor uses of Word, Excel, PowerPoint and Visio, over a headless document converter
// (soffice --convert-to pdf) and the PDF print program tslpdfprint. Page geometry comes from
// the converted PDF's page boxes, read by an inspector that the program installs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace office {

// A page of the converted PDF as it prints: its size in points after rotation.
struct PdfPageBox {
  double width = 0;
  double height = 0;
};
// Reads the page boxes of a PDF file; false with a message when the file does not open.
using PdfInspector =
    std::function<bool(const std::string& pdf, std::vector<PdfPageBox>* pages, std::string* error)>;
void SetPdfInspector(PdfInspector inspector);

// The port of a printer, for ActivePrinter's "<printer> on <port>"; empty when unknown.
using PortResolver = std::function<std::u16string(const std::u16string& printer)>;
void SetPortResolver(PortResolver resolver);

// A section of a Word document: a run of pages of one size and orientation (points).
struct TSection {
  double PageWidth = 0;
  double PageHeight = 0;
  int Orientation = 0;  // 0 portrait, 1 landscape
};
std::vector<TSection> SectionsOf(const std::vector<PdfPageBox>& pages);

class TWarmConverter;

// A new place for the suite's profile inside `folder`, which only this account may list. The
// suite names its own single-instance pipe after the profile's path, in a folder every account
// writes: a path others could work out would let them take that pipe first.
std::string PrivateProfilePath(const std::string& folder);

class TOfficeApplication {
 public:
  TOfficeApplication();
  ~TOfficeApplication();
  TOfficeApplication(const TOfficeApplication&) = delete;
  TOfficeApplication& operator=(const TOfficeApplication&) = delete;

  // Converts a copy of the file in a private folder, waiting at most `timeout_ms` (and while
  // `terminating` answers false). False with "Error opening: <file> - <reason>" unless the
  // PDF exists and opens with at least one page.
  bool Open(const std::u16string& file,
            int timeout_ms,
            const std::function<bool()>& terminating,
            std::u16string* error);
  const std::vector<PdfPageBox>& Pages() const { return pages_; }
  // Open converts through `converter` (kept running by the caller) instead of starting a
  // converter for the document; when that one is unavailable, it starts one as before.
  void UseWarmConverter(TWarmConverter* converter) { warm_ = converter; }
  // Why the last Open could not use the warm converter; empty when it did, or none is set.
  const std::string& WarmFailure() const { return warm_failure_; }

  // Makes the printer active. With a port resolver installed, a printer it does not know is
  // refused and the active printer stays as it was, as an application does with a name that
  // names no printer.
  void SetActivePrinter(const std::u16string& printer);
  // "<printer> on <port>", or the printer alone when its port is unknown.
  std::u16string ActivePrinter() const;
  // The active printer's name alone.
  const std::u16string& ActivePrinterName() const { return printer_; }
  // Starts tslpdfprint for the converted document on the active printer, titled with the
  // input's file name. False with a reason when nothing is open or the program did not start.
  bool PrintOut(std::u16string* error);
  // 1 while the print program runs, else 0.
  int BackgroundPrintingStatus();
  // The print program's exit code once it has ended (-1 before, or when a signal ended it).
  int PrintExitCode() const { return print_exit_; }
  // Ends every process group this object started and removes its private folder.
  void Quit();
  // Kills the process groups this object started, and the warm converter while it converts
  // for this object, from any thread (the print time-out watch); the owner's waits then see
  // them end.
  void EndProcesses();
  static std::u16string Version() { return u"16.0"; }

  // The program that converts documents: TSL_SOFFICE when set, else soffice on PATH.
  static std::string ConverterProgram();
  // The program that prints the converted PDF: TSL_PDFPRINT when set, else tslpdfprint beside
  // this library.
  static std::string PrintProgram();

 private:
  std::string folder_;  // private folder: in/, out/, the profile
  std::string profile_;
  std::string pdf_;
  std::u16string title_;
  std::u16string printer_;
  std::vector<PdfPageBox> pages_;
  mutable std::mutex groups_lock_;  // guards groups_ against EndProcesses
  std::vector<pid_t> groups_;
  TWarmConverter* warm_ = nullptr;
  std::atomic<bool> warm_busy_{false};  // Open waits for the warm converter
  std::string warm_failure_;
  pid_t printing_ = -1;
  int print_exit_ = -1;
};

}  // namespace office
