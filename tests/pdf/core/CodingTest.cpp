// Stream filters, the security handler's MD5 and RC4, and PDF functions.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pdf/core/filters/Filters.h"
#include "pdf/core/functions/Functions.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/security/Security.h"
#include "tests/pdf/core/ParsedObject.h"

namespace pdf {
namespace {

using pdftest::ParsedObject;

// Runs one decoder and returns its output as a string that can be compared with a literal. The
// string is built from pointer and size, so zero bytes in the output survive.
std::string Coded(void (*f)(const uint8_t*, size_t, SByteSink*), const std::string& in) {
  SByteSink out;
  f(reinterpret_cast<const uint8_t*>(in.data()), in.size(), &out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

TEST(Filters, SimpleDecoders) {
  // White space between digits is skipped, and a last digit without a partner is read as if a 0
  // followed: "4" gives 0x40, which is '@'.
  EXPECT_EQ(Coded(DecodeASCIIHex, "41 42\n4>"), "AB@");
  // A character that is no hex digit ends the data without an error. The two bytes decoded before
  // 'x' are kept and the 43 after it is not read.
  EXPECT_EQ(Coded(DecodeASCIIHex, "4142x43"), "AB");
  EXPECT_EQ(Coded(DecodeASCII85, "87cURD]i,\"Ebo80~>"), "Hello World!");
  // "z" stands for four zero bytes. A short last group of two digits gives one byte: '5' and 'u'
  // are 20 and 84, and padded with 84s the group's top byte is 65, 'A'.
  EXPECT_EQ(Coded(DecodeASCII85, "z5u~>"), std::string("\0\0\0\0A", 5));
  // "s8W-!" codes 0xFFFFFFFF, so the last digit '"' puts the first group one above the range, and
  // nothing is output.
  EXPECT_EQ(Coded(DecodeASCII85, "s8W-\"s8W-#~>"), "");  // group above 2^32 - 1 ends the data
  // Length 2 copies the next 3 bytes, 0xfe (254) repeats the next byte 257 - 254 = 3 times, and
  // 0x80 ends the data, so "q" is not read. The literal is split so that "\x02" does not swallow
  // "abc" as more hex digits, and the count 9 is needed because of the zero byte inside.
  EXPECT_EQ(Coded(DecodeRunLength, std::string("\x02"
                                               "abc"
                                               "\xfe"
                                               "x"
                                               "\x80"
                                               "\x00"
                                               "q",
                                               9)),
            "abcxxx");
  // Every coder's output grows as it needs; LZW on noise is larger than its input.
  std::string noise;
  for (int i = 0; i < 5000; ++i)
    noise += static_cast<char>((i * 7919) % 251);
  SByteSink lzw, back;
  ASSERT_TRUE(EncodeLZW(reinterpret_cast<const uint8_t*>(noise.data()), noise.size(), &lzw));
  ASSERT_TRUE(DecodeLZW(lzw.data(), lzw.size(), 1, &back));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), back.size()), noise);
}

TEST(Filters, Predictors) {
  // PNG Up rows of 12 bytes (Columns 4, Colors 3), each with its filter byte.
  SByteSink rows;
  std::vector<uint8_t> data;
  for (int r = 0; r < 3; ++r) {
    // The first row has filter 0 (None) and holds 0 to 11; the later ones have filter 2 (Up) and
    // hold only ones. Decoded, each byte is thus one more than the byte above it.
    data.push_back(r == 0 ? 0 : 2);
    for (int i = 0; i < 12; ++i)
      data.push_back(static_cast<uint8_t>(r == 0 ? i : 1));
  }
  rows.Put(data.data(), data.size());
  SPredictorParms p;
  p.predictor = 12;
  p.columns = 4;
  p.colors = 3;
  ApplyPredictor(p, &rows);
  // Three rows of 13 bytes went in; without their filter bytes 36 remain. Column 5 reads 5, 6, 7
  // down the rows, which the next two checks pick out at offsets 17 and 29.
  ASSERT_EQ(rows.size(), 36u);
  EXPECT_EQ(rows.data()[12 + 5], 6);
  EXPECT_EQ(rows.data()[24 + 5], 7);
  // TIFF predictor 2 with 16-bit components adds two bytes apart per component.
  SByteSink t;
  // Big-endian components 1, 2, 3, 4. Each is a difference from its left neighbour, so they decode
  // to 1, 3, 6, 10, and the low byte of the last one is at offset 7.
  const uint8_t sixteen[] = {0, 1, 0, 2, 0, 3, 0, 4};
  t.Put(sixteen, sizeof sixteen);
  SPredictorParms q;
  q.predictor = 2;
  q.bits_per_component = 16;
  q.columns = 4;
  ApplyPredictor(q, &t);
  EXPECT_EQ(t.data()[7], 10);
  // Parameters that describe no row are refused.
  q.bits_per_component = 3;
  EXPECT_THROW(ApplyPredictor(q, &t), TException);
}

// Rows declared a gigabyte wide over a few bytes of data: the predictor holds no more of a
// row than the data reach, where it set a gigabyte aside and cleared it before a clean error.
TEST(Filters, PredictorRowsWiderThanTheDataCostOnlyTheData) {
  rusage before{};
  // ru_maxrss is the peak of the whole process and never falls, so the difference shows only
  // growth beyond what earlier tests already reached.
  getrusage(RUSAGE_SELF, &before);
  for (const int colors : {1, 3}) {
    SByteSink rows;
    const uint8_t data[] = {2, 1, 2, 3, 4, 5, 6, 7};
    rows.Put(data, sizeof data);
    SPredictorParms p;
    p.predictor = 12;
    p.colors = colors;
    // Dividing by the colour count keeps the declared row at about a billion bytes in both passes:
    // 1 x 1000000000 and 3 x 333333333.
    p.columns = 1000000000 / colors;
    ApplyPredictor(p, &rows);
    // One partial row of seven bytes, filter byte dropped; Up over an empty previous row.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows.data()[6], 7);
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // Linux reports ru_maxrss in kilobytes, so the bound is 200 MB, well below the declared gigabyte
  // yet roomy enough for unrelated allocations.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024) << "KB more at the peak";
}

// Reads the object at the start of the text. Stream data are decoded during this call, so filter
// errors are thrown from here, and the tests give the result back with ReleaseObject.
SPDFObject* ParseText(TParser* p) {
  return p->NextObject(1, 0, -1);
}

// Keeps the text together with the parser that reads it. The parser is given a pointer into
// `text`, and members are initialised in declaration order, so `text` must stay declared before
// `parser`.
struct Doc {
  std::string text;
  TParser parser;
  explicit Doc(std::string t)
      : text(std::move(t)), parser(reinterpret_cast<const uint8_t*>(text.data()), text.size()) {}
};

TEST(Filters, ChainsAndErrors) {
  // ASCII85 over Flate ("hello" deflated).
  const std::string a85 = "GhQ\"`F<Q3T!Rfrn~>";
  SByteSink flate;
  EncodeFlate(reinterpret_cast<const uint8_t*>("hello"), 5, &flate);
  SByteSink text;
  // Encode the deflated bytes as ASCIIHex for the test data.
  EncodeASCIIHex(flate.data(), flate.size(), &text);
  // Decoding applies the filters from left to right, AHx and then Fl, so the data were coded in
  // the opposite order: deflated first, then written as hex. The short filter names are accepted
  // too.
  Doc d("<< /Filter [/AHx /Fl] /Length " + std::to_string(text.size()) + " >>\nstream\n" +
        std::string(reinterpret_cast<char*>(text.data()), text.size()) + "\nendstream");
  SPDFObject* s = ParseText(&d.parser);
  ASSERT_EQ(s->type, kObjStream);
  auto* st = static_cast<SStreamObj*>(s);
  // The parsed stream already holds the decoded bytes; no separate decode call is needed.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(st->data), st->data_length), "hello");
  ReleaseObject(s);
  struct Case {
    std::string dict;
    int code;
  } cases[] = {
      {"/Filter /FlateDecode /Length 4", 29},  // bad zlib header
      {"/Filter /JPXDecode /Length 4", 28},    // accepted, refused on decoding
      {"/Filter [/AHx /AHx /AHx /AHx /AHx /AHx /AHx /AHx /AHx /AHx] /Length 4", 28},
  };
  // Each dictionary is put before the same four bytes. The last case is refused for its chain of
  // ten filters, although "abcd" is valid hex, and shares code 28 with the filter that cannot be
  // decoded.
  for (const Case& c : cases) {
    Doc e("<< " + c.dict + " >>\nstream\nabcd\nendstream");
    try {
      ReleaseObject(ParseText(&e.parser));
      FAIL() << c.dict;
    } catch (const TException& ex) {
      EXPECT_EQ(ex.code(), c.code) << c.dict;
    }
  }
  // Streams without data under Flate or LZW decode to nothing, as they would without a filter:
  // an empty profile of an ICCBased space then leaves its alternate space in charge.
  for (const char* filter : {"/FlateDecode", "/LZWDecode", "[/Fl /LZW]"}) {
    Doc empty(std::string("<< /Filter ") + filter + " /Length 0 >>\nstream\n\nendstream");
    SPDFObject* none = ParseText(&empty.parser);
    ASSERT_EQ(none->type, kObjStream) << filter;
    EXPECT_EQ(static_cast<SStreamObj*>(none)->data_length, 0u) << filter;
    ReleaseObject(none);
  }
  // "RL" is not a filter name: the entry is dropped when the dictionary is read.
  Doc rl("<< /Filter /RL /Length 4 >>\nstream\nabcd\nendstream");
  SPDFObject* o = ParseText(&rl.parser);
  // With the entry gone the stream counts as unfiltered, so it parses without the error an unknown
  // filter might be expected to raise.
  EXPECT_EQ(static_cast<SDictObj*>(o)->FindEntry(kKwFilter), nullptr);
  ReleaseObject(o);
  // The decode limit.
  std::string zeros(1 << 16, '\0');
  SByteSink z;
  EncodeFlate(reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size(), &z);
  Doc big("<< /Filter /FlateDecode /Length " + std::to_string(z.size()) + " >>\nstream\n" +
          std::string(reinterpret_cast<char*>(z.data()), z.size()) + "\nendstream");
  // The limit must be set before parsing, because that is when decoding happens. It bounds the
  // output: 65536 zeros deflate to very little but expand far beyond 1000 bytes.
  big.parser.limits.decoded_bytes = 1000;
  try {
    ReleaseObject(ParseText(&big.parser));
    FAIL();
  } catch (const TException& ex) {
    EXPECT_EQ(ex.code(), 75);
  }
}

TEST(Filters, EncodeStreamSupportsOnlyCodingFilters) {
  TParser w;
  auto* s = new SStreamObj(reinterpret_cast<const uint8_t*>("abcabc"), 6, 1, 0, &w, true, true);
  s->filters->Append(kKwRunLengthDecode);
  size_t n;
  // Run-length data can be decoded but not written. By default EncodeStream throws for such a
  // filter; with kParseTolerateFilters set it returns null instead, so a caller that sets the flag
  // has to check the result.
  EXPECT_THROW(w.EncodeStream(s, &n), TException);
  w.flags |= kParseTolerateFilters;
  EXPECT_EQ(w.EncodeStream(s, &n), nullptr);
  s->filters->Clear();
  s->filters->Append(kKwFlateDecode);
  const uint8_t* coded = w.EncodeStream(s, &n);
  SByteSink back;
  // The coded bytes are used before the stream is released, and the test does not free them
  // itself.
  ASSERT_TRUE(DecodeFlate(coded, n, &back));
  EXPECT_EQ(back.size(), 6u);
  ReleaseObject(s);
}

// Noise with runs, so the coder makes blocks of both kinds.
std::string Sample(size_t n) {
  std::string s(n, '\0');
  // A fixed seed makes every run code the same bytes. The unsigned arithmetic wraps at 32 bits,
  // and the top byte is taken because the low bits of such a generator repeat after short periods.
  uint32_t state = 7;
  for (size_t i = 0; i < n; ++i) {
    state = state * 1103515245u + 12345u;
    // The text alternates in 512-byte stretches, one of 'x' followed by two of noise: bytes 0 to
    // 511 are a run, 512 to 1535 noise, and 1536 starts the next run.
    s[i] = (i / 512) % 3 == 0 ? 'x' : static_cast<char>(state >> 24);
  }
  return s;
}

TEST(Filters, FlateFedInPiecesCodesAsInOnePiece) {
  const std::string in = Sample(300000);
  const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
  SByteSink whole;
  ASSERT_TRUE(EncodeFlate(bytes, in.size(), &whole));
  // The output has to be the same byte for byte however the input is cut. The largest piece splits
  // the 300000 bytes into 262144 and 37856; the smallest makes 300000 separate calls.
  for (size_t piece : {size_t{1} << 18, size_t{65536}, size_t{7001}, size_t{1}}) {
    SCOPED_TRACE(piece);
    SByteSink out;
    SFlateEncoder encoder(&out, in.size());
    for (size_t at = 0; at < in.size(); at += piece)
      ASSERT_TRUE(encoder.Write(bytes + at, std::min(piece, in.size() - at), false));
    // Every earlier call passed false, so the stream is still open. A write without data but with
    // the last argument true is enough to finish it.
    ASSERT_TRUE(encoder.Write(nullptr, 0, true));
    ASSERT_EQ(out.size(), whole.size());
    EXPECT_EQ(std::memcmp(out.data(), whole.data(), out.size()), 0);
    EXPECT_FALSE(encoder.Write(bytes, 1, true));  // the stream has ended
  }
  // Empty input is a complete empty stream.
  SByteSink empty, fed;
  ASSERT_TRUE(EncodeFlate(nullptr, 0, &empty));
  SFlateEncoder encoder(&fed, 0);
  ASSERT_TRUE(encoder.Write(nullptr, 0, true));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fed.data()), fed.size()),
            std::string(reinterpret_cast<char*>(empty.data()), empty.size()));
}

// A stream whose rows come from a filler: coded as if the rows were its data, whichever filter
// list it has; a filler that fails raises 79.
TEST(Filters, RowFilledStreamsCodeTheirRows) {
  struct Rows {
    std::string bytes;
    size_t row_bytes;
    // The filler reads this value when it is called, so changing it between passes changes the
    // behaviour of the same `rows` object.
    int32_t fail_at;  // first row the filler refuses, or -1
  };
  // Copies `count` rows from `first` on into `out`, or returns false if the band would reach the
  // refused row. The lambda captures nothing and gets its data through `context`, which lets it be
  // stored as a plain function in row_filler.
  static const auto fill = [](const void* context, int32_t first, int32_t count, uint8_t* out) {
    const auto* rows = static_cast<const Rows*>(context);
    if (rows->fail_at >= 0 && first + count > rows->fail_at)
      return false;
    std::memcpy(out, rows->bytes.data() + rows->row_bytes * size_t(first),
                rows->row_bytes * size_t(count));
    return true;
  };
  // 700 rows of 1000 bytes: bands of 262 rows, the last one short.
  Rows rows{Sample(size_t{700} * 1000), 1000, -1};
  // -1 marks an unused place, so the second list is a stream without filters and the last one a
  // chain of two.
  const int filters[][2] = {
      {kKwFlateDecode, -1}, {-1, -1}, {kKwLZWDecode, -1}, {kKwFlateDecode, kKwASCIIHexDecode}};
  for (const auto& list : filters) {
    // With 600 the failure comes late: the bands starting at rows 0 and 262 are delivered, and the
    // third, rows 524 to 699, is refused. The error must therefore also surface after part of the
    // output has been coded.
    for (int32_t fail_at : {-1, 600}) {
      SCOPED_TRACE(std::to_string(list[0]) + " " + std::to_string(fail_at));
      rows.fail_at = fail_at;
      TParser w;
      auto* filled = new SStreamObj(nullptr, 0, 1, 0, &w, false, false);
      auto* held = new SStreamObj(reinterpret_cast<const uint8_t*>(rows.bytes.data()),
                                  rows.bytes.size(), 2, 0, &w, true, true);
      // The stream is created without data, so its length has to be set by hand to the total the
      // rows will give, 700 x 1000 bytes, to agree with row_bytes and row_count.
      filled->data_length = rows.bytes.size();
      filled->row_bytes = rows.row_bytes;
      filled->row_count = 700;
      // Only the address of `rows` is stored; it has to outlive the EncodeStream call.
      filled->row_context = &rows;
      filled->row_filler = fill;
      for (int id : list)
        if (id >= 0) {
          filled->filters->Append(id);
          held->filters->Append(id);
        }
      size_t n = 0;
      if (fail_at >= 0) {
        try {
          w.EncodeStream(filled, &n);
          ADD_FAILURE() << "no error";
        } catch (const TException& ex) {
          EXPECT_EQ(ex.code(), 79);
        }
      } else {
        const uint8_t* coded = w.EncodeStream(held, &n);
        // The first result is copied before the second call, so the comparison does not depend on
        // whether EncodeStream reuses its memory.
        const std::string expected(reinterpret_cast<const char*>(coded), n);
        coded = w.EncodeStream(filled, &n);
        // Comparing inside EXPECT_TRUE keeps hundreds of kilobytes of binary data out of the
        // failure message.
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(coded), n) == expected);
      }
      ReleaseObject(filled);
      ReleaseObject(held);
    }
  }
}

// Writes the high half of each byte first, in lower case, to match the expected strings: 0xb2
// becomes "b2".
std::string Hex(const uint8_t* d, size_t n) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

TEST(Security, Md5AgainstRfc1321) {
  // The lengths matter as well as the texts. At 62 bytes the padding and length no longer fit into
  // the first 64-byte block and need a second; at 80 bytes the message itself crosses a block
  // boundary.
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    uint8_t d[16];
    TMD5::Digest(c.first.data(), c.first.size(), d);
    EXPECT_EQ(Hex(d, 16), c.second) << c.first;
  }
}

TEST(Security, Rc4AgainstRfc6229) {
  const uint8_t key40[] = {1, 2, 3, 4, 5};
  uint8_t zeros[32] = {}, out[32];
  TRC4 rc4;
  rc4.Init(key40, 5);
  // RC4 combines its keystream with the input by exclusive or, so coding zeros shows the keystream
  // itself.
  rc4.Process(zeros, out, 32);
  EXPECT_EQ(Hex(out, 32), "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919");
  uint8_t key128[16];
  for (int i = 0; i < 16; ++i)
    key128[i] = static_cast<uint8_t>(i + 1);
  // Init starts the cipher afresh with the new key; without it the output would go on from where
  // the first key's 32 bytes ended.
  rc4.Init(key128, 16);
  rc4.Process(zeros, out, 16);
  EXPECT_EQ(Hex(out, 16), "9ac7cc9a609d1ef7b2932899cde41b97");
}

TEST(Security, RoundTripAndRefusals) {
  const uint8_t id[16] = {9, 8, 7};
  // The file identifier and the permissions -4 take part in deriving the key, so the record below
  // has to carry the same permissions and the decryptor has to get the same identifier.
  TStdEncryptor enc(-4, id, 16, "pw", 2);
  SEncryptRecord r;
  r.v = 1;
  r.r = 2;
  r.p = -4;
  std::memcpy(r.o, enc.O(), 32);
  std::memcpy(r.u, enc.U(), 32);
  const uint8_t plain[] = "secret";
  uint8_t cipher[6], back[6];
  // The object number and generation also enter the key, so decryption has to name the same pair,
  // 5 and 0. RC4 keeps the length: 6 bytes give 6, and the literal's terminating zero is left out.
  enc.EncryptBytes(5, 0, plain, 6, cipher);
  for (const char* pw : {"pw"}) {
    TStdDecryptor dec(r, id, 16, pw, std::strlen(pw));
    dec.DecryptString(5, 0, cipher, 6, back);
    EXPECT_EQ(std::memcmp(back, plain, 6), 0);
  }
  // Returns the error code of opening the record with a password, or 0 if it opens. The
  // constructor does the checking, and the record is taken by value so the caller's copy stays as
  // it was.
  auto code_of = [&](SEncryptRecord rec, const char* pw) {
    try {
      TStdDecryptor d(rec, id, 16, pw, std::strlen(pw));
      return 0;
    } catch (const TException& e) {
      return e.code();
    }
  };
  EXPECT_EQ(code_of(r, "wrong"), 144);
  SEncryptRecord v5 = r;
  // Each changed record starts from the working one and alters a single field, so the code can
  // only come from that field. The password is right in both cases.
  v5.v = 5;
  EXPECT_EQ(code_of(v5, "pw"), 92);
  SEncryptRecord longkey = r;
  longkey.length = 256;
  EXPECT_EQ(code_of(longkey, "pw"), 93);
  EXPECT_THROW(enc.EncryptBytes(-1, 0, plain, 6, cipher), TException);
}

TEST(Functions, Evaluate) {
  ParsedObject exp("<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>");
  SFuncObj* f = TreatFuncDict(exp.object);
  float in = 0.5f, out = 0;
  uint8_t b = 0;
  f->Eval(&in, &out);
  EXPECT_FLOAT_EQ(out, 0.5f);
  in = 2;
  f->Eval(&in, &out);
  // The input 2 lies outside the domain [0 1] and is clamped to 1 before evaluation.
  EXPECT_FLOAT_EQ(out, 1.0f);
  in = 0.5f;
  f->EvalBytes(&in, &b);
  // EvalBytes scales the result to 0..255 and drops the fraction: 0.5 x 255 = 127.5 gives 127.
  EXPECT_EQ(b, 127);
  ReleaseObject(f);

  std::string samples(256, '\0');
  for (int i = 0; i < 256; ++i)
    samples[static_cast<size_t>(i)] = static_cast<char>(255 - i);
  ParsedObject sampled(
      "<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [256] /BitsPerSample 8"
      " /Length 256 >>\nstream\n" +
      samples + "\nendstream");
  f = TreatFuncDict(sampled.object);
  f->EvalBytes(&in, &b);
  // Sample i holds 255 - i. The input 0.5 falls at position 127.5, between samples 127 and 128,
  // and the expected 128 is the value of sample 127.
  EXPECT_EQ(b, 255 - 127);
  ReleaseObject(f);

  ParsedObject stitch(
      "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
      "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [0] /C1 [1] >>"
      "<< /FunctionType 2 /Domain [0 1] /N 1 /C0 [10] /C1 [11] >>] >>");
  f = TreatFuncDict(stitch.object);
  in = 0.2f;
  f->Eval(&in, &out);
  // 0.2 lies below the bound 0.5, so the first function gets it, stretched from [0 0.5] to [0 1]:
  // 0.2 / 0.5 = 0.4.
  EXPECT_NEAR(out, 0.4f, 1e-5);
  in = 0.8f;
  f->Eval(&in, &out);
  // 0.8 goes to the second function as (0.8 - 0.5) / 0.5 = 0.6, and that function adds 10.
  EXPECT_NEAR(out, 10.6f, 1e-5);
  ReleaseObject(f);

  // A degenerate domain maps to its minimum.
  ParsedObject flat(
      "<< /FunctionType 0 /Domain [1 1] /Range [0 1] /Size [2] /BitsPerSample 8 "
      "/Length 2 >>\nstream\n\x10\x20\nendstream");
  f = TreatFuncDict(flat.object);
  in = 1;
  f->EvalBytes(&in, &b);
  // The domain has no width to divide by, so the input cannot be scaled to a position; the first
  // sample is the answer.
  EXPECT_EQ(b, 0x10);
  ReleaseObject(f);
}

TEST(Functions, BuildErrors) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {
      {"<< /Domain [0 1] >>", 65},
      {"<< /FunctionType 1 /Domain [0 1] >>", 66},
      {"<< /FunctionType 2 /N 1 >>", 89},                        // no Domain
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] >>", 89},  // no Size
      {"<< /FunctionType 3 /Domain [0 1] /Functions [] >>", 89},
      {"<< /FunctionType 4 /Domain [0 1] >>", 89},  // no Range
  };
  for (const Case& c : cases) {
    ParsedObject f(c.text);
    try {
      // Should a bad dictionary be accepted after all, the function is released before FAIL
      // reports it, so the failure does not leak as well.
      ReleaseObject(TreatFuncDict(f.object));
      FAIL() << c.text;
    } catch (const TException& e) {
      EXPECT_EQ(e.code(), c.code) << c.text;
    }
  }
  // Stitching functions nested beyond the limit.
  std::string deep = "<< /FunctionType 2 /Domain [0 1] /N 1 >>";
  for (int i = 0; i < 20; ++i)
    deep.insert(0, "<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [")
        .append("] >>");
  // Parsing stands outside the try block: the nested text itself has to be readable, and only
  // building the functions may throw.
  ParsedObject f(deep);
  try {
    ReleaseObject(TreatFuncDict(f.object));
    FAIL();
  } catch (const TException& e) {
    EXPECT_TRUE(e.code() == 89 || e.code() == 18);
  }
  // Without a registered calculator a type 4 function answers failure.
  ParsedObject ps(
      "<< /FunctionType 4 /Domain [0 1] /Range [0 1] /Length 5 >>\nstream\n{dup}\nendstream");
  SFuncObj* fn = TreatFuncDict(ps.object);
  float in = 0, out = 0;
  // Building the function succeeds; the failure appears only on evaluation, as a false return and
  // not as an exception, so callers have to check the result of Eval.
  EXPECT_FALSE(fn->Eval(&in, &out));
  ReleaseObject(fn);
}

}  // namespace
}  // namespace pdf
