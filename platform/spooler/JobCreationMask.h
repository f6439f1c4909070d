// The file-creation mask of the process that submitted a job, for the driver that the spooler
// runs the job through: the job's outputs get the modes the submitter's own session would give
// them, whoever started the engine that writes them.
#pragma once

#include <cstdint>
#include <optional>

namespace spooler {

// The mask (0..0777) of job `job_id` of the spooler running in this process. Nothing outside
// the spooler's process, for a job it does not know, or when the submitter's mask could not be
// read (a job kept over a restart of the spooler).
std::optional<uint32_t> JobCreationMask(uint32_t job_id);

}  // namespace spooler
