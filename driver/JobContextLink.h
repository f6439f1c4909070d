// The application side's half of a job's context: sent to the port monitor at the document
// event after StartDoc.
#pragma once

#include "platform/win/Types.h"

// Builds the job context for this process and hands it to the port monitor of the printer's
// server under `job_id`. Failures are not reported: the job then runs with the context of
// its device mode.
void SendJobContext(HANDLE printer, DWORD job_id);
