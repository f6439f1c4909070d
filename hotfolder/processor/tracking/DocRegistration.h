// What the core hands the job tracking for each document it prints, and what the tracking
// hands back once the document is decided.
#pragma once

#include <cstdint>

#include "hotfolder/processor/intake/InputScanner.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"

namespace sg {

using vcl::String;

// What the core hands the tracking when it registers a document.
struct DocRegistration {
  String path;
  String output_folder;
  vcl::TDateTime start_time = 0;
  bool delete_input = false;
  String nonconverted_folder;
  String processed_folder;
  // The file the input's name stood for when it was taken, and when (ns since the epoch, wall
  // clock): the outputs made for it since are looked for when the engine names none.
  TInputIdentity identity;
  int64_t taken_ns = 0;
  TInputAccess access;  // who may read the input: its outputs get no more
};

// One document of the succeeded or failed list.
struct TProcessingDoc : vcl::TObject {
  DocRegistration doc;
  // The spooler job the engine converted it in, when its events told (-1 otherwise).
  int64_t job_id = -1;
  // For a failed document: two parts separated by a line feed.
  String error_text;
};

}  // namespace sg
