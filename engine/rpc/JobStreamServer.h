// The engine's JobStream procedures: one print job from the driver, through the EngineJob
// behind each job handle. Fixed-size records of any other length are refused.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win/Types.h"

namespace engine::rpc_server {

// A new job, or null when the block is not a whole JobSettings or the job cannot be made.
void* JobCreate(const std::vector<uint8_t>& settings, uint32_t length);
// Finishes and frees the job (null: nothing); 1.
long JobClose(void* job);
// What JobClose does, for a job whose client went away.
void JobRundown(void* job);
// `section` (the band surface, or null to keep the current view) is closed in every case.
long JobStartPage(void* job, const std::vector<uint8_t>& record, uint32_t length, HANDLE section);
long JobEndPage(void* job);
long JobAddStripe(void* job, int32_t bytes);
long JobReportResult(void* job, const std::vector<uint8_t>& bytes, uint32_t length);

}  // namespace engine::rpc_server
