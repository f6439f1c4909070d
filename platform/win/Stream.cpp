#include "platform/win/Stream.h"

#include <atomic>
#include <cstring>

#include "platform/win/Status.h"

namespace {

class HGlobalStream final : public win::RefCounted<IStream, IID_IStream, IID_ISequentialStream> {
 public:
  HGlobalStream(HGLOBAL memory, bool owns, SIZE_T size)
      : RefCounted(1), memory_(memory), owns_(owns), size_(size) {}

  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    if (!buffer && size)
      return E_POINTER;
    const SIZE_T available = position_ < size_ ? size_ - position_ : 0;
    const SIZE_T n = size < available ? size : available;
    if (n) {
      auto* data = static_cast<const unsigned char*>(GlobalLock(memory_));
      std::memcpy(buffer, data + position_, n);
      GlobalUnlock(memory_);
    }
    position_ += n;
    if (read)
      *read = static_cast<ULONG>(n);
    return n == size ? S_OK : S_FALSE;
  }

  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    if (!buffer && size)
      return E_POINTER;
    if (written)
      *written = 0;
    const SIZE_T end = position_ + size;
    if (end < position_)
      return E_OUTOFMEMORY;
    if (end > size_) {
      ULARGE_INTEGER grown{};
      grown.QuadPart = end;
      const HRESULT result = SetSize(grown);
      if (result != S_OK)
        return result;
    }
    if (size) {
      auto* data = static_cast<unsigned char*>(GlobalLock(memory_));
      std::memcpy(data + position_, buffer, size);
      GlobalUnlock(memory_);
    }
    position_ = end;
    if (written)
      *written = size;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    int64_t base = 0;
    if (origin == STREAM_SEEK_CUR)
      base = static_cast<int64_t>(position_);
    else if (origin == STREAM_SEEK_END)
      base = static_cast<int64_t>(size_);
    else if (origin != STREAM_SEEK_SET)
      return E_INVALIDARG;
    const int64_t target = base + move.QuadPart;
    // Before the start is refused; past the end is allowed, as a later write grows the block.
    if (target < 0)
      return E_INVALIDARG;
    position_ = static_cast<SIZE_T>(target);
    if (position)
      position->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > (SIZE_T{1} << 40))
      return E_OUTOFMEMORY;
    const auto wanted = static_cast<SIZE_T>(size.QuadPart);
    if (wanted > GlobalSize(memory_)) {
      HGLOBAL grown = GlobalReAlloc(memory_, wanted, GMEM_MOVEABLE);
      if (!grown)
        return E_OUTOFMEMORY;
      memory_ = grown;
    }
    size_ = wanted;
    return S_OK;
  }

  HRESULT Commit(DWORD) override { return S_OK; }

  HGLOBAL memory() const { return memory_; }

 private:
  ~HGlobalStream() override {
    if (owns_ && memory_)
      GlobalFree(memory_);
  }

  HGLOBAL memory_;
  bool owns_;
  SIZE_T size_;
  SIZE_T position_ = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL delete_on_release, IStream** stream) {
  if (!stream)
    return E_INVALIDARG;
  *stream = nullptr;
  SIZE_T size = 0;
  if (memory) {
    size = GlobalSize(memory);
  } else {
    memory = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (!memory)
      return E_OUTOFMEMORY;
  }
  *stream = new HGlobalStream(memory, delete_on_release != FALSE, size);
  return S_OK;
}

HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* memory) {
  if (!stream || !memory)
    return E_INVALIDARG;
  // Only streams made here answer; their objects are of this one class.
  auto* own = dynamic_cast<HGlobalStream*>(stream);
  if (!own)
    return E_INVALIDARG;
  *memory = own->memory();
  return S_OK;
}
