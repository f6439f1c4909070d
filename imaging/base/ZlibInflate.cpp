// zlib inflate between two VStreams, in 64 KiB pieces.
#include "imaging/base/ZlibInflate.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace glib {

namespace {

constexpr size_t kPiece = 0x10000;

// Reports the progress of one inflate run: start, pieces, end.
class InflateProgress {
 public:
  explicit InflateProgress(const InflateOptions& options)
      : callback_(options.progress),
        total_(std::min<uint64_t>(options.expected_size, INT32_MAX)),
        info_(static_cast<int32_t>(total_), options.progress_user, options.caption, nullptr) {
    if (callback_ != nullptr) {
      info_.current = kProgressStart;
      cancelled_ = !callback_(&info_);
    }
  }
  ~InflateProgress() {
    if (callback_ != nullptr) {
      info_.current = kProgressEnd;
      callback_(&info_);
    }
  }
  InflateProgress(const InflateProgress&) = delete;
  InflateProgress& operator=(const InflateProgress&) = delete;

  // False when the callback cancels.
  bool Report(uint64_t written) {
    if (callback_ == nullptr || cancelled_) {
      return !cancelled_;
    }
    info_.current = static_cast<int32_t>(std::min<uint64_t>(written, total_));
    cancelled_ = !callback_(&info_);
    return !cancelled_;
  }
  bool cancelled() const { return cancelled_; }

 private:
  ProgressCallback callback_;
  uint64_t total_;
  ProgressInfo info_;
  bool cancelled_ = false;
};

}  // namespace

struct Inflater::State {
  z_stream z{};
  bool open = false;
  bool raw = false;
  std::unique_ptr<uint8_t[]> in_buffer;
  std::unique_ptr<uint8_t[]> out_buffer;
  ~State() {
    if (open) {
      inflateEnd(&z);
    }
  }
};

Inflater::Inflater() : state_(std::make_unique<State>()) {}

Inflater::~Inflater() = default;

ERetcode InflateStream(VStream* input,
                       VStream* output,
                       const InflateOptions& options,
                       uint64_t* written) {
  Inflater inflater;
  return inflater.Run(input, output, options, written);
}

ERetcode Inflater::Run(VStream* input,
                       VStream* output,
                       const InflateOptions& options,
                       uint64_t* written) {
  uint64_t out_total = 0;
  const auto finish = [&](ERetcode code) {
    if (written != nullptr) {
      *written = out_total;
    }
    return code;
  };
  InflateProgress progress(options);
  if (progress.cancelled()) {
    return finish(kUSRA);
  }
  State& state = *state_;
  if (!state.in_buffer) {
    state.in_buffer.reset(new (std::nothrow) uint8_t[kPiece]);
    state.out_buffer.reset(new (std::nothrow) uint8_t[kPiece]);
    if (!state.in_buffer || !state.out_buffer) {
      state.in_buffer.reset();
      return finish(kOMEM);
    }
  }
  const std::unique_ptr<uint8_t[]>& in_buffer = state.in_buffer;
  const std::unique_ptr<uint8_t[]>& out_buffer = state.out_buffer;
  uint64_t in_left = options.input_length;

  // The two header bytes are checked here so that a stream of another kind is told apart
  // from damaged zlib data. Raw deflate data has no header.
  size_t got_head = 0;
  if (!options.raw) {
    const size_t head = in_left < 2 ? static_cast<size_t>(in_left) : 2;
    got_head = input->Read(in_buffer.get(), 1, head);
    in_left -= got_head;
    if (got_head < 2) {
      return finish(kRERR);
    }
    const unsigned cmf = in_buffer[0];
    const unsigned flg = in_buffer[1];
    if ((cmf & 0x0F) != Z_DEFLATED || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0) {
      return finish(kBADI);
    }
  }

  // A state made for the other kind of stream is made again.
  if (state.open && state.raw != options.raw) {
    inflateEnd(&state.z);
    state.open = false;
  }
  if (state.open) {
    if (inflateReset(&state.z) != Z_OK) {
      return finish(kOMEM);
    }
  } else {
    state.z = z_stream{};
    const int init = options.raw ? inflateInit2(&state.z, -MAX_WBITS) : inflateInit(&state.z);
    if (init != Z_OK) {
      return finish(kOMEM);
    }
    state.open = true;
    state.raw = options.raw;
  }
  state.z.next_in = in_buffer.get();
  state.z.avail_in = static_cast<uInt>(got_head);
  bool input_done = false;
  for (;;) {
    if (state.z.avail_in == 0 && !input_done) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(in_left, kPiece));
      const size_t got = want == 0 ? 0 : input->Read(in_buffer.get(), 1, want);
      in_left -= got;
      input_done = got == 0;
      state.z.next_in = in_buffer.get();
      state.z.avail_in = static_cast<uInt>(got);
    }
    state.z.next_out = out_buffer.get();
    state.z.avail_out = kPiece;
    const int rc = inflate(&state.z, Z_NO_FLUSH);
    size_t produced = kPiece - state.z.avail_out;
    bool limit_hit = false;
    if (produced > options.output_limit - out_total) {
      produced = static_cast<size_t>(options.output_limit - out_total);
      limit_hit = true;
    }
    if (produced > 0) {
      if (output->Write(out_buffer.get(), 1, produced) != produced) {
        return finish(kWERR);
      }
      out_total += produced;
      if (!progress.Report(out_total)) {
        return finish(kUSRA);
      }
    }
    if (limit_hit) {
      return finish(kMFSE);
    }
    switch (rc) {
      case Z_STREAM_END:
        return finish(kRCOK);
      case Z_OK:
        break;
      case Z_BUF_ERROR:
        // No progress was possible: the input has run out before the stream's end.
        if (input_done && state.z.avail_in == 0) {
          return finish(kRERR);
        }
        break;
      case Z_MEM_ERROR:
        return finish(kOMEM);
      default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        return finish(kRERR);
    }
  }
}

}  // namespace glib
