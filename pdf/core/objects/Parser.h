// The lexical scanner (ISO 32000-1 section 7.2), the object parser (7.3) and the writer side
// of a document: output channel, pending references and stream coding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pdf/core/objects/Objects.h"

namespace pdf {

class SByteSink;

class TMMFile64;
class TStdEncryptor;
class TFilterBufList;
class SFuncObj;
class TColorSpace;
class TColorSpaceList;

// Token kinds of TScanner::NextToken.
enum Token : int {
  kTokNothing = -1,
  kTokEnd = 0,
  kTokStray = 1,
  kTokNumber = 2,
  kTokName = 6,
  kTokHexOpen = 7,
  kTokHexClose = 8,
  kTokDictOpen = 9,
  kTokDictClose = 10,
  kTokArrayOpen = 11,
  kTokArrayClose = 12,
  kTokStringOpen = 13,
  kTokStringClose = 14,
  kTokTrue = 15,
  kTokFalse = 16,
  kTokMinus = 17,
  kTokPlus = 18,
  kTokComment = 19,
};

// Limits against hostile input; each is a setting (the process-wide defaults are copied into
// every new parser).
struct SParseLimits {
  uint64_t decoded_bytes = uint64_t{1} << 30;  // per stream, else error 75
  int nesting = 256;                           // arrays and dictionaries, else error 18
  int function_nesting = 16;                   // stitching functions, else error 89
};
SParseLimits& DefaultParseLimits();

struct SScannerState {
  uint64_t position, token_start;
  bool pushback_pending;
  int32_t open_dict, open_hex, open_array, open_string;
};

class TScanner {
 public:
  TScanner();
  // Memory data: the first move onto the end succeeds (that byte reads as NUL), the next one
  // raises the container error 16.
  TScanner(const uint8_t* data, uint64_t size);
  // A file, mapped for reading; reaching its end raises the container error 21.
  explicit TScanner(const char* path);
  virtual ~TScanner();
  TScanner(const TScanner&) = delete;
  TScanner& operator=(const TScanner&) = delete;

  int NextToken(bool single_greater = false);
  int NextSignificantToken(bool single_greater = false);
  void SkipWhiteSpace();
  // Skips white space, then a word; returns its start and length.
  const uint8_t* ReadWord(size_t* length);
  void ScanWord();
  // A dictionary key after "/" ("#" belongs to it).
  const uint8_t* ReadKeyWord(size_t* length);
  // The keyword id of a word (measured to its first delimiter or "#" when length is 0).
  int LookupWord(const uint8_t* text, size_t length) const;
  // Saves the position for one PushBack.
  void MarkPushback();
  void PushBack();
  void SkipKeyword(int keyword_id, int error, bool check);
  int SkipLineBreaks();
  // Distance of the text from the token start, the position on it; -1 when absent.
  int64_t FindString(const char* text, size_t length, int64_t limit);
  void SeekTo(uint64_t offset);
  void Advance(int64_t delta);
  uint64_t Offset() const { return pos_; }
  uint64_t TokenStart() const { return token_start_; }
  uint64_t DataSize() const { return size_; }
  const uint8_t* Data() const { return data_; }
  void SaveState(SScannerState* state) const;
  void RestoreState(const SScannerState* state);
  void SetRange(const uint8_t* data, uint64_t size);
  void SkipToNextKey();
  void SkipReference();
  void SkipToGreater();
  // 1 no number, 3 integer, 4 64-bit integer, 5 real.
  static int NumberKind(const uint8_t* text, size_t length);
  static bool ExceedsInt32(const uint8_t* digits, size_t length);

  // The byte at an offset; at or past the end it reads as NUL.
  uint8_t At(uint64_t offset) const { return offset < size_ ? data_[offset] : 0; }

 protected:
  static bool IsWhite(uint8_t c) { return c == 32 || (c >= 9 && c <= 13); }
  static bool IsDelimiter(uint8_t c);
  // Moves onto an offset; raises the container error at the end of the data.
  void MoveTo(uint64_t offset);
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t pos_ = 0;
  uint64_t token_start_ = 0;
  bool pushback_pending_ = false;
  uint64_t pushback_pos_ = 0, pushback_token_ = 0;
  int32_t open_dict_ = 0, open_hex_ = 0, open_array_ = 0, open_string_ = 0;
  TMMFile64* file_ = nullptr;
};

// How the parser resolves references; the document's cross-reference reader implements it.
class IObjectTable {
 public:
  virtual ~IObjectTable() = default;
  // The object, counted once more for the caller. Raises 14 "Invalid generation number" when
  // the table has the number with another generation, 18 "Invalid object" when it lacks it.
  virtual SPDFObject* LoadObject(int32_t number, int32_t generation) = 0;
  // The last reference to an indirect object of this table went away.
  virtual void Forget(SPDFObject* object) { (void)object; }
  // The function built before from `object` while the table caches that object, counted once
  // more for the caller; null when none.
  virtual SFuncObj* CachedFunction(const SPDFObject* object) {
    (void)object;
    return nullptr;
  }
  // Keeps `function` (a reference of the table's own) with `object` while the table caches
  // it; nothing when it does not.
  virtual void CacheFunction(const SPDFObject* object, SFuncObj* function) {
    (void)object;
    (void)function;
  }
  // The colour space built before from `object` while the table caches that object; null
  // when none. It stays valid while the caller holds the object.
  virtual TColorSpace* CachedColorSpace(const SPDFObject* object) {
    (void)object;
    return nullptr;
  }
  // Keeps `space` with `object` while the table caches it; `owner` is the list that owns the
  // space and every space it names, and the table takes it over (deleting it when the object
  // goes). False, with nothing taken, when the table does not cache the object.
  virtual bool CacheColorSpace(const SPDFObject* object,
                               TColorSpace* space,
                               TColorSpaceList* owner) {
    (void)object;
    (void)space;
    (void)owner;
    return false;
  }
};

// The output document's cross-reference list: records where each indirect object is written.
class IOutputTable {
 public:
  virtual ~IOutputTable() = default;
  // False when the object was written already; otherwise records the offset.
  virtual bool RegisterOffset(SPDFObject* object, int64_t offset) = 0;
};

// Supplies the next piece of a spooled image stream: its bytes and their count.
using SegmentQueryFn = bool (*)(void* context, const uint8_t** data, size_t* size);
using WriterProgressFn = bool (*)(void* context, int32_t current, int32_t total);

// Parser flags.
inline constexpr uint32_t kParseLinkValue = 0x1;
inline constexpr uint32_t kParseNoLoad = 0x8;
inline constexpr uint32_t kParseTolerateFilters = 0x40;
inline constexpr uint32_t kParseNumbersOnly = 0x80;
inline constexpr uint32_t kParseNameHasHash = 0x100;
inline constexpr uint32_t kParseDiskOutput = 0x800;

class TParser : public TScanner {
 public:
  // A writer without input (memory output until OpenOutputFile).
  TParser();
  TParser(const uint8_t* data, uint64_t size);
  explicit TParser(const char* path);
  ~TParser() override;

  // ---- reading ----
  SPDFObject* ParseObject(int token, int32_t number, int32_t generation, int reference_flag);
  // The light reading of catalog, page-tree and object-stream objects: every nesting level
  // uses up one of `reference_depth`; references met with a depth of 0 or more are loaded,
  // below that they stay stubs. A stray byte gives no object (null). With `drop`,
  // dictionary entries whose key is no keyword are left out.
  SPDFObject* ParseObjectEx(int token,
                            int reference_depth,
                            int32_t number,
                            int32_t generation,
                            bool drop);
  SPDFObject* ReadNumberOrStub(int sign_token, int reference_depth);
  SArrayObj* ReadArrayLight(int reference_depth, int32_t number, int32_t generation, bool drop);
  SDictObj* ReadDictionaryLight(SDictObj* dict,
                                int reference_depth,
                                int32_t number,
                                int32_t generation,
                                bool drop);
  // A one-byte code of a simple font as a UTF-16 unit: 46-95 and 97-126 stand for
  // themselves; other codes through the font's glyph names (256 slots, null for none) and the
  // thread's glyph-name list; 32 when either lacks it. Error 55 without glyph names.
  static uint16_t CnvEncUnicode(uint8_t code, const char* const* glyph_names);
  SPDFObject* NextObject(int32_t number, int32_t generation, int reference_flag);
  void ReadObjectHeader(int32_t* number, int32_t* generation);
  // Reads "N G obj <object> endobj" at an offset.
  SPDFObject* ReadIndirectObject(uint64_t offset);
  SPDFObject* ReadNumber(int sign_token);
  SPDFObject* ReadNumberOrReference(int sign_token, int reference_flag);
  // After a number token: what the unsigned integer there begins. kOther restores the
  // position (the caller reads a number); kInteger leaves `first` read and what followed
  // pushed back; kReference has read "first second R".
  enum class IntegerScan { kOther, kInteger, kReference };
  IntegerScan ScanIntegerOrReference(int32_t* first, int32_t* second);
  // The integer `first` that no "G R" follows.
  SPDFObject* PlainInteger(int32_t first);
  // After a sign or number token: the number object, or null when "first second R" was read
  // (the reference is then the caller's to resolve).
  SPDFObject* NumberUnlessReference(int sign_token, int32_t* first, int32_t* second);
  // The object a reference names, loaded through the object table (error 18 when there is no
  // table or the object does not load).
  SPDFObject* LoadReferenced(int32_t first, int32_t second);
  SPDFObject* ReadLiteralString(int32_t number, int32_t generation);
  SPDFObject* ReadHexString(int32_t number, int32_t generation);
  SPDFObject* TreatName(int32_t number, int32_t generation);
  SPDFObject* MakeKeyObject(const uint8_t* text, size_t length, int32_t number, int32_t generation);
  SArrayObj* ReadArray(int32_t number, int32_t generation, int reference_flag);
  SPDFObject* ReadDictionary(int32_t number, int32_t generation, int parent_key_id);
  int TreatKeyName(int key_id, SDictObj* dict);
  // Decodes the raw bytes of a stream through its filter chain; a PDFAlloc block. `damage`,
  // when given, receives what a filter found the decoded data to lack (SFilterContext).
  uint8_t* DecodeStream(SDictObj* dict,
                        int32_t number,
                        int32_t generation,
                        const uint8_t* raw,
                        size_t length,
                        size_t* decoded_length,
                        const char** damage = nullptr);

  // The pool of large coding buffers, made on first use.
  TFilterBufList* FilterBuffers();

  // ---- writing ----
  // Creates (or with `update` opens) the output file; error 94 when that fails.
  void OpenOutputFile(const char* path, bool update);
  void CloseOutputFile();
  // Flushes and closes the output file: error 102 when the flush fails, 106 when the close
  // does.
  void FinishOutputFile();
  FILE* OutputFile() const { return file_out_; }
  // Test hook: the calling thread's disk output fails with 106 once `bytes` more bytes were
  // written (-1 switches it off).
  static void FailDiskWritesAfterForTesting(int64_t bytes);
  int OutputDescriptor() const { return fd_; }
  void WriteBytes(const void* bytes, size_t count);
  void WriteText(const char* text, size_t length = 0);
  void WriteInt(int32_t value);
  void WriteInt64(int64_t value);
  void WriteReal(double value);
  int64_t Tell();
  void SetLSeek64(int64_t offset, int origin);
  void QueueReference(SPDFObject* object);
  bool WritePending();
  // The bytes written to memory output so far.
  const uint8_t* OutputData() const { return out_data_; }
  size_t OutputSize() const { return out_size_; }
  // Codes a stream's data through its filter list for output; the stream's own data when the
  // list is empty. The result is valid until the next coding call.
  const uint8_t* EncodeStream(SStreamObj* stream, size_t* coded_length);

  IObjectTable* object_table = nullptr;
  IOutputTable* output_table = nullptr;
  TStdDecryptor* decryptor = nullptr;
  TStdEncryptor* encryptor = nullptr;
  uint32_t flags = 0;
  int32_t last_kind = 0;
  SParseLimits limits;
  bool keep_smaller = false;
  SegmentQueryFn segment_query = nullptr;
  void* segment_context = nullptr;
  WriterProgressFn progress = nullptr;
  void* progress_context = nullptr;
  SArrayObj* array_being_read = nullptr;
  SDictObj* dict_being_read = nullptr;

 private:
  friend class SStreamObj;
  SPDFObject* ReadStreamBody(SDictObj* dict, int32_t number, int32_t generation);
  // The next token where a dictionary's key belongs: past empty tokens, comments and stray
  // bytes.
  int NextKeyToken();
  // The key that `token` starts and its keyword id; error 7 when the token is no name.
  const uint8_t* ReadEntryKey(int token, size_t* length, int* key_id);
  // A string object, decrypted with the enclosing indirect object's numbers.
  SPDFObject* MakeString(const uint8_t* bytes,
                         size_t n,
                         int32_t number,
                         int32_t generation,
                         bool hex);
  void Reserve(size_t more);
  void FlushDisk();

  int depth_ = 0;
  // Numbers of the indirect object being read (strings are decrypted with them).
  int32_t current_number_ = -1;
  int32_t current_generation_ = -1;
  // Pending references to write.
  SObjectVector pending_;
  uint32_t pending_head_ = 0;
  // Output channel.
  int fd_ = -1;
  FILE* file_out_ = nullptr;
  uint8_t* out_data_ = nullptr;
  size_t out_size_ = 0, out_capacity_ = 0, out_position_ = 0;
  // Flate of a stream whose rows come from its filler; false when the coder fails.
  bool EncodeRowsFlate(SStreamObj* stream, SByteSink* out);
  // Coding scratch of EncodeStream.
  uint8_t* code_buffer_ = nullptr;
  // Rows of an image on their way to the coder, kept from one stream to the next.
  uint8_t* band_buffer_ = nullptr;
  size_t band_capacity_ = 0;
  TFilterBufList* filter_buffers_ = nullptr;
};

}  // namespace pdf
