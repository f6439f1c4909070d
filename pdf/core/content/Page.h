// A page of a read document: its boxes and inherited attributes, its content (every content
// stream decoded and joined), and the reading of that content instruction by instruction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/content/Instruction.h"
#include "pdf/core/document/PageTree.h"
#include "pdf/core/runtime/Memory.h"

struct HDC__;
namespace glib {
class ImageDataExchange;
}

namespace pdf {

class SPDFObject;
class SDictObj;
class SStringObj;
class TParser;
class TPDFDoc;
class TInterpreter;
class TPageResources;
struct SFontEntry;

// Operands kept between two operators. The longest operator takes sixteen (a colour of fifteen
// components and a pattern name); twice that still lets a wrong count fail its operator as
// before, while a run of millions of operands without an operator keeps only its last few.
inline constexpr uint32_t kMaxContentOperands = 32;
// Arrays and dictionaries nested in content: operands nest a level or two (a TJ array, a
// marked-content property list). A deeper opener fails the instruction, and each such
// failure unwinds every level open, so the bound keeps millions of openers cheap.
inline constexpr int kMaxContentNesting = 32;

class TPage {
 public:
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  // index from 0; the page holds a reference to its node.
  TPage(TPDFDoc* document, SPageTreeNode* node, int32_t index);
  ~TPage();
  TPage(const TPage&) = delete;
  TPage& operator=(const TPage&) = delete;

  // The page's contents: a stream or an array of streams (others: 25 "stream expected").
  // The streams' data are joined, a line end between two, and read as one content.
  void SetContents(SPDFObject* contents);
  // The next instruction; false at the end of the content. An unknown operator is skipped
  // with its operands; an operand count its operator does not take ends the content.
  bool ReadInstruction(TInstruction* instruction);
  // Reads the content again from its start.
  void Rewind();
  // Operands dropped since the last Rewind for want of an operator (beyond
  // kMaxContentOperands).
  uint64_t dropped_operands() const { return dropped_operands_; }
  // Reads and executes the content: library errors and the end of the data end it quietly,
  // and so does a stop asked for by the progress callback.
  void Run(TInterpreter* interpreter);
  // Draws the page into a device context: 39 without one, 41 without an interpreter.
  void Display(TInterpreter* interpreter,
               HDC__* dc,
               void** bits,
               int* bits_size,
               int size[2],
               glib::ImageDataExchange* target);

  // The page's resources once loaded (null before, and for a page without any); the page
  // owns them.
  TPageResources* resources() const { return resources_; }
  void SetResources(TPageResources* resources);
  // The Font resource entry that a Tf operand names; null when the page defines none.
  const SFontEntry* FindFont(const char* name, size_t length) const;

  int32_t index() const { return index_; }
  const SPageTreeNode& node() const { return *node_; }
  // Boxes as loaded: the media box, and the crop box clipped to it (the media box when
  // empty); a page that could not be read is 10 x 10.
  const SPDFRect& media_box() const { return media_box_; }
  const SPDFRect& crop_box() const { return crop_box_; }
  uint64_t content_length() const { return size_; }
  // The bytes the content streams take in the file, before their filters.
  uint64_t stored_length() const { return stored_; }
  // The position reached in the joined content.
  uint64_t position() const;
  // The inline image being read: its dictionary as written (after BI) and its data (after ID).
  const SDictObj* inline_dict() const { return inline_dict_; }
  const SStringObj* inline_data() const { return inline_data_; }

 private:
  void ReadInlineDictionary(TInstruction* instruction);
  void ReadInlineData();
  bool IsOperator(const SPDFObject* object) const;
  // Lets go of the content read (the stream held or the joined block).
  void ReleaseData();

  TPDFDoc* document_;
  SPageTreeNode* node_;
  int32_t index_;
  SPDFRect media_box_;
  SPDFRect crop_box_;
  // The content read: the data of a single stream, held through the stream (counted, in
  // `data_stream_`), or the streams of an array joined into a block of the page's own.
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  uint64_t stored_ = 0;
  SPDFObject* data_stream_ = nullptr;
  TParser* parser_ = nullptr;
  SDictObj* inline_dict_ = nullptr;
  SStringObj* inline_data_ = nullptr;
  TPageResources* resources_ = nullptr;
  // "ID" met while the inline dictionary was read: the next instruction.
  bool pending_id_ = false;
  uint64_t dropped_operands_ = 0;
};

}  // namespace pdf
