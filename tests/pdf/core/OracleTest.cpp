// Our decoders, encoders and security handler judged by independent tools: zlib-flate and
// qpdf, Python's zlib and base64, and tiffcp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/core/filters/Filters.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/security/Security.h"
#include "tests/support/Testing.h"

namespace pdf {
namespace {

using tsl::testing::OraclePython;
using tsl::testing::OracleTool;
using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;
using tsl::testing::TempDir;

// Deterministic bytes from a 32-bit generator that wraps on overflow, so each run tests the same
// data. Indexes 0, 7, 14 and so on take eight bits of the state, and the others cycle through a to
// e by index (1 gives 'b', 6 gives 'b' again). A coder thus meets both repeats and arbitrary byte
// values. A shorter call yields a prefix of a longer one.
std::string Noise(size_t n) {
  std::string s;
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    s += static_cast<char>(i % 7 == 0 ? (x >> 16) : 'a' + i % 5);
  }
  return s;
}

// Decodes a stream given as dictionary text and raw bytes through our chain.
std::string DecodeVia(const std::string& dict, const std::string& raw) {
  // The length is taken from the raw bytes themselves, so the data may hold line ends or zeros.
  // The dictionary text must not bring its own /Length.
  const std::string text = "<< " + dict + " /Length " + std::to_string(raw.size()) +
                           " >>\nstream\n" + raw + "\nendstream";
  TParser p(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  SPDFObject* o = p.NextObject(1, 0, -1);
  auto* s = static_cast<SStreamObj*>(o);
  // The decoded bytes belong to the stream object, so they are copied out before the object is
  // released. The cast above is unchecked and relies on the text built here being a stream.
  std::string out(reinterpret_cast<char*>(s->data), s->data_length);
  ReleaseObject(o);
  return out;
}

TEST(Oracle, DecodersAgainstIndependentEncoders) {
  const std::string plain = Noise(200000);
  ProgramResult z = RunProgram({OracleTool("zlib-flate"), "-compress"}, plain);
  ASSERT_EQ(z.exit_code, 0);
  EXPECT_EQ(DecodeVia("/Filter /FlateDecode", z.out), plain);
  const std::string script =
      "import sys,zlib,base64,binascii\n"
      "d=sys.stdin.buffer.read()\n"
      "w=sys.stdout.buffer\n"
      "w.write(base64.a85encode(d,adobe=True)[2:])\n";
  // 10001 is 4 * 2500 + 1, so the last Ascii85 group holds a single byte and the decoder must
  // handle a partial group. The script cuts off the leading "<~" that Python adds and keeps the
  // closing "~>", which is the end mark in PDF.
  ProgramResult a85 = RunProgram({OraclePython(), "-c", script}, plain.substr(0, 10001));
  ASSERT_EQ(a85.exit_code, 0) << a85.err;
  EXPECT_EQ(DecodeVia("/Filter /ASCII85Decode", a85.out), plain.substr(0, 10001));
  // hexlify writes two digits a byte and no closing ">", so here the decoder has to stop at the
  // end of the data: 1998 digits for 999 bytes.
  ProgramResult hex = RunProgram(
      {OraclePython(), "-c",
       "import sys,binascii;sys.stdout.buffer.write(binascii.hexlify(sys.stdin.buffer.read()))"},
      plain.substr(0, 999));
  EXPECT_EQ(DecodeVia("/Filter /ASCIIHexDecode", hex.out), plain.substr(0, 999));
  // PNG predictors (every filter type by turns) and TIFF predictor 2, filtered by Python from
  // the PNG and TIFF definitions, then deflated by Python's zlib.
  const std::string png =
      "import sys,zlib\n"
      "cols,bpp=40,3\n"
      "row=cols*bpp\n"
      "d=bytes((i*i+i//7)%256 for i in range(row*30))\n"
      "prev=bytes(row);out=b''\n"
      "def paeth(a,b,c):\n"
      "  p=a+b-c;pa,pb,pc=abs(p-a),abs(p-b),abs(p-c)\n"
      "  return a if pa<=pb and pa<=pc else (b if pb<=pc else c)\n"
      "for r in range(30):\n"
      "  cur=d[r*row:(r+1)*row];t=r%5;f=bytearray([t])\n"
      "  for i in range(row):\n"
      "    a=cur[i-bpp] if i>=bpp else 0;b=prev[i];c=prev[i-bpp] if i>=bpp else 0\n"
      "    pr=[0,a,b,(a+b)//2,paeth(a,b,c)][t]\n"
      "    f.append((cur[i]-pr)%256)\n"
      "  out+=bytes(f);prev=cur\n"
      "t2=bytearray(d)\n"
      "for r in range(30):\n"
      "  for i in range(row-1,bpp-1,-1):\n"
      "    t2[r*row+i]=(d[r*row+i]-d[r*row+i-bpp])%256\n"
      "sys.stdout.buffer.write(zlib.compress(out)+b'|||'+zlib.compress(bytes(t2))+b'|||'+d)\n";
  // The image is 30 rows of 40 pixels with 3 bytes each, so a row is 120 bytes. Row r uses filter
  // r % 5, which gives each of the five PNG types six rows. Row 0 is filtered against a row of
  // zeros.
  ProgramResult pr = RunProgram({OraclePython(), "-c", png});
  ASSERT_EQ(pr.exit_code, 0) << pr.err;
  // The output is the PNG-filtered stream, the TIFF-filtered stream and the raw samples, parted by
  // "|||". Only the first two separators are looked up, so bars inside the raw samples at the end
  // do no harm. Neither compressed stream may contain the separator, or the split would fall in
  // the wrong place.
  const size_t s1 = pr.out.find("|||");
  const size_t s2 = pr.out.find("|||", s1 + 3);
  const std::string expected = pr.out.substr(s2 + 3);
  // Predictor 15 leaves the choice of filter to the tag byte before each row, so the decoder reads
  // 121 bytes for every 120 it returns. Colors and Columns must match the script, because they set
  // both the row length and the distance to the pixel on the left.
  EXPECT_EQ(DecodeVia("/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 /Columns 40 >>",
                      pr.out.substr(0, s1)),
            expected);
  // Predictor 2 has no tag bytes. Each sample is stored as its difference, modulo 256, from the
  // same component one pixel to the left, and the first three bytes of a row stay as they are.
  EXPECT_EQ(DecodeVia("/Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 3 /Columns 40 >>",
                      pr.out.substr(s1 + 3, s2 - s1 - 3)),
            expected);
}

// One strip of a TIFF file made by tiffcp, read with Python's Pillow tag access.
std::string Strip(const std::string& path) {
  // Tags 273 and 279 hold the strip offsets and strip byte counts. The script cuts those ranges
  // out of the file and joins them, which gives one decodable stream only when the image was
  // written as a single strip.
  ProgramResult r = RunProgram({OraclePython(), "-c",
                                "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
                                "o=im.tag_v2[273];c=im.tag_v2[279]\n"
                                "d=open(sys.argv[1],'rb').read()\n"
                                "sys.stdout.buffer.write(b''.join(d[a:a+n] for a,n in zip(o,c)))\n",
                                path});
  // A function that returns a value cannot use ASSERT, so a failed run is recorded here and
  // whatever was printed goes back to the caller.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(Oracle, LzwAndCcittFromTiffcp) {
  TempDir dir;
  // A bilevel and a grey image as PGM/PBM, converted to TIFF by Pillow, recoded by tiffcp.
  ProgramResult made = RunProgram(
      {OraclePython(), "-c",
       "import sys\nfrom PIL import Image\n"
       "g=Image.new('L',(173,61))\n"
       "g.putdata([(x*x+y*3)%256 for y in range(61) for x in range(173)])\n"
       "g.save(sys.argv[1]+'/g.tif')\n"
       "b=Image.new('1',(173,61))\n"
       "b.putdata([255 if ((x//7+y//5)%3) else 0 for y in range(61) for x in range(173)])\n"
       "b.save(sys.argv[1]+'/b.tif')\n",
       dir.path()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // 100000 rows per strip is far above the 61 rows of the images, so each file gets one strip.
  // With several, the coder would start afresh in each and the joined bytes would not be one
  // stream. The ASSERT inside leaves only the lambda, and the test itself goes on after a failure.
  auto tiffcp = [&](const std::string& in, const std::string& c, const std::string& out) {
    ProgramResult r =
        RunProgram({OracleTool("tiffcp"), "-r", "100000", "-c", c, dir.File(in), dir.File(out)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  };
  tiffcp("g.tif", "lzw", "gl.tif");
  tiffcp("g.tif", "none", "gn.tif");
  // No DecodeParms are needed: TIFF's LZW widens its codes one code early, and that is the PDF
  // filter's default too. The uncompressed copy gives the expected samples.
  EXPECT_EQ(DecodeVia("/Filter /LZWDecode", Strip(dir.File("gl.tif"))), Strip(dir.File("gn.tif")));
  tiffcp("b.tif", "none", "bn.tif");
  // The reference rows are packed bits: 173 columns take 22 bytes, so 61 rows make 1342 bytes.
  const std::string rows = Strip(dir.File("bn.tif"));
  // Pairs a tiffcp codec with the decode parameters that describe its output. K is 0 for
  // one-dimensional coding, positive for mixed coding and negative for Group 4, so changing one
  // field means changing the other. black_is_1 must agree with the /BlackIs1 entry in parms, since
  // it decides whether the reference gets inverted.
  struct Fax {
    const char* codec;
    const char* parms;
    bool black_is_1;
  } faxes[] = {{"g3", "/K 0 /EndOfLine true /BlackIs1 true", true},
               {"g3:2d", "/K 1 /BlackIs1 true", true},
               {"g4", "/K -1 /BlackIs1 true", true},
               {"g4", "/K -1", false}};
  for (const Fax& f : faxes) {
    // The trace shows the parameters because "g4" occurs twice and the codec name alone would not
    // tell the two cases apart.
    SCOPED_TRACE(f.parms);
    tiffcp("b.tif", f.codec, "bf.tif");
    // Columns has to be given, as the PDF default is 1728 and the run lengths would not add up to
    // rows of 173.
    const std::string got =
        DecodeVia(std::string("/Filter /CCITTFaxDecode /Height 61 /DecodeParms << /Columns 173 ") +
                      f.parms + " >>",
                  Strip(dir.File("bf.tif")));
    // The fax rows carry the TIFF rows' bits (1 for black) under BlackIs1, their inverse
    // without it; the pad bits after column 173 are free.
    ASSERT_EQ(got.size(), rows.size()) << f.codec;
    // Copies are needed because both sides are masked below. Their sizes were just found equal, so
    // an index valid for one is valid for the other.
    std::string a = got, b = rows;
    if (!f.black_is_1)
      for (char& c : b)
        c = static_cast<char>(~c);
    // 173 is 21 * 8 + 5, so byte 21 of each 22-byte row has five image bits and three of padding,
    // and 0xF8 keeps the upper five. This comes after the inversion, which also flips the padding;
    // clearing it earlier would turn it into ones on one side.
    for (size_t r = 21; r < a.size(); r += 22) {
      a[r] = static_cast<char>(a[r] & 0xF8);
      b[r] = static_cast<char>(b[r] & 0xF8);
    }
    EXPECT_EQ(a, b) << f.codec;
  }
}

// A minimal PDF around the given objects (bodies without "obj" lines), with an xref table.
std::string MinimalPdf(const std::vector<std::string>& bodies) {
  // Body i becomes object i + 1, and the bodies must refer to each other by those numbers. The
  // first body has to be the catalog, because the trailer names object 1 as the root.
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    // The offset is taken before the object is appended, so it points at the first digit of its "N
    // 0 obj" line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The table has one entry more than there are bodies: object 0 is the head of the free list,
  // with generation 65535.
  pdf += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    // Each entry must be exactly 20 bytes, since readers find entries by multiplication: ten
    // digits, a space, five digits, a space, the letter, then a space and a line feed.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) +
         " /Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]"
         " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string Written(SStreamObj* s, TParser* w) {
  // With false the result is a bare body that MinimalPdf can wrap in its own obj lines.
  // QdfRoundTrip passes true and can read the result back as a whole indirect object.
  s->Write(false, w);
  return std::string(reinterpret_cast<const char*>(w->OutputData()), w->OutputSize());
}

TEST(Oracle, EncodersCheckedByQpdf) {
  TempDir dir;
  const std::string plain = Noise(30000);
  for (int id : {kKwFlateDecode, kKwLZWDecode, kKwASCIIHexDecode}) {
    TParser w;
    auto* s = new SStreamObj(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), -1, -1,
                             &w, true, true);
    // The filter goes into the object's own filter list and also into its dictionary. The
    // dictionary entry is what tells qpdf how to decode the written stream.
    s->filters->Append(id);
    s->AddKeywordEntry(kKwFilter, id);
    s->AddIntEntry(135, 0);
    std::string stream = Written(s, &w);
    ReleaseObject(s);
    stream.resize(stream.size() - 2);  // the object's own line end
    // The stream is the fourth body and so becomes object 4, the number asked for below. The page
    // refers to it under /Data, which ties it into the document.
    const std::string pdf = MinimalPdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Data 4 0 R >>", stream});
    tsl::testing::WriteFile(dir.File("e.pdf"), pdf);
    // qpdf exits with 0 only when it has neither errors nor warnings, so a bad length or offset
    // that it could repair still fails the test.
    ProgramResult check = RunProgram({OracleTool("qpdf"), "--check", dir.File("e.pdf")});
    EXPECT_EQ(check.exit_code, 0) << id << check.out << check.err;
    // qpdf undoes the filter itself here. Comparing the full output with the input also covers a
    // failed run, which is why the exit code is not looked at.
    ProgramResult data = RunProgram(
        {OracleTool("qpdf"), "--show-object=4", "--filtered-stream-data", dir.File("e.pdf")});
    EXPECT_EQ(data.out, plain) << id;
  }
}

// Keeps a file's bytes together with a parser that points into them. bytes must stay declared
// before parser, as members are initialised in that order. A copied or moved object would leave
// its parser on the other object's buffer, so use it in place.
struct Loaded {
  std::string bytes;
  TParser parser;
  explicit Loaded(const std::string& path)
      : bytes(tsl::testing::ReadFile(path)),
        parser(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {
    parser.flags |= kParseNoLoad;
  }
  // Object offsets from qpdf --show-xref.
  std::map<int, uint64_t> Offsets(const std::string& path, const std::string& password) {
    // The exit code is not checked: a failed run simply gives a map without entries, which the
    // caller has to notice.
    ProgramResult r =
        RunProgram({OracleTool("qpdf"), "--password=" + password, "--show-xref", path});
    std::map<int, uint64_t> out;
    size_t at = 0;
    while (at < r.out.size()) {
      const size_t end = r.out.find('\n', at);
      const std::string line = r.out.substr(at, end - at);
      int n = 0, g = 0;
      unsigned long long off = 0;
      // Only entries with an offset of their own match all three fields. Lines for objects inside
      // object streams, and other text, are passed over. The generation is read to get past it and
      // then dropped, so the map is keyed by object number alone.
      if (std::sscanf(line.c_str(), "%d/%d: uncompressed; offset = %llu", &n, &g, &off) == 3)
        out[n] = off;
      // A last line without a line feed is still handled: substr cuts the huge length down to the
      // rest, and the position moves to the end to stop the loop.
      at = end == std::string::npos ? r.out.size() : end + 1;
    }
    return out;
  }
};

TEST(Oracle, SecurityAgainstQpdf) {
  TempDir dir;
  const std::string content = "BT /F1 12 Tf (Hello \\(world\\)) Tj ET";
  // The page has a string and the document a content stream, so both kinds of encrypted data are
  // tested. The length is computed from the content to keep the file valid.
  const std::string plain = MinimalPdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R /Title (a title) >>",
       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
  tsl::testing::WriteFile(dir.File("p.pdf"), plain);
  // The cases are 40-bit RC4, 128-bit RC4 with and without a user password, and 128-bit AES. All
  // of them share the owner password "own", which the loops below rely on.
  struct Variant {
    std::vector<std::string> args;
    const char* user;
    // The exception code that a correct password must lead to; 0 means that reading has to
    // succeed.
    int code;
  } variants[] = {
      {{"--encrypt", "usr", "own", "40", "--"}, "usr", 0},
      {{"--encrypt", "usr", "own", "128", "--use-aes=n", "--"}, "usr", 0},
      {{"--encrypt", "", "own", "128", "--use-aes=n", "--"}, "", 0},
      {{"--encrypt", "usr", "own", "128", "--use-aes=y", "--"}, "usr", 137},
  };
  for (const Variant& v : variants) {
    // Without object streams each object has its own offset and the file ends in a classic table
    // with a "trailer" keyword. Both are needed to find things below.
    std::vector<std::string> argv = {OracleTool("qpdf"), "--allow-weak-crypto",
                                     "--object-streams=disable"};
    argv.insert(argv.end(), v.args.begin(), v.args.end());
    argv.push_back(dir.File("p.pdf"));
    argv.push_back(dir.File("x.pdf"));
    ProgramResult made = RunProgram(argv);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    Loaded file(dir.File("x.pdf"));
    std::map<int, uint64_t> offsets = file.Offsets(dir.File("x.pdf"), "own");
    ASSERT_NE(offsets.size(), 0u);
    // The trailer names the Encrypt dictionary.
    const size_t t = file.bytes.rfind("trailer");
    ASSERT_NE(t, std::string::npos);
    // Skips the seven letters of "trailer", so that the next object is the trailer dictionary.
    file.parser.SeekTo(t + 7);
    SPDFObject* trailer = file.parser.NextObject(-1, -1, -1);
    auto* enc_ref = static_cast<SIndirectObj*>(static_cast<SDictObj*>(trailer)->FindEntry(79));
    auto* ids = ExpectArray(static_cast<SDictObj*>(trailer)->FindEntry(114));
    uint32_t id_length = 0;
    // Takes the first of the two file identifiers, which is the one that enters the key. It is
    // read from a string the trailer holds, so the trailer is released only after the last
    // password has been tried.
    const uint8_t* id = GetTextObj(ids->items[0], &id_length);
    // This must be read while the parser has no decryptor: strings in the encryption dictionary
    // are stored unencrypted, and decrypting them would spoil the password data.
    SPDFObject* enc = file.parser.ReadIndirectObject(offsets[enc_ref->target->number]);
    SEncryptRecord record;
    ReadEncryptDict(static_cast<SDictObj*>(enc), &record);
    // The user and owner passwords must give the same result, and "wrong" must be refused. One
    // record serves all three, with a new decryptor and newly read objects for each.
    for (const char* password : {v.user, "own", "wrong"}) {
      const bool wrong = std::strcmp(password, "wrong") == 0;
      // Declared outside the try block so that the decryptor outlives both objects and the
      // parser's plain pointer to it, which is cleared at the end of the round.
      std::unique_ptr<TStdDecryptor> d;
      SPDFObject* page = nullptr;
      SPDFObject* stream = nullptr;
      try {
        d.reset(CreateStdDecryptor(record, id, id_length, password, std::strlen(password), false,
                                   false));
        // Reached only if the password was accepted, so a wrong one arriving here is a failure.
        EXPECT_FALSE(wrong);
        file.parser.decryptor = d.get();
        // Decryption happens while an object is read, so the decryptor has to be set first. The
        // numbers 3 and 4 rely on qpdf keeping the page and its content under the numbers they had
        // in the plain file.
        page = file.parser.ReadIndirectObject(offsets[3]);
        stream = file.parser.ReadIndirectObject(offsets[4]);
        // Both objects were read without an exception, so a variant that expects a code, such as
        // AES with 137, fails here.
        EXPECT_EQ(v.code, 0);
        uint32_t n = 0;
        const uint8_t* title = GetTextObj(static_cast<SDictObj*>(page)->FindEntry(205), &n);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(title), n), "a title");
        auto* s = static_cast<SStreamObj*>(stream);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(s->data), s->data_length), content);
      } catch (const TException& e) {
        // A wrong password must give 144 in every variant, including AES; otherwise the variant's
        // own code is expected. For the RC4 cases that is 0, so an exception after a right
        // password shows up as a mismatch.
        EXPECT_EQ(e.code(), wrong ? 144 : v.code) << password;
      }
      // After an exception one or both pointers may still be null.
      ReleaseObject(page);
      ReleaseObject(stream);
      file.parser.decryptor = nullptr;
    }
    ReleaseObject(enc);
    ReleaseObject(trailer);
  }
}

TEST(Oracle, EncryptorMatchesQpdf) {
  TempDir dir;
  tsl::testing::WriteFile(dir.File("p.pdf"), MinimalPdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                         "<< /Type /Pages /Kids [] /Count 0 >>"}));
  // The owner and user passwords are the same because our encryptor takes just one password.
  ProgramResult made =
      RunProgram({OracleTool("qpdf"), "--allow-weak-crypto", "--encrypt", "pw", "pw", "40",
                  "--print=n", "--", dir.File("p.pdf"), dir.File("x.pdf")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  Loaded file(dir.File("x.pdf"));
  std::map<int, uint64_t> offsets = file.Offsets(dir.File("x.pdf"), "pw");
  const size_t t = file.bytes.rfind("trailer");
  file.parser.SeekTo(t + 7);
  SPDFObject* trailer = file.parser.NextObject(-1, -1, -1);
  auto* enc_ref = static_cast<SIndirectObj*>(static_cast<SDictObj*>(trailer)->FindEntry(79));
  uint32_t id_length = 0;
  const uint8_t* id = GetTextObj(
      ExpectArray(static_cast<SDictObj*>(trailer)->FindEntry(114))->items[0], &id_length);
  SPDFObject* enc = file.parser.ReadIndirectObject(offsets[enc_ref->target->number]);
  SEncryptRecord record;
  ReadEncryptDict(static_cast<SDictObj*>(enc), &record);
  // With all rights granted the value is -4, the two lowest bits being zero. Forbidding print
  // clears the bit worth 4, which gives -8, and the encryptor below must be given the same value.
  EXPECT_EQ(record.p, -8);
  // It uses the identifier from qpdf's own file, since the identifier enters the key and U would
  // otherwise differ.
  TStdEncryptor ours(-8, id, id_length, "pw", 2);
  EXPECT_EQ(std::memcmp(ours.O(), record.o, 32), 0);
  EXPECT_EQ(std::memcmp(ours.U(), record.u, 32), 0);
  ReleaseObject(enc);
  ReleaseObject(trailer);
}

// A JPEG file as img2pdf embeds it (verbatim) decodes through the DCTDecode filter to
// djpeg's samples, in the loader's blue-green-red order; our inverse DCT and djpeg's may part
// by a few levels.
TEST(Oracle, DctStreamsDecodeThroughTheJpegLoader) {
  TempDir dir;
  // 61 and 45 are not multiples of 16 or 8, so the blocks at the right and bottom edges are only
  // partly used and the decoder must crop them.
  const char* make =
      "import sys\n"
      "w, h = 61, 45\n"
      "rgb = bytes(v for y in range(h) for x in range(w) for v in "
      "((x * 4) % 256, (y * 5) % 256, (x * y) % 256))\n"
      "open(sys.argv[1] + '/c.ppm', 'wb').write(b'P6 %d %d 255\\n' % (w, h) + rgb)\n";
  ASSERT_EQ(RunProgram({OraclePython(), "-c", make, dir.path()}).exit_code, 0);
  ASSERT_EQ(RunProgram({OracleTool("cjpeg"), "-sample", "2x2", "-outfile", dir.File("c.jpg"),
                        dir.File("c.ppm")})
                .exit_code,
            0);
  ASSERT_EQ(RunProgram({OracleTool("cjpeg"), "-grayscale", "-outfile", dir.File("g.jpg"),
                        dir.File("c.ppm")})
                .exit_code,
            0);
  ASSERT_EQ(
      RunProgram({OracleTool("img2pdf"), dir.File("c.jpg"), "-o", dir.File("c.pdf")}).exit_code, 0);
  const std::string jpeg = tsl::testing::ReadFile(dir.File("c.jpg"));
  // The embedded JPEG is byte for byte the file, which justifies passing the JPEG files straight
  // to DecodeVia below.
  ASSERT_NE(tsl::testing::ReadFile(dir.File("c.pdf")).find(jpeg), std::string::npos);

  struct Case {
    const char* jpeg;
    const char* space;
    int samples;
  } cases[] = {{"c.jpg", "/DeviceRGB", 3}, {"g.jpg", "/DeviceGray", 1}};
  for (const Case& c : cases) {
    const std::string ours = DecodeVia(std::string("/Filter /DCTDecode /ColorSpace ") + c.space,
                                       tsl::testing::ReadFile(dir.File(c.jpeg)));
    // -nosmooth makes djpeg repeat the halved chroma samples instead of interpolating them. With
    // smoothing, the colour image would differ by more than rounding.
    ASSERT_EQ(RunProgram({OracleTool("djpeg"), "-nosmooth", "-pnm", "-outfile", dir.File("ref.pnm"),
                          dir.File(c.jpeg)})
                  .exit_code,
              0);
    const std::string ref = tsl::testing::ReadFile(dir.File("ref.pnm"));
    const size_t pixels = size_t{61} * 45;
    ASSERT_EQ(ours.size(), pixels * c.samples) << c.jpeg;
    // Keeps the subtraction on the next line from wrapping below zero.
    ASSERT_GE(ref.size(), ours.size());
    // The samples are the last part of a PNM file, so taking the tail skips the text header
    // without parsing it.
    const std::string body = ref.substr(ref.size() - ours.size());
    int worst = 0;
    for (size_t i = 0; i < pixels; ++i) {
      for (int k = 0; k < c.samples; ++k) {
        const int from = c.samples == 3 ? 2 - k : k;  // RGB in the file, BGR from the loader
        // Goes through uint8_t because char may be signed: 200 would become -56 and the distance
        // would be wrong.
        const int a = static_cast<uint8_t>(ours[i * c.samples + k]);
        const int b = static_cast<uint8_t>(body[i * c.samples + from]);
        worst = std::max(worst, std::abs(a - b));
      }
    }
    EXPECT_LE(worst, 3) << c.jpeg;
  }
}

}  // namespace
}  // namespace pdf

namespace pdf {
namespace {

// Every object of files rewritten by qpdf --qdf parses from the offsets qpdf lists, writes
// back, and the written text parses to an object that writes the same bytes again.
TEST(Oracle, QdfRoundTrip) {
  TempDir dir;
  ProgramResult made = RunProgram(
      {OracleTool("gs"), "-q", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o",
       dir.File("gs.pdf"), "-c",
       "/Helvetica findfont 12 scalefont setfont 72 72 moveto (Round trip) show showpage"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before img2pdf opens it. The header is followed by 3600 equal bytes, 40 * 30 pixels of three
  // samples.
  std::ofstream(dir.File("page.ppm"), std::ios::binary)
      << "P6 40 30 255\n" + std::string(size_t{40} * 30 * 3, '\x40');
  ASSERT_EQ(RunProgram({OracleTool("img2pdf"), "-o", dir.File("img.pdf"), dir.File("page.ppm")})
                .exit_code,
            0);
  ASSERT_EQ(RunProgram({OracleTool("qpdf"), "--empty", "--pages", dir.File("gs.pdf"),
                        dir.File("img.pdf"), "--", dir.File("qpdf.pdf")})
                .exit_code,
            0);
  for (const char* name : {"gs.pdf", "img.pdf", "qpdf.pdf"}) {
    SCOPED_TRACE(name);
    const std::string qdf = dir.File(std::string("qdf-") + name);
    ASSERT_EQ(
        RunProgram({OracleTool("qpdf"), "--qdf", "--object-streams=disable", dir.File(name), qdf})
            .exit_code,
        0);
    const std::string bytes = tsl::testing::ReadFile(qdf);
    ProgramResult xref = RunProgram({OracleTool("qpdf"), "--show-xref", qdf});
    ASSERT_EQ(xref.exit_code, 0);
    std::istringstream lines(xref.out);
    std::string line;
    int objects = 0;
    while (std::getline(lines, line)) {
      // Lines without an offset are skipped. The 9 below is the length of "offset = ", so the
      // number starts right after it.
      const size_t at = line.find("offset = ");
      if (at == std::string::npos)
        continue;
      const uint64_t offset = std::stoull(line.substr(at + 9));
      // Kids and Contents are left for the page-tree reader and an indirect /Length needs the
      // object table: such objects are not compared here.
      const std::string head = bytes.substr(offset, bytes.find("endobj", offset) - offset);
      // The last condition looks for a reference between /Length and the word "stream", as in
      // "/Length 5 0 R". It also leaves out a stream whose length is direct but is followed by
      // some other reference.
      if (head.find("/Kids") != std::string::npos || head.find("/Contents") != std::string::npos ||
          (head.find("stream") != std::string::npos &&
           head.find(" R", head.find("/Length")) < head.find("stream")))
        continue;
      try {
        TParser parser(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        parser.flags |= kParseNoLoad;
        SPDFObject* object = parser.ReadIndirectObject(offset);
        ASSERT_NE(object, nullptr) << line;
        TParser first;
        // The first writing may be laid out differently from qpdf's text, so it is not compared
        // with the file. It becomes the reference for the second writing instead.
        object->Write(true, &first);
        ReleaseObject(object);
        const std::string text(reinterpret_cast<const char*>(first.OutputData()),
                               first.OutputSize());
        TParser again(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        again.flags |= kParseNoLoad;
        // The text starts with the object's own "obj" line, so it is found at offset 0.
        SPDFObject* back = again.ReadIndirectObject(0);
        ASSERT_NE(back, nullptr) << text;
        TParser second;
        back->Write(true, &second);
        ReleaseObject(back);
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(second.OutputData()), second.OutputSize()),
            text)
            << line;
        ++objects;
      } catch (const TException& e) {
        // An exception is recorded for this object alone, and the loop goes on with the next line.
        ADD_FAILURE() << line << ": " << e.GetMessage();
      }
    }
    // Guards against an empty success, where the filter above or a change in qpdf's listing would
    // leave nothing to compare.
    EXPECT_GT(objects, 3);
  }
}

}  // namespace
}  // namespace pdf
