// Argument marshalling for hand-written stubs.
#include "platform/rpc/Marshal.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include "platform/kernel/Mapping.h"
#include "platform/win/Status.h"

namespace rpc {
namespace {

std::atomic<uint32_t> g_max_frame{16u << 20};
std::atomic<HandleImporter> g_importer{nullptr};

// A descriptor received over RPC, as a handle of this process.
class ReceivedObject : public win::KernelObject {
 public:
  ReceivedObject(int fd, win::ObjectType type) : fd_(fd), type_(type) {}
  ~ReceivedObject() override { close(fd_); }
  win::ObjectType Type() const override { return type_; }
  int NativeFd() const override { return fd_; }

 private:
  int fd_;
  win::ObjectType type_;
};

}  // namespace

bool ContextId::IsNull() const {
  for (uint8_t b : bytes) {
    if (b != 0)
      return false;
  }
  return true;
}

uint32_t MaxFrameSize() {
  return g_max_frame.load();
}

void SetMaxFrameSize(uint32_t size) {
  g_max_frame.store(size);
}

void SetHandleImporter(HandleImporter importer) {
  g_importer.store(importer);
}

HANDLE ImportFd(int fd, win::ObjectType type) {
  if (HandleImporter importer = g_importer.load())
    return importer(fd, type);
  // A section becomes a kernel section of this process (which refuses a memfd its sender
  // could still shrink); any other descriptor is a generic object whose NativeFd() gives it
  // back.
  if (type == win::ObjectType::kMapping)
    return win::OpenMappingFromFd(fd);
  return win::InsertHandle(std::make_shared<ReceivedObject>(fd, win::ObjectType::kOther));
}

// Writer

Writer::~Writer() {
  Clear();
}

Writer::Writer(Writer&& other) noexcept
    : bytes_(std::move(other.bytes_)), fds_(std::move(other.fds_)) {
  other.fds_.clear();
}

Writer& Writer::operator=(Writer&& other) noexcept {
  if (this != &other) {
    Clear();
    bytes_ = std::move(other.bytes_);
    fds_ = std::move(other.fds_);
    other.fds_.clear();
  }
  return *this;
}

void Writer::Clear() {
  for (int fd : fds_)
    close(fd);
  fds_.clear();
  bytes_.clear();
}

bool Writer::CopyFrom(const Writer& other) {
  Clear();
  bytes_ = other.bytes_;
  for (int fd : other.fds_) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      Clear();
      return false;
    }
    fds_.push_back(copy);
  }
  return true;
}

void Writer::Put(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
}

void Writer::PutLe(uint64_t value, int width) {
  uint8_t buf[8];
  for (int i = 0; i < width; ++i)
    buf[i] = static_cast<uint8_t>(value >> (8 * i));
  Put(buf, static_cast<size_t>(width));
}

void Writer::String(const char16_t* text) {
  if (!text) {
    U8(0);
    return;
  }
  String(std::u16string_view(text));
}

void Writer::String(std::u16string_view text) {
  U8(1);
  U32(static_cast<uint32_t>(text.size()));
  for (char16_t c : text)
    U16(c);
}

void Writer::Block(const void* data, size_t size) {
  U32(static_cast<uint32_t>(size));
  if (size)
    Put(data, size);
}

bool Writer::Handle(HANDLE handle) {
  std::shared_ptr<win::KernelObject> object = win::LookupHandle(handle);
  if (!object)
    return false;
  if (object->NativeFd() < 0) {
    win::SetInvalidHandleError();
    return false;
  }
  return Fd(object->NativeFd(), object->Type());
}

bool Writer::Fd(int fd, win::ObjectType type) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0)
    return win::FailWithErrno(errno);
  U32(static_cast<uint32_t>(fds_.size()));
  U32(static_cast<uint32_t>(type));
  fds_.push_back(copy);
  return true;
}

// Reader

Reader::Reader(const uint8_t* data, size_t size, std::vector<int>* fds)
    : data_(data), size_(size), fds_(fds) {}

bool Reader::Get(void* out, size_t size) {
  if (!ok_ || size > size_ - pos_)
    return Fail();
  if (size)
    std::memcpy(out, data_ + pos_, size);
  pos_ += size;
  return true;
}

bool Reader::GetLe(uint64_t* value, int width) {
  uint8_t buf[8];
  if (!Get(buf, static_cast<size_t>(width)))
    return false;
  uint64_t v = 0;
  for (int i = 0; i < width; ++i)
    v |= static_cast<uint64_t>(buf[i]) << (8 * i);
  *value = v;
  return true;
}

bool Reader::U8(uint8_t* value) {
  return Get(value, 1);
}

bool Reader::U16(uint16_t* value) {
  uint64_t v;
  if (!GetLe(&v, 2))
    return false;
  *value = static_cast<uint16_t>(v);
  return true;
}

bool Reader::U32(uint32_t* value) {
  uint64_t v;
  if (!GetLe(&v, 4))
    return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool Reader::U64(uint64_t* value) {
  return GetLe(value, 8);
}

bool Reader::I16(int16_t* value) {
  uint16_t v;
  if (!U16(&v))
    return false;
  *value = static_cast<int16_t>(v);
  return true;
}

bool Reader::I32(int32_t* value) {
  uint32_t v;
  if (!U32(&v))
    return false;
  *value = static_cast<int32_t>(v);
  return true;
}

bool Reader::I64(int64_t* value) {
  uint64_t v;
  if (!U64(&v))
    return false;
  *value = static_cast<int64_t>(v);
  return true;
}

bool Reader::Bool(bool* value) {
  uint8_t v;
  if (!U8(&v))
    return false;
  if (v > 1)
    return Fail();
  *value = v != 0;
  return true;
}

bool Reader::Pointer(bool* present) {
  return Bool(present);
}

bool Reader::String(std::u16string* text, bool* present) {
  if (!Pointer(present))
    return false;
  text->clear();
  if (!*present)
    return true;
  uint32_t count;
  if (!U32(&count) || count > remaining() / 2)
    return Fail();
  text->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t c;
    U16(&c);
    (*text)[i] = static_cast<char16_t>(c);
  }
  return ok_;
}

bool Reader::RefString(std::u16string* text) {
  bool present;
  if (!String(text, &present))
    return false;
  return present ? true : Fail();
}

bool Reader::BlockView(const uint8_t** data, uint32_t* size, uint32_t max) {
  uint32_t length;
  if (!U32(&length) || length > max || length > remaining())
    return Fail();
  *data = data_ + pos_;
  *size = length;
  pos_ += length;
  return true;
}

bool Reader::Block(std::vector<uint8_t>* data, uint32_t max) {
  const uint8_t* p;
  uint32_t length;
  if (!BlockView(&p, &length, max))
    return false;
  data->assign(p, p + length);
  return true;
}

bool Reader::OutMax(uint32_t* max) {
  if (!U32(max) || *max > MaxFrameSize())
    return Fail();
  return true;
}

bool Reader::Count(uint32_t* count, size_t min_element_size) {
  if (!U32(count))
    return false;
  if (min_element_size == 0)
    min_element_size = 1;
  if (*count > remaining() / min_element_size)
    return Fail();
  return true;
}

bool Reader::Context(ContextId* id) {
  return Get(id->bytes.data(), id->bytes.size());
}

bool Reader::Fd(int* fd, win::ObjectType* type) {
  uint32_t index, kind;
  if (!U32(&index) || !U32(&kind))
    return false;
  if (!fds_ || index >= fds_->size() || (*fds_)[index] < 0 ||
      kind > static_cast<uint32_t>(win::ObjectType::kOther))
    return Fail();
  *fd = (*fds_)[index];
  (*fds_)[index] = -1;  // taken: each descriptor is handed out once
  if (type)
    *type = static_cast<win::ObjectType>(kind);
  return true;
}

bool Reader::Handle(HANDLE* handle) {
  int fd;
  win::ObjectType type;
  if (!Fd(&fd, &type))
    return false;
  *handle = ImportFd(fd, type);
  return true;
}

DWORD Reader::Finish() const {
  return ok_ && AtEnd() ? RPC_S_OK : RPC_X_BAD_STUB_DATA;
}

}  // namespace rpc
