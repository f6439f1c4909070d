// Why a job failed, in words for the spooler's job status, so that `tslspool jobs` and every
// queue viewer say which output folder could not be written, by whom and why, and not only a
// code.
#pragma once

#include <string>

#include "engine/job/JobResult.h"
#include "platform/win/Types.h"

namespace engine {

// "The output folder "<folder>" cannot be written by <account>: <why>" for a result about an
// output folder or file that could not be made; empty for any other result.
std::u16string OutputFolderReason(const JobResult& result, const std::string& account);

// Sets `reason` as the status text of job `job_id` of `printer` in the spooler (SetJob at
// level 1), as the job's owner. A spooler that cannot be told leaves the job with its code.
void TellSpoolerWhy(const char16_t* printer, DWORD job_id, const std::u16string& reason);

}  // namespace engine
