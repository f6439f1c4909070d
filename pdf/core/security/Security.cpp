// MD5 (RFC 1321), RC4, and the standard security handler of ISO 32000-1 section 7.6.3
// (algorithms 1 to 7), reading revisions 2 to 4 and writing revision 2.
#include "pdf/core/security/Security.h"

#include <cstring>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/Memory.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {
namespace {

constexpr uint8_t kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                  0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                  0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

uint32_t Rotl(uint32_t x, int c) {
  return (x << c) | (x >> (32 - c));
}

void Pad(const char* password, size_t n, uint8_t out[32]) {
  if (n > 32)
    n = 32;
  if (n != 0)
    std::memcpy(out, password, n);
  std::memcpy(out + n, kPadding, 32 - n);
}

void Rc4(const uint8_t* key, size_t key_length, const uint8_t* in, uint8_t* out, size_t n) {
  TRC4 rc4;
  rc4.Init(key, key_length);
  rc4.Process(in, out, n);
}

// Twenty RC4 passes with the key XORed with 0..19 (or 19..0 when decrypting).
void Rc4Passes(const uint8_t* key, size_t key_length, uint8_t data[32], bool decrypt) {
  for (int pass = 0; pass < 20; ++pass) {
    const int x = decrypt ? 19 - pass : pass;
    uint8_t k[16];
    for (size_t i = 0; i < key_length; ++i)
      k[i] = static_cast<uint8_t>(key[i] ^ x);
    Rc4(k, key_length, data, data, 32);
  }
}

}  // namespace

// ---- MD5 ----

void TMD5::Init() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  bits_ = 0;
  fill_ = 0;
}

void TMD5::Block(const uint8_t b[64]) {
  static constexpr uint32_t kT[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  static constexpr int kS[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
  uint32_t m[16];
  for (size_t i = 0; i < 16; ++i)
    m[i] = uint32_t{b[4 * i]} | uint32_t{b[4 * i + 1]} << 8 | uint32_t{b[4 * i + 2]} << 16 |
           uint32_t{b[4 * i + 3]} << 24;
  uint32_t a = state_[0], bb = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (bb & c) | (~bb & d);
      g = i;
    } else if (i < 32) {
      f = (d & bb) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = bb ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (bb | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t t = d;
    d = c;
    c = bb;
    bb = bb + Rotl(a + f + kT[i] + m[g], kS[(i / 16) * 4 + i % 4]);
    a = t;
  }
  state_[0] += a;
  state_[1] += bb;
  state_[2] += c;
  state_[3] += d;
}

void TMD5::Update(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  bits_ += uint64_t{n} * 8;
  while (n != 0) {
    const size_t take = n < 64 - fill_ ? n : 64 - fill_;
    std::memcpy(buffer_ + fill_, p, take);
    fill_ += static_cast<uint32_t>(take);
    p += take;
    n -= take;
    if (fill_ == 64) {
      Block(buffer_);
      fill_ = 0;
    }
  }
}

void TMD5::Final(uint8_t digest[16]) {
  const uint64_t bits = bits_;
  const uint8_t pad = 0x80;
  Update(&pad, 1);
  const uint8_t zero = 0;
  while (fill_ != 56)
    Update(&zero, 1);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i)
    length[i] = static_cast<uint8_t>(bits >> (8 * i));
  Update(length, 8);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k)
      digest[4 * i + k] = static_cast<uint8_t>(state_[i] >> (8 * k));
  Init();
}

void TMD5::Digest(const void* data, size_t n, uint8_t digest[16]) {
  TMD5 md5;
  md5.Update(data, n);
  md5.Final(digest);
}

// ---- RC4 ----

void TRC4::Init(const uint8_t* key, size_t n) {
  for (int i = 0; i < 256; ++i)
    s_[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + s_[i] + key[i % n]);
    std::swap(s_[i], s_[j]);
  }
  i_ = j_ = 0;
}

void TRC4::Process(const uint8_t* in, uint8_t* out, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    i_ = static_cast<uint8_t>(i_ + 1);
    j_ = static_cast<uint8_t>(j_ + s_[i_]);
    std::swap(s_[i_], s_[j_]);
    out[k] = in[k] ^ s_[static_cast<uint8_t>(s_[i_] + s_[j_])];
  }
}

// ---- the Encrypt dictionary ----

namespace {

int FirstLetter(const SPDFObject* value, const char* context, int error) {
  uint32_t n = 0;
  const uint8_t* text = value != nullptr ? GetTextObjOrNull(value, &n) : nullptr;
  if (text == nullptr && value != nullptr && value->type == kObjKeyword)
    text = GetStringObj(value, &n, 0);
  if (text == nullptr || n == 0)
    RaisePDFError(error, context);
  return text[0];
}

int32_t FilterIndex(const SEncryptRecord& r, const SPDFObject* name) {
  uint32_t n = 0;
  const uint8_t* bytes = name != nullptr ? GetStringObj(name, &n, 0) : nullptr;
  // No name compares as the empty one.
  const char* text = bytes != nullptr ? reinterpret_cast<const char*>(bytes) : "";
  for (int i = 0; i < r.filter_count; ++i)
    if (std::strncmp(r.filters[i].name, text, n) == 0 &&
        (n == 0 || std::strlen(r.filters[i].name) >= n))
      return i;
  return -1;
}

void CopyKeyString(const SPDFObject* value, uint8_t out[32]) {
  uint32_t n = 0;
  const uint8_t* bytes = GetTextObjOrNull(value, &n);
  // Revisions up to 4 use 32 bytes; longer values are cut, shorter ones are refused.
  if (bytes == nullptr || n < 32)
    RaisePDFError(93, "TTrailer::ReadEncryptDict");
  std::memcpy(out, bytes, 32);
}

}  // namespace

void ReadEncryptDict(const SDictObj* dict, SEncryptRecord* r) {
  if (dict == nullptr)
    RaisePDFError(25, "TTrailer::ReadEncryptDict");
  const SPDFObject* stmf = nullptr;
  const SPDFObject* strf = nullptr;
  for (SDictEntry* e : dict->entries) {
    const SPDFObject* v = e->value;
    switch (e->keyword_id) {
      case 87:  // Filter
        if (GetKeywordId(v) != kKwStandard)
          RaisePDFError(92, "TTrailer::ReadEncryptDict");
        break;
      case 210:
        r->v = GetNumberObj(v);
        break;
      case 173:
        r->r = GetNumberObj(v);
        break;
      case 161:
        r->p = GetNumberObj(v);
        break;
      case 135:
        r->length = GetNumberObj(v);
        break;
      case 153:
        CopyKeyString(v, r->o);
        break;
      case 209:
        CopyKeyString(v, r->u);
        break;
      case 80:  // EncryptMetadata
        if (v == nullptr || v->type > kObjReal)
          RaisePDFErrorNum(25, 0);
        r->encrypt_metadata = GetNumberObj(v) != 0 ? 1 : 0;
        break;
      case 29: {  // CF
        if (v == nullptr || v->type != kObjDict)
          RaisePDFError(25, "TTrailer::FTreatCF");
        r->filter_count = 0;
        for (SDictEntry* f : static_cast<const SDictObj*>(v)->entries) {
          if (r->filter_count == 5)
            break;
          SCryptFilter& cf = r->filters[r->filter_count++];
          const size_t n =
              f->key_length < sizeof(cf.name) - 1 ? f->key_length : sizeof(cf.name) - 1;
          std::memcpy(cf.name, f->key, n);
          cf.name[n] = 0;
          if (f->value == nullptr || f->value->type != kObjDict)
            RaisePDFError(25, "TTrailer::FTreatCFvalue");
          for (SDictEntry* g : static_cast<const SDictObj*>(f->value)->entries) {
            if (g->keyword_id == 11) {  // AuthEvent
              const int c = FirstLetter(g->value, "TTrailer::FTreatAuthOpen", 136);
              if (c != 'D' && c != 'E')
                RaisePDFError(136, "TTrailer::FTreatAuthOpen");
              cf.auth_event = c == 'E';
            } else if (g->keyword_id == 30) {  // CFM
              const int c = FirstLetter(g->value, "TTrailer::FTreatCFM", 135);
              if (c == 'A')
                cf.method = 2;
              else if (c == 'N')
                cf.method = 0;
              else if (c == 'V')
                cf.method = 1;
              else
                RaisePDFError(135, "TTrailer::FTreatCFM");
            } else if (g->keyword_id == 135) {
              cf.length = GetNumberObj(g->value);
            }
          }
        }
        break;
      }
      case 194:
        stmf = v;
        break;
      case 195:
        strf = v;
        break;
      default:
        break;
    }
  }
  r->stmf_index = FilterIndex(*r, stmf);
  r->strf_index = FilterIndex(*r, strf);
}

// ---- decryptor ----

void* TStdDecryptor::operator new(size_t size) {
  return PDFAlloc(size);
}
void TStdDecryptor::operator delete(void* block) {
  PDFFree(block);
}

void TStdDecryptor::ComputeKey(const uint8_t padded[32], uint8_t* key) const {
  TMD5 md5;
  md5.Update(padded, 32);
  md5.Update(record_.o, 32);
  const uint8_t p[4] = {static_cast<uint8_t>(record_.p), static_cast<uint8_t>(record_.p >> 8),
                        static_cast<uint8_t>(record_.p >> 16),
                        static_cast<uint8_t>(record_.p >> 24)};
  md5.Update(p, 4);
  md5.Update(id_, 16);
  if (record_.r >= 3 && record_.encrypt_metadata == 0) {
    const uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    md5.Update(ff, 4);
  }
  uint8_t digest[16];
  md5.Final(digest);
  if (record_.r >= 3)
    for (int i = 0; i < 50; ++i)
      TMD5::Digest(digest, static_cast<size_t>(n_), digest);
  std::memcpy(key, digest, static_cast<size_t>(n_));
}

bool TStdDecryptor::CheckUser(const uint8_t* key) const {
  if (record_.r < 3) {
    uint8_t u[32];
    Rc4(key, 5, kPadding, u, 32);
    return std::memcmp(u, record_.u, 32) == 0;
  }
  uint8_t u[32];
  std::memcpy(u, record_.u, 32);
  Rc4Passes(key, static_cast<size_t>(n_), u, true);
  TMD5 md5;
  md5.Update(kPadding, 32);
  md5.Update(id_, 16);
  uint8_t digest[16];
  md5.Final(digest);
  return std::memcmp(u, digest, 16) == 0;
}

TStdDecryptor::TStdDecryptor(const SEncryptRecord& record,
                             const uint8_t* id,
                             size_t id_length,
                             const char* password,
                             size_t password_length)
    : record_(record) {
  if (record.v != 1 && record.v != 2 && record.v != 4)
    RaisePDFError(92, "TStdDecryptor::TStdDecryptor");
  // The key buffer holds 16 bytes: lengths outside 40..128 bits or not whole bytes are
  // refused rather than overrunning it.
  if (record.length < 40 || record.length > 128 || record.length % 8 != 0)
    RaisePDFError(93, "TStdDecryptor::TStdDecryptor");
  n_ = record.length / 8;
  if (id != nullptr && id_length != 0)
    std::memcpy(id_, id, id_length < 16 ? id_length : 16);
  uint8_t padded[32];
  Pad(password, password_length, padded);
  ComputeKey(padded, key_);
  if (CheckUser(key_))
    return;
  // Owner password: RC4 of O with the key from the padded password gives the user password.
  uint8_t digest[16];
  TMD5::Digest(padded, 32, digest);
  if (record_.r >= 3)
    for (int i = 0; i < 50; ++i)
      TMD5::Digest(digest, static_cast<size_t>(n_), digest);
  uint8_t user[32];
  std::memcpy(user, record_.o, 32);
  if (record_.r >= 3)
    Rc4Passes(digest, static_cast<size_t>(n_), user, true);
  else
    Rc4(digest, 5, user, user, 32);
  ComputeKey(user, key_);
  if (!CheckUser(key_))
    RaisePDFError(144, "TStdDecryptor::TStdDecryptor");
  owner_ = true;
}

void TStdDecryptor::Decrypt(int kind,
                            int32_t number,
                            int32_t generation,
                            const uint8_t* in,
                            size_t n,
                            uint8_t* out) {
  if (record_.v == 4) {
    const int32_t index = kind == 0 ? record_.strf_index : record_.stmf_index;
    if (index < 0 || index >= record_.filter_count || record_.filters[index].method == 0) {
      if (out != in && n != 0)
        std::memmove(out, in, n);
      return;
    }
    if (record_.filters[index].method == 2)
      RaisePDFError(137, "TStdDecryptor::FDecryptBufAES");
  }
  // Algorithm 1: the object key.
  uint8_t material[21];
  std::memcpy(material, key_, static_cast<size_t>(n_));
  material[n_] = static_cast<uint8_t>(number);
  material[n_ + 1] = static_cast<uint8_t>(number >> 8);
  material[n_ + 2] = static_cast<uint8_t>(number >> 16);
  material[n_ + 3] = static_cast<uint8_t>(generation);
  material[n_ + 4] = static_cast<uint8_t>(generation >> 8);
  uint8_t digest[16];
  TMD5::Digest(material, static_cast<size_t>(n_) + 5, digest);
  const size_t key_length = n_ + 5 > 16 ? 16 : static_cast<size_t>(n_) + 5;
  Rc4(digest, key_length, in, out, n);
}

void TStdDecryptor::DecryptString(int32_t number,
                                  int32_t generation,
                                  const uint8_t* in,
                                  size_t n,
                                  uint8_t* out) {
  Decrypt(0, number, generation, in, n, out);
}

void TStdDecryptor::DecryptStream(int32_t number,
                                  int32_t generation,
                                  const uint8_t* in,
                                  size_t n,
                                  uint8_t* out) {
  Decrypt(1, number, generation, in, n, out);
}

TStdDecryptor* CreateStdDecryptor(const SEncryptRecord& record,
                                  const uint8_t* id,
                                  size_t id_length,
                                  const char* password,
                                  size_t password_length,
                                  bool for_update,
                                  bool no_print) {
  if (for_update && record.p != (no_print ? -8 : -4))
    RaisePDFError(149, "TTrailer::CreateStdDecryptor");
  return new TStdDecryptor(record, id, id_length, password, password_length);
}

// ---- encryptor ----

void* TStdEncryptor::operator new(size_t size) {
  return PDFAlloc(size);
}
void TStdEncryptor::operator delete(void* block) {
  PDFFree(block);
}

TStdEncryptor::TStdEncryptor(int32_t p,
                             const uint8_t* id,
                             size_t id_length,
                             const char* password,
                             size_t password_length)
    : p_(p) {
  if (id != nullptr && id_length != 0)
    std::memcpy(id_, id, id_length < 16 ? id_length : 16);
  uint8_t padded[32];
  Pad(password, password_length, padded);
  // Algorithm 3: O.
  uint8_t digest[16];
  TMD5::Digest(padded, 32, digest);
  Rc4(digest, 5, padded, o_, 32);
  // Algorithm 2: the key.
  TMD5 md5;
  md5.Update(padded, 32);
  md5.Update(o_, 32);
  const uint8_t pb[4] = {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                         static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 24)};
  md5.Update(pb, 4);
  md5.Update(id_, 16);
  md5.Final(digest);
  std::memcpy(key_, digest, 5);
  // Algorithm 4: U.
  Rc4(key_, 5, kPadding, u_, 32);
}

void TStdEncryptor::EncryptBytes(int32_t number,
                                 int32_t generation,
                                 const uint8_t* in,
                                 size_t n,
                                 uint8_t* out) {
  if (number == -1 || generation == -1)
    RaisePDFError(13, "TStdEncryptor::EncryptBuf");
  uint8_t material[10];
  std::memcpy(material, key_, 5);
  material[5] = static_cast<uint8_t>(number);
  material[6] = static_cast<uint8_t>(number >> 8);
  material[7] = static_cast<uint8_t>(number >> 16);
  material[8] = static_cast<uint8_t>(generation);
  material[9] = static_cast<uint8_t>(generation >> 8);
  uint8_t digest[16];
  TMD5::Digest(material, 10, digest);
  Rc4(digest, 10, in, out, n);
}

}  // namespace pdf
