// The device mode as the driver sees it: paper lengths, the defaults of a fresh device mode,
// and DevModeHolder, which wraps one device mode block, finds its private part and answers its
// paper questions. A holder always knows the length of the block it wraps and reads or writes
// only inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/shared/Records.h"

// A paper length with its resolution. Lengths are kept in 1/10 mm within 100..32767 and
// resolutions within 50..6000 dpi.
struct PaperLength {
  // Units: 0 = 1/1000 inch, 1 = 1/10 mm, 2 = pixels at this resolution.
  static constexpr int kThousandthInch = 0;
  static constexpr int kTenthMm = 1;
  static constexpr int kPixels = 2;

  DWORD dpi = 50;
  DWORD length = 100;

  int Get(int unit) const;
  // Sets the length from a value in `unit`; returns the (clamped) length.
  DWORD Set(int unit, int value);
  // Sets the resolution; in pixel unit the length is rescaled first so the pixel count stays.
  DWORD SetDpi(int unit, int resolution);
  void Clamp();
};

// The smallest public part the holder reads: up to and including dmFields.
inline constexpr size_t kMinPublicSize = 76;
inline constexpr WORD kDefaultPublicSize = sizeof(DEVMODEW);

// Fills a fresh device mode into a block of `length` bytes: the public template (at most 220
// bytes of it; bytes beyond stay as they are), dmSize = public_size, dmDriverExtra = 5420, and
// the private part with its defaults (reserved bytes and the job part zeroed). Null when the
// block cannot hold public_size + 5420 bytes or public_size is below kMinPublicSize.
DEVMODEW* InitDevMode(DEVMODEW* dm, WORD public_size, size_t length);
// Writes the defaults of the settings part.
void SetPrivateDefaults(PrivateDevMode* part);

class DevModeHolder {
 public:
  // With a device mode and size > 0: fills it in place with InitDevMode. With a device mode and
  // size <= 0: wraps it unchanged. Without one: allocates and owns a fresh device mode of size
  // (220 when <= 0) public bytes. `length` is the size of the caller's block.
  DevModeHolder(DEVMODEW* dm, size_t length, int16_t size);
  virtual ~DevModeHolder();
  DevModeHolder(const DevModeHolder&) = delete;
  DevModeHolder& operator=(const DevModeHolder&) = delete;

  DEVMODEW* devmode() const { return dm_; }
  size_t length() const { return length_; }
  // The private part, or null when the device mode carries no valid one.
  PrivateDevMode* private_part() const { return private_; }
  // The public bytes that may be read: dmSize, cut to the block. 0 when the block is too
  // short to be a device mode.
  size_t public_span() const { return public_span_; }
  // Whether the public part holds the field at [offset, offset + size).
  bool Covers(size_t offset, size_t size) const { return offset + size <= public_span_; }
  DWORD fields() const;

  // Equal public parts (the same dmSize and the same bytes) and, when both have a private
  // part, equal settings parts. The job parts are never compared.
  bool Equals(const DevModeHolder& other) const;
  // Copies the public fields that the source sets (after orientation, paper size and paper
  // length, which the caller's merge handles). False when the source carries a field that the
  // destination's dmSize has no room for; the steps before it stay done.
  bool MergePublicFields(DevModeHolder& source);

  // Merge parts: the public fields always; kMergeBody adds the private settings body and
  // kMergeJobBlock the job-context block (the context, the private paper size, the stamp).
  static constexpr int kMergePublic = 1;
  static constexpr int kMergeBody = 2;
  static constexpr int kMergeJobBlock = 4;
  // Merges `source` into `target` by parts; returns the result of the public-field merge.
  // Callers that share the target between threads hold its lock around the call.
  static bool Merge(DevModeHolder& target, DevModeHolder& source, int parts);

  // Paper.
  void ReadPaperFields();
  bool ResolvePaper();
  void StorePrivatePaperSize();
  // The caller changed the device mode: forget the parsed and resolved paper.
  void Invalidate();

  int16_t paper_size() const { return paper_size_; }
  int16_t paper_width() const { return paper_width_; }
  int16_t paper_length() const { return paper_length_; }
  int16_t x_resolution() const { return x_resolution_; }
  int16_t y_resolution() const { return y_resolution_; }
  uint16_t form_id() const { return form_id_; }
  const PaperLength& x_length() const { return x_length_; }
  const PaperLength& y_length() const { return y_length_; }
  uint8_t unit() const { return unit_; }
  DWORD paper_option() const { return paper_option_; }
  void set_paper_option(DWORD option) { paper_option_ = option; }

  // Reads a public field when the public part covers it.
  template <typename T>
  bool Read(size_t offset, T* value) const;
  template <typename T>
  bool Write(size_t offset, const T& value);

 private:
  void FindPrivatePart();

  DEVMODEW* dm_ = nullptr;
  size_t length_ = 0;
  size_t public_span_ = 0;
  DWORD paper_option_ = 0;
  bool parsed_ = false;
  int16_t paper_size_ = -1;
  int16_t paper_width_ = -1;
  int16_t paper_length_ = -1;
  int16_t x_resolution_ = -1;
  int16_t y_resolution_ = -1;
  bool resolved_ = false;
  uint16_t form_id_ = 0;
  PaperLength x_length_;
  PaperLength y_length_;
  uint8_t unit_ = 0;
  PrivateDevMode* private_ = nullptr;
  DEVMODEW* owned_ = nullptr;
};

template <typename T>
bool DevModeHolder::Read(size_t offset, T* value) const {
  if (!Covers(offset, sizeof(T))) {
    return false;
  }
  std::memcpy(value, reinterpret_cast<const uint8_t*>(dm_) + offset, sizeof(T));
  return true;
}

template <typename T>
bool DevModeHolder::Write(size_t offset, const T& value) {
  if (!Covers(offset, sizeof(T))) {
    return false;
  }
  std::memcpy(reinterpret_cast<uint8_t*>(dm_) + offset, &value, sizeof(T));
  return true;
}

// Completes the public part of a device mode the driver hands out: ICM method "system", the
// driver and specification versions.
void CompleteDriverDevMode(DevModeHolder* holder);

// Copies a possibly unterminated private text of `capacity` characters into `out` (capacity
// characters, always terminated, zeros after the text).
void CopyFixedText(char16_t* out, const char16_t* text, size_t capacity);
