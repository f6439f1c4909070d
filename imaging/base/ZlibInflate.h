// The inflate side of the zlib wrapper over VStream: one zlib stream (two header bytes, deflate
// data, Adler-32) read from a stream and written to another, with progress and the imaging
// library's result codes.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/base/Progress.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/VStream.h"

namespace glib {

struct InflateOptions {
  // Compressed bytes to take from the input at most; UINT64_MAX reads to the stream's end.
  uint64_t input_length = UINT64_MAX;
  // Inflated bytes to write at most; the inflate stops there with "MFSE" (the output keeps
  // exactly output_limit bytes).
  uint64_t output_limit = UINT64_MAX;
  // Raw deflate data without the zlib header and Adler-32 (as ZIP archives store it).
  bool raw = false;
  // Progress over the expected output size: a start call, a call per written piece with the
  // bytes written so far, an end call. No calls without a callback.
  ProgressCallback progress = nullptr;
  void* progress_user = nullptr;
  const char* caption = nullptr;
  uint64_t expected_size = 0;
};

// Inflates one zlib stream (or raw deflate data) from the input's position into the output's
// position.
// "RCOK": the stream ended properly. "RERR": the data is damaged or ends early (what was
// inflated stays written). "BADI": the two header bytes are not a zlib header. "MFSE": the
// output limit was reached before the stream ended. "USRA": the progress callback cancelled.
// "OMEM": zlib found no memory. "WERR": the output refused a write. `written` (optional)
// receives the byte count written in every case.
ERetcode InflateStream(VStream* input,
                       VStream* output,
                       const InflateOptions& options,
                       uint64_t* written = nullptr);

// InflateStream for many streams in a row: the buffers and the zlib state are made once and
// reset between streams, so a reader of many small streams (a TIFF strip per row) does not
// allocate and release them for each.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // As InflateStream.
  ERetcode Run(VStream* input,
               VStream* output,
               const InflateOptions& options,
               uint64_t* written = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace glib
