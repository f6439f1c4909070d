// The record of the outputs this engine commits, kept for the hot-folder processor that started
// it: the processor gives an output to its input's owner only when the record says that this
// engine made that very file (device and inode) for that input's job. One line per committed
// output is appended to the file named by TSL_OUTPUT_RECORD:
//   "<job id> <device> <inode> <ns since the epoch> <document> <path>"
// the last two as hex of their UTF-8 bytes ("-" when empty), so that no name can break a line.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/Types.h"

namespace engine {

inline constexpr char kOutputRecordVariable[] = "TSL_OUTPUT_RECORD";

// The file the records go to; empty keeps none (an engine nobody asked for a record).
void KeepOutputRecord(std::string file);

// Appends the record of one committed output; false when it could not be written whole (the
// processor then gives the output to nobody).
bool RecordOutput(DWORD job_id,
                  const std::u16string& document,
                  const std::u16string& path,
                  uint64_t device,
                  uint64_t inode);

}  // namespace engine
