// The inputs of the XcvData commands that carry printer names and records, taken apart with
// every length checked against the bytes received: a name must end inside the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Command "3": a 32-bit share flag, then the printer name.
bool ParseAddPrinterInput(const uint8_t* in, size_t size, uint32_t* share, std::u16string* name);
// Command "4": the printer name.
bool ParsePrinterNameInput(const uint8_t* in, size_t size, std::u16string* name);
// Command "5": the printer name, its terminator, then a DEVMODE whose dmSize + dmDriverExtra
// fit the rest of the input. *devmode points into `in`.
bool ParseDevModeInput(const uint8_t* in,
                       size_t size,
                       std::u16string* name,
                       const uint8_t** devmode,
                       size_t* devmode_size);
// Command "9": the printer name, its terminator, the 32-bit job id, then the stored record.
// *context is null when fewer than `record_size` bytes follow the job id (delete the value).
struct JobContextInput {
  std::u16string printer;
  uint32_t job_id = 0;
  const uint8_t* context = nullptr;
};
bool ParseJobContextInput(const uint8_t* in,
                          size_t size,
                          size_t record_size,
                          JobContextInput* input);

// Command "3"'s unique name: `name`, or `name` followed by "(1)", "(2)", ... until no name in
// `existing` equals it ignoring case. False when the result and its terminator would not fit
// in `max_chars` characters.
bool MakeUniquePrinterName(const std::u16string& name,
                           const std::vector<std::u16string>& existing,
                           size_t max_chars,
                           std::u16string* out);
