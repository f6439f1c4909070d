// The PDF object model (ISO 32000-1 section 7.3): one class family with fixed type codes,
// reference counts, dictionaries with keyword-id entries and a per-key attribute cache, and
// the stream object with its filter list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/geometry/Rect.h"
#include "pdf/core/runtime/Keywords.h"
#include "pdf/core/runtime/Memory.h"

namespace pdf {

class TParser;
class TStdDecryptor;
class TFilterList;
class TStringList;

// Object type codes; stored tables and other layers rely on the numbers.
enum ObjType : int32_t {
  kObjNull = 0,
  kObjBool = 1,
  kObjInt = 2,
  kObjInt64 = 3,
  kObjReal = 4,
  kObjHexString = 5,
  kObjString = 6,
  kObjName = 7,
  kObjKeyword = 8,
  kObjArray = 9,
  kObjDict = 10,
  kObjStream = 11,
  kObjRef = 12,
  kObjWord = 13,
  kObjEnd = 14,
};

// Base of every object. Records live on the calling thread's heap and must be released on
// that thread.
class SPDFObject {
 public:
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }

  SPDFObject(int32_t number, int32_t generation, int32_t type, TParser* owner)
      : owner(owner), number(number), generation(generation), type(type) {}
  virtual ~SPDFObject() = default;
  SPDFObject(const SPDFObject&) = delete;
  SPDFObject& operator=(const SPDFObject&) = delete;

  // Serialises the object through `writer` (ISO 32000-1 7.3); framed as an indirect object
  // when `as_indirect` is set and the object has numbers. The base writes nothing.
  virtual void Write(bool as_indirect, TParser* writer);

  bool IsDirect() const { return number == -1 || generation == -1; }
  void AddRef() { ++ref_count; }
  // Appends an entry keyed by a keyword id (dictionaries only; nothing for a null value). A
  // string value takes the dictionary's numbers as its parent numbers.
  void AddNamedEntry(int key_id, SPDFObject* value);
  // Records the object's output offset; false when the indirect object was written already.
  bool RegisterOffset(TParser* writer);
  void WriteObjHeader(bool as_indirect, TParser* writer) const;
  void WriteObjTrailer(bool as_indirect, TParser* writer) const;
  // The value's text into a caller's buffer; the length, or 0 when it and a NUL do not fit.
  // Arrays, dictionaries, streams and references raise 25.
  size_t BufWrite(char* buffer, size_t size) const;

  TParser* owner;
  int32_t number;
  int32_t generation;
  int32_t type;
  int32_t ref_count = 1;
  int32_t parent_number = -1;
  int32_t parent_generation = -1;
};

// Drops one reference and destroys the object when none is left.
void ReleaseObject(SPDFObject* object);
void ReleaseObject(SPDFObject** object);

template <typename T, int32_t kType>
class SSimpleObj : public SPDFObject {
 public:
  SSimpleObj(T value, int32_t number, int32_t generation, TParser* owner)
      : SPDFObject(number, generation, kType, owner), value(value) {}
  void Write(bool as_indirect, TParser* writer) override;
  T value;
};
using SBoolObj = SSimpleObj<bool, kObjBool>;
using SIntObj = SSimpleObj<int32_t, kObjInt>;
using SInt64Obj = SSimpleObj<int64_t, kObjInt64>;
using SRealObj = SSimpleObj<float, kObjReal>;

// Strings (5, 6), names (7), keyword names (8) and content-stream words (13): an owned,
// NUL-terminated byte buffer.
class SStringObj : public SPDFObject {
 public:
  SStringObj(int32_t type,
             const void* data,
             size_t length,
             int32_t number,
             int32_t generation,
             TParser* owner,
             bool from_hex = false);
  ~SStringObj() override;
  void Write(bool as_indirect, TParser* writer) override;

  uint8_t* data = nullptr;
  uint32_t length = 0;
  bool from_hex = false;
  bool raw_output = false;
  // A bare word of the file (null, an operator) rather than a /name: written without "/".
  bool bare = false;
};

class SKeyWordObj : public SStringObj {
 public:
  SKeyWordObj(const void* text,
              size_t length,
              int32_t number,
              int32_t generation,
              TParser* owner,
              int keyword_id);
  // From the keyword table; "Standard" is never written.
  explicit SKeyWordObj(int keyword_id, TParser* owner = nullptr);
  void Write(bool as_indirect, TParser* writer) override;

  int32_t keyword_id;
  bool never_write = false;
};

// A growable vector of counted object pointers on the thread heap.
class SObjectVector {
 public:
  SObjectVector() = default;
  ~SObjectVector();
  SObjectVector(const SObjectVector&) = delete;
  SObjectVector& operator=(const SObjectVector&) = delete;
  void Push(SPDFObject* object);
  // Releases every item and empties the vector.
  void Clear();
  // Releases the first item and moves the others up one place.
  void DropFirst();
  uint32_t size() const { return count_; }
  SPDFObject* operator[](uint32_t i) const { return items_[i]; }
  SPDFObject** begin() const { return items_; }
  SPDFObject** end() const { return items_ + count_; }

 private:
  SPDFObject** items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

class SArrayObj : public SPDFObject {
 public:
  SArrayObj(int32_t number, int32_t generation, TParser* owner)
      : SPDFObject(number, generation, kObjArray, owner) {}
  void Write(bool as_indirect, TParser* writer) override;
  // Takes over the caller's reference.
  void Append(SPDFObject* item) { items.Push(item); }
  uint32_t Count() const { return items.size(); }
  SPDFObject* Item(uint32_t i) const;  // container error 0 out of range

  SObjectVector items;
  bool no_queue = false;
};

class SIndirectObj : public SPDFObject {
 public:
  // A reference to a target that someone else holds (not owned).
  SIndirectObj(int32_t number, int32_t generation, TParser* owner, SPDFObject* target);
  // A reference that owns a stub object carrying the target's numbers.
  SIndirectObj(int32_t target_number, int32_t target_generation, TParser* owner);
  ~SIndirectObj() override;
  void Write(bool as_indirect, TParser* writer) override;

  bool owns_target = false;
  SPDFObject* target = nullptr;
};

// One dictionary entry; the value is one counted reference.
struct SDictEntry {
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  SDictEntry(const char* key_text, size_t key_length, int id, SPDFObject* value);
  ~SDictEntry();

  uint32_t key_length;
  char* key;
  int32_t keyword_id;
  SPDFObject* key_object = nullptr;  // owned
  SPDFObject* value;                 // counted
};

class SEntryList {
 public:
  SEntryList() = default;
  ~SEntryList();
  SEntryList(const SEntryList&) = delete;
  SEntryList& operator=(const SEntryList&) = delete;
  void Push(SDictEntry* entry);
  // Destroys the last entry (forgets it when the list borrows its entries).
  void DropLast();
  // Destroys the entries (forgets them when borrowed) and empties the list.
  void Clear();
  // Moves every entry of `other` to this list, leaving `other` empty.
  void TakeFrom(SEntryList* other);
  // Forgets every entry without destroying it and frees the item array.
  void Detach();
  // A borrowing list never destroys its entries: they belong to another list.
  bool owns() const { return owns_; }
  void SetOwns(bool owns) { owns_ = owns; }
  uint32_t size() const { return count_; }
  SDictEntry* operator[](uint32_t i) const { return items_[i]; }
  SDictEntry** begin() const { return items_; }
  SDictEntry** end() const { return items_ + count_; }

 private:
  SDictEntry** items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  bool owns_ = true;
};

class TList;

class SDictObj : public SPDFObject {
 public:
  SDictObj(int32_t number, int32_t generation, TParser* owner);
  ~SDictObj() override;
  void Write(bool as_indirect, TParser* writer) override;
  // Writes from the second entry list, without queueing references.
  virtual void Write2(bool as_indirect, TParser* writer);

  // The value of the first entry with the id; null for ids outside the table. With a context
  // the value's type must be `expected` (error 25).
  SPDFObject* FindEntry(int keyword_id, int expected = -1, const char* context = nullptr) const;
  SPDFObject* FindEntry2(int keyword_id) const;
  SPDFObject* GetEntryValue(int index) const;
  // Appends an entry; takes over the value's reference. Returns the entry's index.
  int AddEntry(const char* key, size_t key_length, int keyword_id, SPDFObject* value);
  void AddKeywordEntry(int key_id, int value_id);
  void AddStringEntry(int key_id, const char* text);
  void AddIntEntry(int key_id, int32_t value);
  // Builds the second list from copies of every entry; the values become direct objects.
  int CopyEntries();
  // Moves entries, filters and cached attributes of `other` into this dictionary.
  void CopyAttributes(SDictObj* other);
  // A new direct dictionary over the SDictEntry items of `list`: it borrows them (never
  // destroys them), so `list` must outlive it.
  static SDictObj* FromEntries(const TList* list);
  // Forgets the entries and filter records without destroying them and drops both lists
  // (filters becomes null); for a dictionary whose items another object took over.
  void DetachLists();
  // The per-key attribute cache, run after each parsed entry is appended.
  void TreatKey(int parent_key_id, int key_id, SDictEntry* entry);
  // Writes /Columns, /Rows, /Colors and /BitsPerComponent of a DecodeParms dictionary from
  // this stream's attributes.
  void FillDecodeParms(SDictObj* parms) const;

  SPDFRect* media_box = nullptr;
  SPDFRect* crop_box = nullptr;
  int32_t rotate = -1;
  TParser* writer = nullptr;
  int32_t type_index = -1, subtype_index = -1, basefont_index = -1, pages_index = -1,
          contents_index = -1, resources_index = -1;
  int32_t type_id = -1;
  int32_t subtype_id = -1;
  int32_t length = -1;
  int32_t width = 0, height = 0, bits_per_component = 0, colour_count = 0;
  uint32_t pixel_format = 0;
  int32_t function_type = -1;
  SEntryList entries;
  SEntryList entries2;
  TFilterList* filters;
  // Scanner offsets of the /Contents or /Kids value, for reading it later (-1 when none).
  int64_t saved_token_start = -1, saved_position = -1;
  TStdDecryptor* decryptor = nullptr;
};

class SStreamObj : public SDictObj {
 public:
  // With `owns`, the stream frees `data` (a PDFAlloc block) when destroyed.
  SStreamObj(const uint8_t* data,
             size_t length,
             int32_t number,
             int32_t generation,
             TParser* owner,
             bool copy,
             bool owns);
  ~SStreamObj() override;
  void Write(bool as_indirect, TParser* writer) override;
  void Write2(bool as_indirect, TParser* writer) override;
  // Replaces the data; with `copy` a terminated copy is made, else the caller's pointer kept.
  void SetBuffer(const uint8_t* bytes, size_t count, bool copy);
  // Makes the data owned (a terminated copy) when it is borrowed.
  void OwnData();

  uint8_t* data = nullptr;
  size_t data_length = 0;
  bool owns_data = false;
  // What the decoded data lack when a filter decoded damaged data as far as they go (a static
  // text, see SFilterContext); null when they are whole.
  const char* damage = nullptr;

  // An image whose rows are made while the stream is written, a band at a time, rather than
  // held whole in `data`: `data` stays null and `data_length` is row_bytes * row_count. The
  // filler writes rows first..first+count-1 to `out` and answers false when it cannot.
  using RowFiller = bool (*)(const void* context, int32_t first, int32_t count, uint8_t* out);
  RowFiller row_filler = nullptr;
  const void* row_context = nullptr;
  size_t row_bytes = 0;
  int32_t row_count = 0;
  // The rows themselves when the filler would only copy them (same depth, same row length):
  // FillRows then borrows them instead of copying the whole image into fresh memory.
  const uint8_t* direct_rows = nullptr;
  // Makes the filler's rows into `data`: owned, or borrowed from direct_rows (error 79 when
  // the filler fails).
  void FillRows();

 private:
  // Write and Write2: spooled when the output has a segment query and the stream no data
  // of its own, else coded in place; `second` takes the second entry list.
  void WriteEither(bool as_indirect, TParser* writer, bool second);
  void WriteStream(bool as_indirect, TParser* writer, bool second);
  void WriteSpooled(bool as_indirect, TParser* writer, bool second);
};

// Typed access (error 25 "Invalid object type" on a mismatch).
SPDFObject* ExpectObjType(SPDFObject* object, int type, const char* context);
SArrayObj* ExpectArray(SPDFObject* object);
// Types 0..4; an integer gives its value, a real its truncated value (limited to int32).
int32_t GetNumberObj(const SPDFObject* object);
float GetRealObj(const SPDFObject* object);
void NegateNumber(SPDFObject* object);
// Types 6, 7, 8 (strings, names, keyword names).
const uint8_t* GetStringObj(const SPDFObject* object, uint32_t* length, int context_number);
// Types 5, 6, 7 and 13; GetTextObjOrNull answers null instead of raising.
const uint8_t* GetTextObj(const SPDFObject* object, uint32_t* length);
const uint8_t* GetTextObjOrNull(const SPDFObject* object, uint32_t* length);
int GetKeywordId(const SPDFObject* object);
bool IsKeyword(const SPDFObject* object, int id);
// The keyword id of a counted text (binary search of the keyword table), or -3.
int KeywordIdOf(const void* text, size_t length);

// Array readers (buffers from PDFAlloc).
void GetRealArray(float* values, const SArrayObj* array);
// At most `count` items of an array object into `values` (a field of that size): 25 with the
// context when the object is no array, 25 "number expected" for an item that is no number.
// Returns the number of values read.
uint32_t GetRealArrayChecked(float* values,
                             uint32_t count,
                             const SPDFObject* object,
                             const char* context);
// A terminated copy of every item (a string, name or keyword name, else 25) appended to
// `list`; 25 with the context when the object is no array.
void GetNameArray(TStringList* list, const SPDFObject* object, const char* context);
// The bytes of a string, name, keyword name or word (types 5-8, 13; else 25) with their length
// and the decoded-from-hex flag (or, second form, the raw-output flag).
const uint8_t* GetStringData(const SPDFObject* object, uint32_t* length, bool* hex);
const uint8_t* GetStringDataRaw(const SPDFObject* object, uint32_t* length, bool* raw);
void ReadRealArrayN(const SArrayObj* array, uint32_t count, float** out);
struct SFloatPairs {
  float* min = nullptr;
  float* max = nullptr;
  void Free();
};
void ReadRealPairs(const SArrayObj* array, uint32_t count, SFloatPairs* pairs);
void FillFloats(uint32_t count, float** out, float value);

// The stream's data made owned; the object must be a stream (error 25 with the context).
void OwnStreamData(SPDFObject* holder, const char* context);

// One filter of a stream's chain.
struct SFilterRecord {
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  ~SFilterRecord();
  int32_t id = kNoKeyword;
  SDictObj* parms = nullptr;  // the DecodeParms dictionary, counted
  int32_t width = 0, height = 0, bits_per_component = 0, colours = 0;
  uint32_t pixel_format = 0;
  int32_t k = 0;  // CCITT K for the writer
};

class TFilterList {
 public:
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  TFilterList() = default;
  ~TFilterList();
  TFilterList(const TFilterList&) = delete;
  TFilterList& operator=(const TFilterList&) = delete;

  uint32_t Count() const { return count_; }
  SFilterRecord* At(uint32_t i) const { return items_[i]; }
  SFilterRecord* Append(int id);
  // The record at `index`, appending records up to it.
  SFilterRecord* Ensure(uint32_t index);
  void Clear();
  void Reverse();
  void TakeFrom(TFilterList* other);
  // Forgets the records without destroying them.
  void Forget() { count_ = 0; }
  bool HasCcitt() const { return has_ccitt_; }
  void UpdateCcittFlag();

 private:
  SFilterRecord** items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  bool has_ccitt_ = false;
};

// Filter keywords a Filter entry may name.
bool IsFilterKeyword(int id);
// Fill a filter list from a Filter value or a DecodeParms value (ISO 32000-1 7.3.8.2).
void TreatFilterKey(TParser* parser, TFilterList* list, SPDFObject* value, uint32_t index);
void SetFilterId(TParser* parser, TFilterList* list, int id, uint32_t index);
void SetFilterIdByText(TParser* parser,
                       TFilterList* list,
                       const uint8_t* text,
                       size_t length,
                       uint32_t index);
void TreatDecodeParms(TParser* parser,
                      TFilterList* list,
                      SPDFObject* value,
                      uint32_t index,
                      int depth = 0);

struct SPredictorParms {
  int32_t predictor = 1;
  int32_t colors = 1;
  int32_t bits_per_component = 8;
  int32_t columns = 1;
  int32_t early_change = 1;
};
// Every value must be a simple number (error 25).
void ReadPredictorParms(const SDictObj* parms, SPredictorParms* out);

}  // namespace pdf
