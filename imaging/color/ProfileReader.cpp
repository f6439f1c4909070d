// The ICC profile reader.
#include "imaging/color/ProfileReader.h"

#include "imaging/base/VMemStream.h"

namespace glib::Libcms {
namespace {

constexpr uint32_t kAcsp = 0x61637370;  // 'acsp'
constexpr uint32_t kDesc = 0x64657363;  // 'desc'
constexpr uint32_t kHeaderBytes = 128;

bool Read32(VStream* s, uint32_t* value) {
  uint8_t b[4];
  if (s->Read(b, 1, 4) != 4) {
    return false;
  }
  *value = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  return true;
}

bool Read16(VStream* s, uint16_t* value) {
  uint8_t b[2];
  if (s->Read(b, 1, 2) != 2) {
    return false;
  }
  *value = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return true;
}

}  // namespace

ProfileReader::ProfileReader(VStream* stream)
    : tags(new gen::array<Tag>(64, 32)), stream_(stream) {}

ProfileReader::~ProfileReader() {
  Close();
}

void ProfileReader::Close() {
  if (tags != nullptr) {
    delete tags;
    tags = nullptr;
  }
  delete owned_;
  owned_ = nullptr;
  stream_ = nullptr;
  loaded = false;
}

bool ProfileReader::Open(const uint8_t* bytes, uint32_t size) {
  if (bytes == nullptr || size == 0) {
    return false;
  }
  delete owned_;
  // The stream only reads; it never writes into the caller's bytes.
  owned_ = new VMemStream(const_cast<uint8_t*>(bytes), size);
  stream_ = owned_;
  if (tags == nullptr) {
    tags = new gen::array<Tag>(64, 32);
  }
  return Read();
}

bool ProfileReader::Read() {
  loaded = false;
  tags->SetCount(0);
  VStream* s = stream_;
  s->set_big_endian(true);
  start_ = s->Tell();
  const uint64_t total = s->GetSize();
  length_ = total > start_ ? total - start_ : 0;
  uint32_t words[12];
  bool ok = Read32(s, &profile_size) && Read32(s, &cmm_type) && Read32(s, &version) &&
            Read32(s, &device_class) && Read32(s, &color_space) && Read32(s, &connection_space);
  for (int i = 0; ok && i < 6; ++i) {
    ok = Read16(s, &date[i]);
  }
  ok = ok && Read32(s, &magic);
  if (!ok || magic != kAcsp) {
    return false;
  }
  for (int i = 0; ok && i < 12; ++i) {
    ok = Read32(s, &words[i]);
  }
  if (!ok) {
    return false;
  }
  platform = words[0];
  flags = words[1];
  manufacturer = words[2];
  model = words[3];
  attributes = (uint64_t{words[4]} << 32) | words[5];
  intent = words[6];
  illuminant[0] = words[7];
  illuminant[1] = words[8];
  illuminant[2] = words[9];
  creator = words[10];
  profile_id[0] = static_cast<uint8_t>(words[11] >> 24);
  profile_id[1] = static_cast<uint8_t>(words[11] >> 16);
  profile_id[2] = static_cast<uint8_t>(words[11] >> 8);
  profile_id[3] = static_cast<uint8_t>(words[11]);
  if (s->Read(profile_id + 4, 1, 12) != 12 || s->Read(reserved, 1, 28) != 28) {
    return false;
  }
  uint32_t count = 0;
  if (!Read32(s, &count)) {
    return false;
  }
  // Every entry takes 12 bytes: a count the profile cannot hold is refused at once.
  if (uint64_t{count} * 12 > length_ - (kHeaderBytes + 4)) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    Tag tag;
    if (!Read32(s, &tag.signature) || !Read32(s, &tag.offset) || !Read32(s, &tag.size)) {
      return false;
    }
    tags->Push(tag);
  }
  loaded = true;
  return true;
}

bool ProfileReader::GetTag(uint32_t signature, gen::basic_string<char>* text) {
  if (!loaded || tags == nullptr || text == nullptr) {
    return false;
  }
  const Tag* found = nullptr;
  for (const Tag& tag : *tags) {
    if (tag.signature == signature) {
      found = &tag;
      break;
    }
  }
  if (found == nullptr) {
    return false;
  }
  // The tag must lie inside the profile and hold at least its type, reserved word and count.
  const uint64_t end = uint64_t{found->offset} + found->size;
  if (end > length_ || found->size < 12) {
    return false;
  }
  VStream* s = stream_;
  uint32_t type = 0;
  uint32_t skipped = 0;
  uint32_t count = 0;
  if (!s->SetPos(start_ + found->offset) || !Read32(s, &type) || !Read32(s, &skipped)) {
    return false;
  }
  if (type != kDesc || !Read32(s, &count)) {
    return false;
  }
  const uint64_t room = found->size - 12;
  const uint32_t n = count < room ? count : static_cast<uint32_t>(room);
  text->Assign("", 0);
  for (uint32_t i = 0; i < n; ++i) {
    const int c = s->GetByte();
    if (c < 0) {
      break;
    }
    text->AppendChar(static_cast<char>(c));
  }
  return !text->IsEmpty();
}

}  // namespace glib::Libcms
