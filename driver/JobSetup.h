// Building the job's settings block and page geometry from the merged device mode, and
// completing them at StartDoc from the spooler's job record and the stored job context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/shared/DevMode.h"
#include "driver/shared/Records.h"

// What DrvEnablePDEV derives from the device mode: the settings block, the page size in
// pixels (the first two words of the page record), the paper in 1/10 mm and the resolution.
struct JobSetup {
  JobSettings settings;
  PageRecord page;
  LONG paper_width;
  LONG paper_height;
  LONG dpi_x;
  LONG dpi_y;
};

// Fills `setup` from `devmode`; the engine depth is left for the caller. Never fails: lengths
// and resolutions are clamped.
void BuildJobSettings(DevModeHolder& devmode, JobSetup* setup);

// Bits per pixel the band surface renders and the engine receives for the chosen format.
BYTE RenderingDepth(const JobSettings& settings);
// The format block's output depth and flags words.
DWORD FormatOutputDepth(const JobSettings& settings);
DWORD FormatFlags(const JobSettings& settings);

// Takes a stored job context read from the printer data when it is REG_BINARY and holds at
// least a whole record; every text is cut inside its array. False leaves `context` alone.
bool AcceptStoredJobContext(DWORD type, const BYTE* data, size_t size, JobContext* context);

// What StartDoc knows of the job.
struct JobFacts {
  const char16_t* document;  // may be null
  const char16_t* printer;   // may be null
  const char16_t* owner;     // the job's owner as the spooler records it; may be null
  DWORD job_id;
};

// Completes the settings at StartDoc: document, job id and printer name; the engine converts
// for the job's owner, so a context whose server-side user is empty or names someone else
// gets the owner; a job from another computer loses the file-name prompt and post-print
// modes 1 and 2.
void CompleteJobSettings(const JobFacts& job, JobSettings* settings);

// True when two account names name the same account ("DOMAIN\user" or a bare user name).
bool SameAccount(const char16_t* a, const char16_t* b);
