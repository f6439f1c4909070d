// Packing of the records a winspool call returns into the caller's buffer: the fixed info
// records first, their texts and device modes after. One packer per info level: each level's
// record is filled by a `Fill` overload for its info type. Internal to platform/spooler.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/spooler/Protocol.h"
#include "platform/spooler/WinSpool.h"

namespace spooler {

// Places records and their variable parts into a caller's buffer; in the measuring pass it
// only counts.
class Packer {
 public:
  Packer(LPBYTE buffer, size_t fixed) : buffer_(buffer), used_(fixed) {}
  LPWSTR Str(const std::u16string& s) {
    return reinterpret_cast<LPWSTR>(Bytes(s.data(), (s.size() + 1) * 2, true));
  }
  LPWSTR Opt(const std::u16string& s) { return s.empty() ? nullptr : Str(s); }
  LPDEVMODEW DevMode(const std::vector<uint8_t>& d) {
    return d.empty() ? nullptr : reinterpret_cast<LPDEVMODEW>(Bytes(d.data(), d.size(), false));
  }
  // A zero-separated list with the final double terminator.
  LPWSTR MultiStr(const std::u16string& s) {
    std::u16string copy = s;
    copy.push_back(0);
    return Str(copy);
  }
  size_t used() const { return used_; }

 private:
  void* Bytes(const void* data, size_t size, bool terminate_text) {
    used_ = (used_ + 7) & ~size_t(7);
    void* at = buffer_ ? buffer_ + used_ : nullptr;
    if (at) {
      std::memcpy(at, data, terminate_text ? size - 2 : size);
      if (terminate_text)
        std::memset(static_cast<uint8_t*>(at) + size - 2, 0, 2);
    }
    used_ += size;
    return at;
  }
  LPBYTE buffer_;
  size_t used_;
};

// The info records of each level, filled from the protocol's records.
void Fill(Packer& p, const PrinterRecord& r, PRINTER_INFO_2W* info);
void Fill(Packer& p, const PrinterRecord& r, PRINTER_INFO_4W* info);
void Fill(Packer& p, const PrinterRecord& r, PRINTER_INFO_5W* info);
void Fill(Packer& p, const PrinterRecord& r, PRINTER_INFO_8W* info);
void Fill(Packer& p, const JobRecord& r, JOB_INFO_1W* info);
void Fill(Packer& p, const JobRecord& r, JOB_INFO_2W* info);
void Fill(Packer& p, const PortRecord& r, PORT_INFO_1W* info);
void Fill(Packer& p, const PortRecord& r, PORT_INFO_2W* info);
void Fill(Packer& p, const MonitorRecord& r, MONITOR_INFO_1W* info);
void Fill(Packer& p, const MonitorRecord& r, MONITOR_INFO_2W* info);
void Fill(Packer& p, const DriverRecord& r, DRIVER_INFO_1W* info);
void Fill(Packer& p, const DriverRecord& r, DRIVER_INFO_2W* info);
void Fill(Packer& p, const DriverRecord& r, DRIVER_INFO_3W* info);
// A list of names: each record is the name's pointer.
void Fill(Packer& p, const std::u16string& r, LPWSTR* info);

// Packs `list` as `Info` records: measures first, then fills the caller's buffer when it is
// large enough. Sets *needed and *returned (each may be null) and the last error.
template <class Info, class Rec>
BOOL PackList(const std::vector<Rec>& list,
              LPBYTE buffer,
              DWORD cb,
              LPDWORD needed,
              LPDWORD returned) {
  const size_t record_size = sizeof(Info);
  size_t fixed = record_size * list.size();
  Packer measure(nullptr, fixed);
  for (const Rec& rec : list) {
    Info scratch{};
    Fill(measure, rec, &scratch);
  }
  DWORD dummy = 0;
  if (!needed)
    needed = &dummy;
  if (!returned)
    returned = &dummy;
  *returned = 0;
  if (measure.used() > UINT32_MAX) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *needed = static_cast<DWORD>(measure.used());
  // An empty list fits any buffer, even none.
  if (cb < measure.used() || (!buffer && measure.used() > 0)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (fixed)
    std::memset(buffer, 0, fixed);
  Packer pack(buffer, fixed);
  for (size_t i = 0; i < list.size(); ++i) {
    Info info{};
    Fill(pack, list[i], &info);
    std::memcpy(buffer + i * record_size, &info, record_size);
  }
  *returned = static_cast<DWORD>(list.size());
  // Callers that measured with no buffer tell "nothing to list" from a failure by the error.
  if (list.empty())
    SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// One info level a call offers: its number and its record.
template <DWORD N, class Info>
struct Level {
  static constexpr DWORD kLevel = N;
  using Type = Info;
};

// The levels a call offers, and the packer of each.
template <class... Ls>
struct LevelSet {
  static bool Known(DWORD level) { return ((level == Ls::kLevel) || ...); }
  // Packs at `level`; ERROR_INVALID_LEVEL when the call does not offer it.
  template <class Rec>
  static BOOL Pack(DWORD level,
                   const std::vector<Rec>& list,
                   LPBYTE buffer,
                   DWORD cb,
                   LPDWORD needed,
                   LPDWORD returned) {
    BOOL result = FALSE;
    const bool known =
        ((level == Ls::kLevel &&
          (result = PackList<typename Ls::Type>(list, buffer, cb, needed, returned), true)) ||
         ...);
    if (!known)
      SetLastError(ERROR_INVALID_LEVEL);
    return result;
  }
  // One record, as the Get* calls return it.
  template <class Rec>
  static BOOL PackOne(DWORD level, const Rec& rec, LPBYTE buffer, DWORD cb, LPDWORD needed) {
    return Pack(level, std::vector<Rec>{rec}, buffer, cb, needed, nullptr);
  }
};

// The levels each call offers.
using PrinterLevels = LevelSet<Level<2, PRINTER_INFO_2W>,
                               Level<4, PRINTER_INFO_4W>,
                               Level<5, PRINTER_INFO_5W>,
                               Level<8, PRINTER_INFO_8W>,
                               Level<9, PRINTER_INFO_8W>>;
using PrinterEnumLevels = LevelSet<Level<2, PRINTER_INFO_2W>, Level<4, PRINTER_INFO_4W>>;
using JobLevels = LevelSet<Level<1, JOB_INFO_1W>, Level<2, JOB_INFO_2W>>;
using PortLevels = LevelSet<Level<1, PORT_INFO_1W>, Level<2, PORT_INFO_2W>>;
using MonitorLevels = LevelSet<Level<1, MONITOR_INFO_1W>, Level<2, MONITOR_INFO_2W>>;
using DriverLevels =
    LevelSet<Level<1, DRIVER_INFO_1W>, Level<2, DRIVER_INFO_2W>, Level<3, DRIVER_INFO_3W>>;

}  // namespace spooler
