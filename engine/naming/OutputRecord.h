// The engine's side of its account's record of committed outputs
// (platform/outputs/OutputRecord.h): each output this engine commits is recorded, so that the
// account's hot-folder processor gives it to its input's owner whichever engine made it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/Types.h"

namespace engine {

// The record named for this engine (tests and the processor name one with the record's
// variable); empty keeps the account's record, added to only when the account's processor made
// it.
void KeepOutputRecord(std::string file);

// Appends the record of one committed output; false when it could not be written whole (the
// processor then gives the output to nobody).
bool RecordOutput(DWORD job_id,
                  const std::u16string& document,
                  const std::u16string& path,
                  uint64_t device,
                  uint64_t inode);

}  // namespace engine
