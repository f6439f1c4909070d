// RZSession: the page worker of a job. Begin checks the output settings, builds the save
// options, opens the page's row file and chooses the stripe writer; AddStripe appends each band
// through that writer; End builds the page image from the row file and saves it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/shared/Records.h"
#include "engine/job/JobResult.h"
#include "engine/raster/Stages.h"
#include "imaging/base/Color.h"
#include "imaging/base/PixelFormat.h"
#include "imaging/color/PaletteDither.h"
#include "imaging/options/ImageSave.h"
#include "imaging/pixmap/Image.h"
#include "imaging/reduce/ColorReducer.h"

namespace engine {

// A 32-bit field of a settings block, which has no alignment.
inline DWORD ReadField32(const BYTE* at) {
  DWORD value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

class JobProgress;

// The watermark renderer as the session uses it: prepared for a page size, it blends rows
// between its first and last row during banding, or marks the finished page image.
class PageMarker {
 public:
  virtual ~PageMarker() = default;
  // 0, 0xE1010005 (nothing to draw) or an engine code.
  virtual DWORD Prepare(int32_t width,
                        int32_t height,
                        float x_dpi,
                        float y_dpi,
                        const BYTE* block,
                        bool place) = 0;
  virtual DWORD BlendRow(const uint8_t* row, const uint8_t** out, int32_t index) = 0;
  // 0 or 0xE1010001.
  virtual DWORD Apply(glib::Lmcore::Image* image) = 0;
  virtual int32_t first_row() const = 0;
  virtual int32_t last_row() const = 0;
  virtual void SetProgress(glib::ProgressCallback callback, void* user) = 0;
};
// Installs the watermark renderer the sessions make (null: pages carry no watermark).
void SetPageMarkerFactory(std::function<std::unique_ptr<PageMarker>()> factory);

enum class Writer {
  kPlain,
  kCollect,
  kDither,
  kGray4,
  kGray8,
  kMark,
  kMarkDither,
  kMarkGray4,
  kMarkGray8,
  kMarkCollect,
  kCropBox,
  kCropBoxGray8,
  kZoom,
  kZoomMarkDither,
  kZoomMarkGray4,
  kZoomMarkGray8,
  kZoomMarkCollect,
  kZoomMark,
  kZoomDither,
  kZoomGray4,
  kZoomGray8,
  kZoomCollect,
};
const char* WriterName(Writer writer);

// The target pixel format of an output depth; may force *gray on or off.
glib::EFormat SelectTargetFormat(int32_t bits, bool* gray, BYTE format_id, glib::TIFSave* tiff);

class RZSession {
 public:
  RZSession();
  ~RZSession();
  RZSession(const RZSession&) = delete;
  RZSession& operator=(const RZSession&) = delete;

  // Page inputs.
  DWORD band_bits = 24;
  DWORD color_mode = 0;
  int32_t x_dpi = 0;
  int32_t y_dpi = 0;
  int32_t page_width = 0;
  int32_t page_height = 0;
  // The paper in 1/10 mm; 0 when only the pixels are known.
  uint32_t paper_width = 0;
  uint32_t paper_height = 0;
  JobSettings* settings = nullptr;
  AdjustSettings* adjust = nullptr;
  BYTE* watermark = nullptr;
  std::u16string temp_folder;
  // The output file as the user will find it: every message and the log name it.
  std::u16string output_name;
  // Where the page is saved (the job's hidden part, reached through its held descriptor).
  std::u16string save_path;

  std::unique_ptr<JobResult> Begin();
  std::unique_ptr<JobResult> AddStripe(const uint8_t* pixels, uint32_t bytes);
  std::unique_ptr<JobResult> End();
  std::unique_ptr<JobResult> CheckFormat();
  void SetProgress(JobProgress* sink);
  void ComputeZoomSize(int32_t width, int32_t height);
  void AddTiming(const char16_t* name, double seconds);

  // What the session log and the tests read.
  Writer writer() const { return writer_; }
  const glib::ImageSave* save_options() const { return save_.get(); }
  int32_t target_bits() const { return target_bits_; }
  glib::ERetcode last_save() const { return last_save_; }
  const std::vector<TSL::LM::Duration>& timings() const { return timings_; }
  int32_t zoom_width() const { return zoom_width_; }
  int32_t zoom_height() const { return zoom_height_; }
  const int32_t* crop_box() const { return crop_; }
  bool cancelled() const { return cancelled_; }
  // Session log lines of the page (nothing while the log is off).
  void Log(const char16_t* format, ...);

  static bool OnProgress(glib::ProgressInfo* info);

 private:
  friend class WriterRun;
  void ResetWriter();
  DWORD UseCollector(Writer writer, int32_t width, int32_t height, bool set);
  DWORD UseConversion(Writer writer, int32_t width, bool set);
  DWORD UseMark(Writer writer, int32_t width, int32_t height, bool place, bool set);
  DWORD ChooseWriter();
  void SetCropColour();
  void CloseTemp();
  // An unnamed file in the temp folder, or null.
  FILE* CreateTempFile();
  DWORD RunWriter(const uint8_t* pixels, uint32_t rows);
  DWORD WriteRows(const uint8_t* rows, uint32_t count, uint32_t width, int32_t first_index);
  DWORD PadZoomRows();
  void TrackContent(const uint8_t* row, int32_t y);
  bool IsZoomWriter() const;
  bool IsMarkWriter() const;
  std::unique_ptr<JobResult> FinishPage(DWORD code, const std::u16string& detail);
  std::unique_ptr<JobResult> RunPipeline();
  DWORD Remap();

  glib::ERetcode last_save_ = glib::kCFLT;
  Writer writer_ = Writer::kPlain;
  glib::Lmcore::Image image_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t band_row_bytes_ = 0;
  uint32_t band_stride_ = 0;
  int32_t converted_row_bytes_ = 0;
  int32_t rows_written_ = 0;
  int32_t zoom_width_ = 0;
  int32_t zoom_height_ = 0;
  int32_t crop_[4] = {0, 0, -1, -1};
  int32_t row_bits_ = 24;
  int32_t target_bits_ = 0;
  Color64 crop_colour_ = {{65535, 65535, 65535, 0}};
  uint16_t background_[3] = {65535, 65535, 65535};
  glib::EFormat row_format_ = glib::EFormat::kRgb24;
  std::unique_ptr<glib::ImageSave> save_;
  std::vector<TSL::LM::Duration> timings_;
  FILE* temp_ = nullptr;
  std::vector<uint8_t> conversion_;
  glib::PaletteDither dither_;
  glib::ColorReducer reducer_;
  uint32_t palette_[256] = {};
  int32_t colour_count_ = 0;
  std::unique_ptr<PageMarker> marker_;
  std::chrono::steady_clock::time_point first_band_;
  uint64_t overflow_bytes_ = 0;
  std::u16string overflow_path_;
  TSL::LM::ProgressManager progress_;
  JobProgress* sink_ = nullptr;
  // Uniform-row colour carried across bands when the background is unknown.
  uint8_t last_uniform_[3] = {};
  bool has_uniform_ = false;
  bool zoom_ = false;
  bool crop_requested_ = false;
  bool mark_ = false;
  bool collecting_ = false;
  bool unknown_background_ = false;
  bool gray_ = false;
  bool cancelled_ = false;
};

}  // namespace engine
