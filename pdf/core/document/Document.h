// TPDFDoc: the document of the PDF library on its write side: the output document of a
// writer (a new file, a memory target or an update), the source document of an update, the
// cross-reference entries, the trailer, the information record and the PDF/A objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/base/Progress.h"
#include "pdf/core/document/DocInfo.h"
#include "pdf/core/document/PageTree.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/Memory.h"

struct HDC__;
namespace glib {
class ImageDataExchange;
}

namespace pdf {

class TSortedList;

class TRawFile;
class TStdEncryptor;
class TStdDecryptor;
class TColorSpace;
class TPage;
class TInterpreter;
class SFuncObj;

struct XRefEntry {
  int64_t offset = 0;  // in the file; 0 for an object in an object stream
  int32_t generation = 0;
  uint8_t in_use = 0;
  uint8_t present = 0;   // 0: no entry (a gap in the object numbers)
  uint8_t writable = 0;  // the writer may place this object
  uint8_t written = 0;
  uint8_t compressed = 0;  // in the object stream `container`, item `index`
  uint16_t section = 0;    // the cross-reference section that made it (newest is 1)
  int32_t container = 0;
  int32_t index = 0;
  // Read documents: the object read for this entry while someone holds it (the cache holds
  // no reference of its own; the last release clears it), and the function built from that
  // object (one reference of its own, dropped with the object).
  SPDFObject* object = nullptr;
  SFuncObj* function = nullptr;
  // The colour space built from that object for a resource list, and the list that owns it
  // with the spaces it names (dropped with the object). Lists that meet the object again
  // borrow the space while they hold the object.
  TColorSpace* color_space = nullptr;
  TColorSpaceList* color_space_owner = nullptr;
};

// List format callback of object-table entries: "%u\t%i\t%i\t%c\t%p\t%i\t%x\t%i\n" with the
// index, offset, generation, 'n' or 'f', cached object, object stream, flags (1 present,
// 2 writable, 4 written, 8 compressed) and index in the object stream; "NULL\n" for none.
int FormatXRefEntry(char* buffer, int length, const void* item, int index);

// Limits on source files of an update; each a setting.
struct SUpdateLimits {
  int32_t max_object_number = 8388607;
  int32_t max_sections = 1024;
  int32_t max_load_depth = 256;
  // Reading: levels of inner page-tree nodes followed from the root. Writers' trees are a few
  // levels deep, chains of one page a level some thousands; a deeper branch is left out.
  int32_t max_page_tree_depth = 4096;
  // Reading: decoded object streams a document keeps while open, in bytes; past it a stream
  // is decoded again when next needed.
  uint64_t max_kept_object_stream_bytes = uint64_t(256) << 20;
};
SUpdateLimits& DefaultUpdateLimits();

// Results of drawing a page (TPDFDoc::RenderPage, PDFRenderPage's result), four letters.
inline constexpr uint32_t kRenderOk = 0x52434F4B;          // "RCOK": drawn whole
inline constexpr uint32_t kRenderPageErrors = 0x50455252;  // "PERR": drawn, not whole
inline constexpr uint32_t kRenderOverBudget = 0x50575242;  // "PWRB": stopped past the budget
inline constexpr uint32_t kRenderNoMemory = 0x4F4D454D;    // "OMEM"
inline constexpr uint32_t kRenderError = 0x49455252;       // "IERR"

// A page written by the document: its dictionary, image and content objects.
struct SOutPage {
  SDictObj* dict = nullptr;  // counted
};

class TPDFDoc : public IOutputTable, public IObjectTable {
 public:
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  ~TPDFDoc() override;
  TPDFDoc(const TPDFDoc&) = delete;
  TPDFDoc& operator=(const TPDFDoc&) = delete;

  // The output document of a writer: over the writer's target file (created when the build
  // is saved), or over memory when the writer has no name.
  static TPDFDoc* CreateOutput(TRawFile* writer);
  // Opens an existing file as the source of an update (reading the trailer chain,
  // catalog and page-tree root); the three numbers go to the outputs.
  static TPDFDoc* OpenForUpdate(const void* name,
                                int wide,
                                bool pdf_a,
                                bool encrypt,
                                bool no_print,
                                const char* password,
                                int password_length,
                                int32_t* next_object_number,
                                int32_t* pages_object_number,
                                int32_t* pages_generation);

  // Opens a file (a wide name) or `size` bytes of memory for reading: header, cross-reference
  // chain, decryptor and the flat page list. The memory must outlive the document. With
  // `count_only` only the page count is kept.
  static TPDFDoc* OpenForReading(const void* source,
                                 uint64_t size,
                                 bool from_memory,
                                 bool count_only,
                                 const char* password,
                                 int password_length);
  // Pages of a read document (the leaves of its page tree).
  int32_t page_count() const { return page_count_; }
  // Index from 0; null when out of range.
  const SPageTreeNode* PageNode(int32_t index) const;
  // The page tree as read: the catalog's Pages value, and the root's summary with the leaves.
  const SCatalogDict* read_catalog() const { return read_catalog_; }
  const SPagesRootNode* pages_root() const { return pages_root_; }
  // The page's boxes (crop box: the media box when empty, else clipped to it); error 33 for a
  // page number outside 1..page_count. The page becomes the current page.
  void GetPageBoxes(int32_t page, SPDFRect* media_box, SPDFRect* crop_box);
  int32_t current_page() const { return current_page_; }
  // Loads page `page` (from 1) once: its content found and decoded; 84 outside the page list.
  // It becomes the current page.
  TPage* LoadPage(int32_t page);
  // Releases a loaded page; 84 outside the page list; nothing for a page not loaded.
  void UnloadPage(int32_t page);
  // The loaded page (from 1), or null.
  TPage* LoadedPage(int32_t page) const;
  // The content interpreter made through the registered factory; null without one.
  TInterpreter* interpreter() const { return interpreter_; }
  glib::ProgressCallback progress_callback() const { return progress_callback_; }
  void* progress_user() const { return progress_user_; }

  void SetProgress(glib::ProgressCallback callback, void* user);

  // Rendering: the requested resolutions (dots per inch) and the mode flags (bit 0 advanced
  // graphics mode, bit 1 world-transform mode; both set on this system).
  float x_resolution() const { return x_resolution_; }
  float y_resolution() const { return y_resolution_; }
  int32_t render_flags() const { return render_flags_; }
  void set_render_flags(int32_t flags) { render_flags_ = flags; }
  // Draws the current page into `dc` (the page number, from 1, is only checked: 33) at the
  // resolutions: kRenderOk; kRenderPageErrors when operators failed and were skipped (the
  // rest of the page is drawn; the interpreter keeps the count and the first message) or
  // something was drawn from damaged data as far as they go (an image whose JBIG2 data end
  // early; the interpreter keeps the count and the first message, after the error's) or the
  // file's last update was cut short, so that the page comes from the revision before it;
  // kRenderOverBudget when the page needed more work than PageWorkBudget() allows (drawing
  // stopped there); kRenderNoMemory when memory ran out (128); kRenderError for any other
  // failure. 41 without an interpreter. render_message() then says what went wrong.
  uint32_t RenderPage(int32_t page,
                      HDC__* dc,
                      void** bits,
                      int* bits_size,
                      int size[2],
                      glib::ImageDataExchange* target,
                      float x_resolution,
                      float y_resolution);
  // What the last RenderPage did not draw, or why it stopped: the first skipped operator's
  // message, or the failure's; empty for a page drawn whole.
  const std::string& render_message() const { return render_message_; }
  TParser* writer() { return out_; }

  // Appends an in-use entry and returns its number.
  int32_t NextObjectNumber();

  void BuildFromRawFile(TRawFile* raw);
  void BuildUpdateFromRawFile(TPDFDoc* source,
                              TRawFile* raw,
                              int32_t next_object_number,
                              int32_t pages_object_number,
                              int32_t pages_generation);
  // Writes a whole new file; returns its size.
  int64_t WriteWholeFile();
  // Writes the update document into this source's file in place.
  void WriteUpdate(TPDFDoc* update);
  // Gives the source's objects back to its own parser after an update was written.
  void ReownSource();

  // IOutputTable.
  bool RegisterOffset(SPDFObject* object, int64_t offset) override;
  // IObjectTable (loading objects of a source at file offsets).
  SPDFObject* LoadObject(int32_t number, int32_t generation) override;
  void Forget(SPDFObject* object) override;
  SFuncObj* CachedFunction(const SPDFObject* object) override;
  void CacheFunction(const SPDFObject* object, SFuncObj* function) override;
  TColorSpace* CachedColorSpace(const SPDFObject* object) override;
  bool CacheColorSpace(const SPDFObject* object,
                       TColorSpace* space,
                       TColorSpaceList* owner) override;

  const uint8_t* file_id() const { return id1_; }
  SDocInfo& info() { return info_; }
  uint32_t entry_count() const { return entry_count_; }
  const XRefEntry* entry(uint32_t i) const { return i < entry_count_ ? &entries_[i] : nullptr; }
  // Writes the object table to a file, one FormatXRefEntry line per entry ("NULL" for a gap
  // in the numbers); nothing when the file cannot be opened.
  void DumpXRefTable(const char* file_name) const;
  // "pFontTypesLst": the font subtype names font dictionaries are looked up in.
  TSortedList* font_types() const { return font_types_; }

 private:
  TPDFDoc();
  TSortedList* font_types_ = nullptr;
  void GrowEntries(uint32_t count);
  XRefEntry* AddEntry();
  void ClearPages();

  // ---- building ----
  SDictObj* NewDict();
  void AttachRowSource(TRawFile* raw);
  static bool StepProgress(void* context, int32_t current, int32_t total);
  void CreateFileID(const uint8_t* name, uint32_t name_length, const TPDFDoc* source);
  void CreateEncryptDict(TRawFile* raw);
  SDictObj* CreateInfoDict(bool update, int32_t number, const SDocInfo& from);
  SStreamObj* CreateMetadata(const SPdfDate& create, const SPdfDate& modify);
  SDictObj* CreateOutputIntent(TRawFile* raw);
  void CreatePage(TRawFile* raw, int index, SPDFObject* parent_ref);
  SStreamObj* CreateImageStream(TRawFile* raw, int index);
  SStreamObj* CreateContentStream(TRawFile* raw, int index);
  void EncryptStream(SStreamObj* stream);
  void PrepareUpdatePDFA(TRawFile* raw, TPDFDoc* source);

  // ---- writing ----
  void WriteXRefTable(int64_t* offset, const TPDFDoc* source);
  void WriteTrailerAndEnd(SDictObj* trailer, int64_t xref_offset);

  // ---- reading a source ----
  void ReadStartXRefAndChain();
  void CreateDecryptor(const char* password, int password_length, bool for_update, bool no_print);
  // Reading: finds the header anywhere and makes it offset 0.
  void RebaseAtHeader();
  void ReadPageTree(bool count_only);
  bool ReadIndirectBox(const SDictObj* dict, const char* key, SPDFRect* box);
  // Appends the leaves below the root node `number` in document order; a cycle raises 18. A
  // branch deeper than max_page_tree_depth is left out (noted in read_damage_), and a tree
  // with no page above that depth raises 18.
  void WalkPageTree(int32_t number, int32_t generation, bool count_only);
  // Reads one node under `inherited`: a page (or a kid that cannot be read, as a blank page) is
  // appended and false returned; an inner node with kids is given with what its kids inherit
  // (its Resources value counted, no named lists) and its kids (counted) for the walk to
  // descend into, and true returned. A node met before gives nothing.
  bool ReadPageNode(int32_t number,
                    int32_t generation,
                    const SPageAttributes& inherited,
                    uint8_t* state,
                    bool count_only,
                    SPageAttributes* inner_attributes,
                    SArrayObj** inner_kids);
  // Reads MediaBox and CropBox given through references into `attributes`.
  void ReadIndirectBoxes(const SDictObj* dict, SPageAttributes* attributes);
  // Appends a leaf (takes the reference; with count_only only the first is kept).
  void AddPage(SPageTreeNode* node, bool count_only);
  void AddBlankPage(bool count_only);
  void ReleaseLoadedPages();
  void ReadSource(bool pdf_a, bool encrypt, bool no_print, const char* password, int length);
  void ReadXRefChain(int64_t start);
  // Whether a cross-reference table or stream begins at `pos` of the file.
  bool HoldsXRef(uint64_t pos) const;
  // `offset` when a section begins there, else the nearest offset within a few hundred bytes
  // where one begins; -1 when none does.
  int64_t NearXRefOffset(int64_t offset) const;
  // Reading a file none of whose sections can be found: the entries made again from the
  // "N G obj" headers the file holds (a later copy replacing an earlier), the objects of its
  // object streams, and the catalog from the last trailer (or cross-reference stream) that
  // names one; 2 when none does.
  void RebuildXRef();
  void EnterScannedObject(int64_t number, int64_t generation, uint64_t offset);
  void TakeScannedTrailer(SDictObj* trailer);
  void EnterObjectStream(int32_t container, SStreamObj* stream);
  // Keeps the first string of a trailer ID array as the file's first identifier.
  void TakeFileID(const SPDFObject* id);
  void ReadXRefTable(int64_t offset, uint16_t section, SDictObj** trailer);
  // A cross-reference stream at an offset: its rows become entries; the stream (its
  // dictionary is the section's trailer) goes to `trailer`. `hybrid`: the stream of a
  // table's XRefStm, whose rows also fill the free entries of that table.
  void ReadXRefStreamData(int64_t offset, uint16_t section, bool hybrid, SDictObj** trailer);
  void TreatObjStream(const uint8_t* data,
                      size_t length,
                      SDictObj* dict,
                      uint16_t section,
                      bool hybrid);
  SPDFObject* LoadAt(int32_t number, int32_t generation);
  // The dictionary at these numbers; error 18 when there is none (with `missing` for a
  // negative number) or it is no dictionary.
  SDictObj* LoadDictionaryAt(int32_t number, int32_t generation, int missing);
  // Loads the trailer's /Root into src_catalog_; error 18 when there is none or it is no
  // dictionary.
  void LoadSourceCatalog();
  SPDFObject* LoadCompressed(int32_t number);
  // Read documents: the entry's function and cached object dropped.
  void ClearEntryCache(XRefEntry* entry);
  // Points the parser at the text of an object (after "N G obj", or inside the decoded data of
  // its object stream); `Leave` puts the parser back on the file.
  struct SObjectText {
    SStreamObj* container = nullptr;
    SScannerState state{};
    TStdDecryptor* decryptor = nullptr;
    const uint8_t* data = nullptr;  // the file's bytes
    uint64_t size = 0;
  };
  void EnterObjectText(int32_t number, SObjectText* text);
  void LeaveObjectText(SObjectText* text);
  bool HasCompressedEntries() const;
  void WriteXRefStream(SDictObj* trailer, int32_t number, int64_t* offset);
  void ReadPagesRoot();
  SPDFObject* ReadKeyValue(int32_t number, const char* key);
  bool HasPDFAOutputIntent(int colour_kind);
  void WriteUpdateBody(TPDFDoc* update, int64_t position, int temp_fd);

  // Output.
  TParser* out_ = nullptr;
  bool to_file_ = false;
  char* path_ = nullptr;  // UTF-8 path of the target or source
  char* output_buffer_ = nullptr;
  uint32_t output_size_ = 0;
  bool pdf_a_ = false;

  // Entries.
  XRefEntry* entries_ = nullptr;
  uint32_t entry_count_ = 0;
  uint32_t entry_capacity_ = 0;
  int32_t next_number_ = 0;

  // Objects of the build.
  SDictObj* catalog_ = nullptr;
  SDictObj* pages_ = nullptr;
  SDictObj* info_dict_ = nullptr;
  SDictObj* encrypt_dict_ = nullptr;
  SArrayObj* id_array_ = nullptr;
  SDictObj* trailer_ = nullptr;
  SDictObj** out_pages_ = nullptr;
  int out_page_count_ = 0;
  SStreamObj* metadata_ = nullptr;
  TStdEncryptor* encryptor_ = nullptr;
  uint8_t id1_[16] = {};
  uint8_t id2_[16] = {};
  bool has_id_ = false;
  SDocInfo info_;
  glib::ProgressCounter* progress_ = nullptr;
  glib::ProgressCallback progress_callback_ = nullptr;
  void* progress_user_ = nullptr;
  // Update document: the catalog written again (PDF/A) and whether metadata changed.
  bool rewrite_catalog_ = false;
  bool metadata_changed_ = false;
  int32_t first_new_ = 0;
  int32_t pages_number_ = -1;
  int32_t pages_generation_ = 0;

  // Source of an update.
  TParser* in_ = nullptr;
  uint64_t file_size_ = 0;
  int64_t startxref_ = 0;
  // Objects or a cross-reference table follow the last startxref: an update cut short.
  bool last_update_cut_ = false;
  // What was mended or left out to read the file's structure (the cross-reference sections,
  // the page tree; empty for nothing): said with each page drawn.
  std::string read_damage_;
  int64_t highest_entry_offset_ = 0;
  int64_t highest_xref_offset_ = 0;
  int32_t root_number_ = -1, root_generation_ = -1;
  int32_t info_number_ = -1, info_generation_ = -1;
  int32_t encrypt_number_ = -1, encrypt_generation_ = -1;
  uint8_t* src_id1_ = nullptr;
  uint32_t src_id1_length_ = 0;
  // The trailer's ID as an indirect object, read after the cross-reference chain; -1 when
  // the ID is direct or absent.
  int32_t id_number_ = -1;
  int32_t id_generation_ = 0;
  SDictObj* src_catalog_ = nullptr;
  SDictObj* src_pages_ = nullptr;  // the page-tree root as read
  SArrayObj* src_kids_ = nullptr;
  int32_t src_count_ = 0;
  int64_t root_offset_ = 0;
  int64_t root_size_ = 0;
  bool root_is_last_ = false;
  bool root_compressed_ = false;
  SArrayObj* src_intents_ = nullptr;
  SStreamObj* src_metadata_ = nullptr;
  int32_t src_metadata_number_ = -1;
  TStdDecryptor* decryptor_ = nullptr;
  int load_depth_ = 0;
  int32_t* loading_ = nullptr;
  int32_t loading_count_ = 0;
  int32_t src_p_ = 0;

  // Read document.
  bool reading_ = false;
  const uint8_t* file_data_ = nullptr;  // from the header on
  SCatalogDict* read_catalog_ = nullptr;
  SPagesRootNode* pages_root_ = nullptr;  // the leaves: all pages, or the first when counting
  int32_t page_count_ = 0;
  int32_t current_page_ = -1;
  TPage** loaded_ = nullptr;  // page_count_ slots once a page is loaded
  TInterpreter* interpreter_ = nullptr;
  std::string render_message_;
  float x_resolution_ = 72;
  float y_resolution_ = 72;
  int32_t render_flags_ = 3;
  // Object streams of a read document, decoded once and kept while it is open.
  SObjectVector object_streams_;
  uint64_t object_stream_bytes_ = 0;

  friend class TRawFile;
};

}  // namespace pdf
