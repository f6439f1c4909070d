// The file-creation mask of the process that submitted a job travels with the job, in the
// print-processor parameters of its record ("CreationMask=077"): the driver that the spooler runs
// the job through reads it from the job (JOB_INFO_2 pParameters), and the spooler's database keeps
// it with the job across restarts. The job's outputs then get the modes the submitter's own
// session would give them, whoever started the engine that writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace spooler {

inline constexpr std::u16string_view kCreationMaskKey = u"CreationMask=";
// The mask of a job whose submitter's mask could not be read (a remote submitter, a job kept by
// a spooler of old): private, never the mask of whichever process writes the outputs.
inline constexpr uint32_t kUnknownCreationMask = 077;

// The parameters that carry `mask` (0..0777), in octal.
inline std::u16string CreationMaskParameters(uint32_t mask) {
  std::u16string text(kCreationMaskKey);
  text += u'0';
  for (int shift = 6; shift >= 0; shift -= 3)
    text += static_cast<char16_t>(u'0' + ((mask >> shift) & 7));
  return text;
}

// The mask that job parameters carry; nothing when they carry none or a malformed one.
inline std::optional<uint32_t> CreationMaskOfParameters(std::u16string_view parameters) {
  if (parameters.substr(0, kCreationMaskKey.size()) != kCreationMaskKey)
    return std::nullopt;
  std::u16string_view digits = parameters.substr(kCreationMaskKey.size());
  if (digits.empty() || digits.size() > 4)
    return std::nullopt;
  uint32_t mask = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'7')
      return std::nullopt;
    mask = mask * 8 + static_cast<uint32_t>(c - u'0');
  }
  return mask <= 0777 ? std::optional<uint32_t>(mask) : std::nullopt;
}

}  // namespace spooler
