#include "engine/log/SessionLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/job/JobResult.h"
#include "engine/log/ByteSize.h"
#include "engine/macros/MacroEvaluator.h"
#include "engine/raster/RZSession.h"
#include "engine/settings/Settings.h"
#include "imaging/base/system/OSVersion.h"
#include "imaging/base/system/VersionInfo.h"
#include "imaging/registry/FilterManager.h"
#include "platform/shell/Files.h"
#include "platform/shell/Folders.h"
#include "platform/shell/NoFollow.h"
#include "platform/shell/Path.h"
#include "platform/shell/System.h"
#include "platform/win/CodePage.h"
#include "platform/win/Format.h"
#include "platform/win/NativePath.h"

namespace engine {
namespace {

std::atomic<int> session_counter{0};

std::u16string F(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string text = win::WsprintfString(format, args);
  va_end(args);
  return text;
}

bool LogSettingOn() {
  DWORD value = 0;
  return ReadSetting(u"Log", &value, sizeof(value)) != 0 && value != 0;
}

const char16_t* CompressionName(BYTE format, const BYTE* block) {
  switch (format) {
    case kFormatBmp:
      return u"None";
    case kFormatGif:
      return u"LZW";
    case kFormatJpeg:
      return u"JPEG";
    case kFormatTiff: {
      static constexpr const char16_t* kNames[] = {u"None", u"RLE",  u"CCITT_3",  u"CCITT_4",
                                                   u"LZW",  u"JPEG", u"PackBits", u"Flate"};
      return block[10] < 8 ? kNames[block[10]] : u"None";
    }
    case kFormatPcx:
    case kFormatDcx:
      return u"RLE";
    case kFormatPng:
      return u"Flate";
    case kFormatPdf:
      return block[10] == 2   ? u"CCITT_3"
             : block[10] == 3 ? u"CCITT_4"
             : block[10] == 7 ? u"Flate"
                              : u"None";
    default:
      return u"None";
  }
}

std::u16string Field(const char16_t* text, size_t capacity) {
  return FieldText(text, capacity);
}

}  // namespace

DWORD GetTempFolderSetting(char16_t* out, DWORD size) {
  char16_t raw[MAX_PATH + 1] = {};
  DWORD bytes = ReadSetting(u"TempPath", raw, sizeof(raw) - sizeof(char16_t));
  if (bytes == 0 || size == 0) {
    return 0;
  }
  std::u16string text = FieldText(raw, MAX_PATH);
  size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) {
    return 0;
  }
  text = text.substr(first, text.find_last_not_of(u' ') - first + 1);
  MacroEvaluator* evaluator = GetMacroEvaluator();
  std::u16string expanded = text;
  if (evaluator != nullptr) {
    std::vector<char16_t> buffer(size);
    if (evaluator->Expand(buffer.data(), size, text.c_str())) {
      expanded = FieldText(buffer.data(), size);
    }
  }
  size_t n = std::min<size_t>(expanded.size(), size - 1);
  std::memcpy(out, expanded.data(), n * sizeof(char16_t));
  out[n] = 0;
  return static_cast<DWORD>(n + 1);
}

SessionLog& SessionLog::Instance() {
  static SessionLog log;
  return log;
}

SessionLog::SessionLog() {
  enabled_ = LogSettingOn();
}

SessionLog::~SessionLog() {
  if (file_ != nullptr) {
    fclose(file_);
  }
}

std::u16string SessionLog::path() const {
  std::lock_guard lock(mutex_);
  return file_ != nullptr ? path_ : std::u16string();
}

void SessionLog::ResetForTesting() {
  std::lock_guard lock(mutex_);
  if (file_ != nullptr) {
    fclose(file_);
    file_ = nullptr;
  }
  header_written_ = false;
  enabled_ = false;
  folder_.clear();
  path_.clear();
}

void SessionLog::Write(const std::u16string& text) {
  if (file_ == nullptr) {
    return;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  fwrite(bytes.data(), 1, bytes.size(), file_);
}

void SessionLog::VPrintf(const char16_t* format, va_list args) {
  std::lock_guard lock(mutex_);
  if (file_ == nullptr || !enabled_) {
    return;
  }
  Write(win::WsprintfString(format, args));
  fflush(file_);
}

void SessionLog::Printf(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintf(format, args);
  va_end(args);
}

std::u16string SessionLog::LogFolder() {
  char16_t folder[MAX_PATH + 2] = {};
  std::u16string result;
  if (GetTempFolderSetting(folder, MAX_PATH) != 0) {
    result = folder;
    if (result.back() != u'\\' && result.back() != u'/') {
      result += u'\\';
    }
  } else {
    GetTempPathW(MAX_PATH, folder);
    result = folder;
  }
  return result;
}

void SessionLog::Open() {
  std::lock_guard lock(mutex_);
  OpenLocked();
}

void SessionLog::OpenLocked() {
  std::u16string folder = LogFolder();
  // The folder may be shared with other accounts: it is walked and made without following
  // their links, and the log is made in the folder held, private to its owner, under a name
  // that nobody else's file or link holds.
  const win::UniqueFd held = win::MakeFolderNoFollow(win::NativePath(folder), 0777);
  if (!held.Valid()) {
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char16_t leaf[MAX_PATH] = {};
  wsprintfW(leaf, u"tsl5_%02d-%02d-%02d_%02d-%02d-%02d.log.html", local.tm_mon + 1, local.tm_mday,
            local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
  const std::string entry = win::Utf16ToUtf8(leaf);
  int fd =
      openat(held.Get(), entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    // A log of this same second: started afresh when it is this account's own file with no
    // other name.
    fd = openat(held.Get(), entry.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
                    st.st_nlink != 1 || ftruncate(fd, 0) != 0)) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    return;
  }
  fchmod(fd, 0600);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    ::close(fd);
    return;
  }
  std::u16string name = folder + leaf;
  path_ = name;
  COSVersion os;
  CVersionInfo version;
  version.LoadFromModule();
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof(memory);
  GlobalMemoryStatusEx(&memory);
  fwrite("\xFF\xFE", 1, 2, file_);
  Write(
      u"<html>\r\n<head>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
      u"charset=UTF-16\">\r\n<title> Log of TSL </title>\r\n</head>\r\n<body>\r\n<H2>Log of "
      u"TSLCORE.EXE\r\n</H2>\r\n<pre>\r\n\r\n");
  Write(F(u"Windows version\t= \"%hs\"\r\nTslcore version\t= %hs\r\n", os.GetName().c_str(),
          version.GetFileVersion().c_str()));
  Write(
      F(u"Physical memory\t= %I64d Kb total, %I64d Kb free\r\nVirtual memory\t= %I64d Kb "
        u"total, %I64d Kb free\r\n",
        static_cast<int64_t>(memory.ullTotalPhys / 1024),
        static_cast<int64_t>(memory.ullAvailPhys / 1024),
        static_cast<int64_t>(memory.ullTotalVirtual / 1024),
        static_cast<int64_t>(memory.ullAvailVirtual / 1024)));
  // One disk here: the file system that holds the log.
  ULARGE_INTEGER available{}, total{}, free_bytes{};
  if (GetDiskFreeSpaceExW(folder.c_str(), &available, &total, &free_bytes)) {
    Write(F(u"Disk = \"%c\", Capacity = %s, Used space = %s, Free space = %s\r\n", u'C',
            FormatByteSize(total.QuadPart).c_str(),
            FormatByteSize(total.QuadPart - available.QuadPart).c_str(),
            FormatByteSize(available.QuadPart).c_str()));
  }
  fflush(file_);
  header_written_ = true;
  folder_ = folder;
}

void SessionLog::WriteEndLocked() {
  if (file_ == nullptr) {
    return;
  }
  Write(u"---END OF LOG---\r\n</pre>\r\n</body>\r\n</html>\r\n");
  fflush(file_);
}

void SessionLog::WriteEnd() {
  std::lock_guard lock(mutex_);
  WriteEndLocked();
}

void SessionLog::Close() {
  std::lock_guard lock(mutex_);
  if (file_ != nullptr && enabled_) {
    WriteEndLocked();
  }
}

void SessionLog::BeginSession(RZSession* session, const JobResult* start_result) {
  std::lock_guard lock(mutex_);
  if (enabled_ && file_ != nullptr && header_written_) {
    if (LogFolder() != folder_) {
      WriteEndLocked();
      fclose(file_);
      file_ = nullptr;
      header_written_ = false;
      enabled_ = false;
    }
  }
  if (!enabled_) {
    enabled_ = LogSettingOn();
    if (!enabled_) {
      return;
    }
  }
  // A file that could not be made is tried again at every page while logging is on.
  if (!header_written_) {
    OpenLocked();
  }
  if (file_ == nullptr || session == nullptr) {
    return;
  }
  const RZSession& s = *session;
  Write(F(u"\r\n******* Session #%d ******* \r\n", ++session_counter));
  Write(F(u"TempFolder\t= \"%s\"\r\nTarget Filename = \"%s\"\r\n", s.temp_folder.c_str(),
          s.output_name.c_str()));
  const glib::ImageSave* save = s.save_options();
  const JobSettings* settings = s.settings;
  if (settings != nullptr) {
    const DWORD flags = ReadField32(settings->format_block);
    const BYTE composition = settings->format_block[4];
    const char16_t* page_mode = composition == 0   ? u"Single"
                                : composition == 2 ? u"Multi"
                                                   : u"Multi append";
    std::u16string format_name =
        save != nullptr ? win::Utf8ToUtf16(glib::FormatIdToText(save->format_id)) : u"";
    Write(
        F(u"Save to \"%s\":\r\n\tdim\t\t= %d x %d\r\n\tbpp\t\t= %d\r\n\tx/y res\t\t= %d x %d "
          u"dpi\r\n\tcompression\t= %s\r\n\tgrayscale\t= %s\r\n\tdither\t\t= %s\r\n\tpage "
          u"mode\t= %s\r\n",
          format_name.c_str(), s.page_width, s.page_height, save != nullptr ? s.target_bits() : 0,
          s.x_dpi, s.y_dpi, CompressionName(settings->format, settings->format_block),
          (flags & 1) ? u"ON" : u"OFF", (flags & 2) ? u"ON" : u"OFF", page_mode));
    if (save != nullptr && save->format_id == glib::kFormatPDF) {
      const auto* pdf = static_cast<const glib::PDFSave*>(save);
      // Never the password itself: the log lies in a temporary folder.
      Write(F(u"\tPDF settings\t= password=\"%s\", opening=%d, printing=%d\r\n",
              pdf->password_length > 0 ? u"***" : u"", pdf->password_option, pdf->permissions));
    }
  }
  if (const AdjustSettings* adjust = s.adjust) {
    if (adjust->zoom & 1) {
      static constexpr const char16_t* kModes[] = {
          u"?", u"Fit width", u"Fit height", u"Fit Rect", u"Fit Color", u"?", u"?", u"Thumbnail"};
      const DWORD mode = (adjust->zoom >> 1) & 0x7F;
      Write(F(u"\tZoom mode = %s, %d x %d, bkColor = %08X.H\r\n", mode < 8 ? kModes[mode] : u"?",
              adjust->zoom_width, adjust->zoom_height, adjust->zoom_bkcolor));
    } else {
      Write(u"\tZoom\t\t= OFF\r\n");
    }
    if (adjust->crop_mode != 0) {
      Write(F(u"\tCrop mode = %s, color = %d, tolerance = %d\r\n",
              adjust->crop_mode == 1 ? u"Autodetect" : u"Color based", adjust->crop_color,
              adjust->crop_tolerance));
    } else {
      Write(u"\tCrop\t\t= OFF\r\n");
    }
  }
  if (s.watermark != nullptr && s.watermark[0] != 0) {
    const auto* text = reinterpret_cast<const WatermarkText*>(s.watermark + 2);
    Write(F(u"\tWatermark\t= layout=%d, angle=%d, stretch=%d, (%d, %d), (%d, %d)\r\n", text->layout,
            text->angle, text->stretch, text->pos_x, text->pos_y, text->margin_x, text->margin_y));
    if (s.watermark[0] == 1) {
      Write(
          F(u"\tWatermark mode\t= Text, text = \"%s\", Face = \"%s\", Size = %d, "
            u"(%d,%d,%d,%d), glyph = %d,%d, transparency = %d,%d\r\n",
            Field(text->text, 128).c_str(), Field(text->face, 32).c_str(), text->size,
            text->style & 1, (text->style >> 1) & 1, (text->style >> 2) & 1, (text->style >> 3) & 1,
            text->color, text->transparency, text->bk_color, text->bk_transparency));
    } else {
      const auto* picture = reinterpret_cast<const WatermarkPicture*>(s.watermark + 2);
      Write(F(u"\tWatermark mode\t= Picture, file = \"%s\"\r\n",
              Field(picture->filename, MAX_PATH).c_str()));
    }
  } else {
    Write(u"\tWatermark\t= OFF\r\n");
  }
  if (start_result != nullptr && start_result->code != 0) {
    Write(F(u"\r\nOnStart() != Ok\r\nrc = %08X.H, msg = %s\r\n\r\n", start_result->code,
            start_result->detail.c_str()));
    if (start_result->code >= 0x40000000) {
      Write(u"******* End of Session *******\r\n");
    }
  }
  fflush(file_);
}

void SessionLog::OnEnd(RZSession* session, const JobResult* result) {
  std::lock_guard lock(mutex_);
  if (file_ == nullptr || !enabled_ || session == nullptr) {
    return;
  }
  if (result != nullptr && result->code != 0) {
    Write(
        F(u"OnEnd() != Ok\r\nrc = %08X.H, msg = %s\r\n\r\n", result->code, result->detail.c_str()));
  }
  Write(u"\r\nTime:\r\n");
  double total = 0;
  for (const auto& timing : session->timings()) {
    Write(F(u"\t%s\t\t= %s sec\r\n", timing.name, FixedText(timing.seconds, 6).c_str()));
    total += timing.seconds;
  }
  const glib::ERetcode last = session->last_save();
  Write(F(u"SaveToFile ret = '%s' (internal)\r\n",
          last == glib::kCFLT ? u"^" : glib::GetRetcodeText(last)));
  Write(
      F(u"Total Time = %s sec\r\n******* End of Session *******\r\n", FixedText(total, 6).c_str()));
  fflush(file_);
}

}  // namespace engine
