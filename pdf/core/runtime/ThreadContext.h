// The PDF library's per-thread context: the thread's heap, its lookup tables and caches, and
// its colour transforms, built by GeneralInit and released by GeneralTerminate.
#pragma once

#include <cstdint>
#include <string>

namespace win {
class ThreadHeap;
}

namespace pdf {

class TList;
class TSortedList;

// A context entry whose type belongs to a later layer: the object and the function that
// releases it (run by GeneralTerminate on the owning thread).
struct SOwnedSlot {
  void* object = nullptr;
  void (*release)(void* object) = nullptr;
};

inline constexpr int kRenderingIntents = 4;

// The slots of one thread. Every object named here belongs to the thread and lives on its
// heap; nothing in it is shared with other threads.
struct ThreadContext {
  win::ThreadHeap* heap = nullptr;
  TList* image_buffers = nullptr;       // ImageBufferEntry records
  TSortedList* keyword_list = nullptr;  // gpKeyWordLst
  // Filled by later layers; released in this order: device CMYK, RGB, gray.
  SOwnedSlot device_gray;
  SOwnedSlot device_rgb;
  SOwnedSlot device_cmyk;
  SOwnedSlot font_mapper;
  // Lists over static tables: their item arrays are freed before the lists are deleted.
  TSortedList* base_font_list = nullptr;      // gpBaseFontLst, owns no items
  TSortedList* enc_corresp_table = nullptr;   // gpEncCorrespTable
  TSortedList* unicode_sort_list = nullptr;   // gpUnicodeSortLst
  TSortedList* unicode_sort_list2 = nullptr;  // gpUnicodeSortLst2
  // Always null: nothing of the library sets them.
  void* static_document = nullptr;
  void* work_window = nullptr;
  void* work_dc = nullptr;
  SOwnedSlot font_resources;  // the font-resource list with its records
  // Little CMS handles, made on first use by EnsureColorTransforms.
  void* cmyk_profile = nullptr;
  void* rgb_profile = nullptr;
  void* cmyk_to_bgra[kRenderingIntents] = {};
};

// A decoded image or sample buffer that the thread keeps for an object of a page.
struct ImageBufferEntry {
  int32_t object_number;  // -1: tied to no object
  int32_t generation;     // -1 with object number -1
  void* image;            // owned image, or null
  void* buffer;           // owned buffer, or null
};

// Builds the calling thread's heap and context. A second call on a live thread releases
// the old context first. Raises 85 "TLS error" when the context record cannot be made and
// "Memory allocation failed" (147/24) when a table cannot be built; the partial context
// stays for GeneralTerminate.
void GeneralInit();
// Releases everything of the calling thread's context; nothing on a thread without one.
void GeneralTerminate();

// The calling thread's context, or null before GeneralInit.
// An entry of the glyph-name table: a Unicode value and its glyph name. gpUnicodeSortLst
// holds them in name order, compared by CompareGlyphNames (byte-exact; -2 for a null entry).
struct SGlyphUnicode {
  int32_t code;  // -1: listed without a value
  const char* name;
  uint32_t length;
};
int CompareGlyphNames(const void* item, const void* key, void* user_data);

ThreadContext* CurrentContext();
// The calling thread's heap, or null (allocations then use the standard heap).
win::ThreadHeap* CurrentThreadHeap();

// While one lives, the calling thread allocates from the standard heap: for data kept in a
// process-wide cache, which must outlive the context of the thread that happened to build it.
class TStandardHeapScope {
 public:
  TStandardHeapScope();
  ~TStandardHeapScope();
  TStandardHeapScope(const TStandardHeapScope&) = delete;
  TStandardHeapScope& operator=(const TStandardHeapScope&) = delete;
};
// gpKeyWordLst of the calling thread, or null.
TSortedList* KeywordList();

// Appends {object, generation, no image, buffer} to the thread's image-buffer list.
void RegisterImageBuffer(int32_t object_number, int32_t generation, void* buffer);
void SetImageBufferEntry(ImageBufferEntry* entry,
                         void* image,
                         int32_t object_number,
                         int32_t generation);

// The folder of the running program with a trailing '/', computed once per process.
std::string ProgramFolder();
// The program folder followed by `name`.
std::string ProgramFilePath(const char* name);
// Replaces the program folder (tests); an empty text returns to the computed one.
void SetProgramFolderForTesting(const std::string& folder);

// Runs InitColorTransforms when the thread's CMYK profile is still null.
void EnsureColorTransforms();
// Opens CMYK.icm and RGB.icm from the program folder and makes the CMYK to BGRA transforms
// for the four intents (Little CMS numbering 0..3). Missing profiles leave null handles.
void InitColorTransforms();
void FreeColorTransforms();
// The thread's transform for an intent 0..3, or null.
void* CmykTransform(int intent);

}  // namespace pdf
