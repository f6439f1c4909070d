// The deflate side of the zlib wrapper over VStream: compresses bytes handed to it in pieces
// into a zlib-format stream (RFC 1950) written to an output VStream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class VStream;

namespace glib {

class ZlibDeflate {
 public:
  // Levels 1 to 9 are taken; any other value means 5.
  static int ClampLevel(int level) { return level >= 1 && level <= 9 ? level : 5; }

  ZlibDeflate();
  ~ZlibDeflate();
  ZlibDeflate(const ZlibDeflate&) = delete;
  ZlibDeflate& operator=(const ZlibDeflate&) = delete;

  // Starts a new zlib stream into output (ending any unfinished one without writing it).
  // False when zlib cannot set up its state.
  bool Begin(VStream* output, int level);
  // Compresses the bytes without flushing; false when zlib or the output fails.
  bool Write(const uint8_t* data, size_t length);
  // Writes the rest of the stream with its checksum; false when zlib or the output fails.
  bool Finish();
  bool active() const { return active_; }

 private:
  struct State;
  bool Pump(int flush);
  void End();

  std::unique_ptr<State> state_;
  VStream* output_ = nullptr;
  bool active_ = false;
};

// Compresses every byte of input from its position to its end into output as one zlib stream.
bool DeflateStream(VStream* input, VStream* output, int level);

}  // namespace glib
