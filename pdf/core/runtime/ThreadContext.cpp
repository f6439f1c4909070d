// The per-thread context and its life cycle.
#include "pdf/core/runtime/ThreadContext.h"

#include <cstring>

#include <lcms2.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <vector>

#include "pdf/core/runtime/BaseFonts.h"
#include "pdf/core/runtime/GlyphNames.h"
#include "pdf/core/runtime/Keywords.h"
#include "pdf/core/runtime/LatinSet.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/Memory.h"
#include "pdf/core/runtime/PdfError.h"
#include "platform/heap/ThreadHeap.h"

namespace pdf {
namespace {

thread_local ThreadContext* t_context = nullptr;
thread_local int t_standard_heap_scopes = 0;

// The longest keyword the lookup list accepts; the table's longest is 25 bytes.
constexpr uint32_t kMaxKeywordLength = 50;

struct ProgramFolderState {
  std::once_flag once;
  std::mutex lock;
  std::string computed;
  std::string override_folder;
};

ProgramFolderState& FolderState() {
  static auto* state = new ProgramFolderState;
  return *state;
}

std::string ComputeProgramFolder() {
  std::vector<char> path(4096);
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0)
    return "./";
  std::string text(path.data(), static_cast<size_t>(n));
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string("./") : text.substr(0, slash + 1);
}

void SilentLittleCmsLog(cmsContext, cmsUInt32Number, const char*) {}

// Little CMS failures show as null handles instead of messages.
void SilenceLittleCms() {
  static std::once_flag once;
  std::call_once(once, [] { cmsSetLogErrorHandler(SilentLittleCmsLog); });
}

void InitKeywordList(ThreadContext* context) {
  auto* list = new TSortedList(10, kNoMax, CompareEntryTexts, 0);
  context->keyword_list = list;
  list->SetFormatter(FormatKeywordEntry);
  list->SetName("gpKeyWordLst");
  for (const SKeyword& row : kKeywordTable) {
    if (row.length >= kMaxKeywordLength)
      RaisePDFErrorNum(58, 0);
    // The table is stored in byte order, so appending keeps the list sorted.
    list->Append(const_cast<SKeyword*>(&row));
  }
}

void ReleaseSlot(SOwnedSlot& slot) {
  if (slot.object && slot.release)
    slot.release(slot.object);
  slot.object = nullptr;
}

void DeleteStaticList(TSortedList*& list) {
  if (list == nullptr)
    return;
  list->FreeArray();  // the entries are static data
  delete list;
  list = nullptr;
}

}  // namespace

ThreadContext* CurrentContext() {
  return t_context;
}

win::ThreadHeap* CurrentThreadHeap() {
  return t_context != nullptr && t_standard_heap_scopes == 0 ? t_context->heap : nullptr;
}

TStandardHeapScope::TStandardHeapScope() {
  ++t_standard_heap_scopes;
}

TStandardHeapScope::~TStandardHeapScope() {
  --t_standard_heap_scopes;
}

TSortedList* KeywordList() {
  return t_context ? t_context->keyword_list : nullptr;
}

void GeneralInit() {
  if (t_context)
    GeneralTerminate();
  auto* context = new (std::nothrow) ThreadContext;
  if (context == nullptr)
    RaisePDFError(85, "GeneralInit");
  t_context = context;
  // A thread whose heap cannot be made allocates from the standard heap.
  context->heap = win::ThreadHeap::Create();
  context->image_buffers = new TList(50, kNoMax, nullptr, 0, 0);
  ProgramFolder();
  InitKeywordList(context);
  InitBaseFontList(context);
  InitEncCorrespTable(context);
  SilenceLittleCms();
}

void GeneralTerminate() {
  ThreadContext* context = t_context;
  if (context == nullptr)
    return;
  if (TList* list = context->image_buffers) {
    for (uint32_t i = 0; i < list->GetCount(); ++i)
      PDFFree(list->Items()[i]);
    list->FreeArray();
    delete list;
    context->image_buffers = nullptr;
  }
  FreeColorTransforms();
  ReleaseSlot(context->font_resources);
  ReleaseSlot(context->device_cmyk);
  ReleaseSlot(context->device_rgb);
  ReleaseSlot(context->device_gray);
  DeleteStaticList(context->enc_corresp_table);
  DeleteStaticList(context->unicode_sort_list);
  DeleteStaticList(context->unicode_sort_list2);
  ReleaseSlot(context->font_mapper);
  DeleteStaticList(context->base_font_list);
  DeleteStaticList(context->keyword_list);
  if (context->heap)
    win::ThreadHeap::Destroy(context->heap);
  t_context = nullptr;
  delete context;
}

void RegisterImageBuffer(int32_t object_number, int32_t generation, void* buffer) {
  if (t_context == nullptr || t_context->image_buffers == nullptr)
    RaisePDFError(85, "RegisterImageBuffer");
  auto* entry = static_cast<ImageBufferEntry*>(PDFAlloc(sizeof(ImageBufferEntry)));
  *entry = {object_number, generation, nullptr, buffer};
  if (t_context->image_buffers->Append(entry) < 0) {
    PDFFree(entry);
    RaiseListError(kLibListAtMaxSize);
  }
}

void SetImageBufferEntry(ImageBufferEntry* entry,
                         void* image,
                         int32_t object_number,
                         int32_t generation) {
  *entry = {object_number, generation, image, nullptr};
}

std::string ProgramFolder() {
  ProgramFolderState& state = FolderState();
  std::call_once(state.once, [&state] {
    std::string folder = ComputeProgramFolder();
    std::lock_guard<std::mutex> guard(state.lock);
    state.computed = folder;
  });
  std::lock_guard<std::mutex> guard(state.lock);
  return state.override_folder.empty() ? state.computed : state.override_folder;
}

std::string ProgramFilePath(const char* name) {
  return ProgramFolder() + (name ? name : "");
}

void SetProgramFolderForTesting(const std::string& folder) {
  ProgramFolderState& state = FolderState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.override_folder = folder;
  if (!folder.empty() && folder.back() != '/')
    state.override_folder += '/';
}

void EnsureColorTransforms() {
  if (t_context && t_context->cmyk_profile == nullptr)
    InitColorTransforms();
}

void InitColorTransforms() {
  ThreadContext* context = t_context;
  if (context == nullptr)
    return;
  SilenceLittleCms();
  FreeColorTransforms();
  context->cmyk_profile = cmsOpenProfileFromFile(ProgramFilePath("CMYK.icm").c_str(), "r");
  context->rgb_profile = cmsOpenProfileFromFile(ProgramFilePath("RGB.icm").c_str(), "r");
  if (context->cmyk_profile == nullptr || context->rgb_profile == nullptr) {
    // Both or neither: a half-opened pair would stop the next call from trying again.
    FreeColorTransforms();
    return;
  }
  for (int intent = 0; intent < kRenderingIntents; ++intent) {
    context->cmyk_to_bgra[intent] =
        cmsCreateTransform(context->cmyk_profile, TYPE_CMYK_8, context->rgb_profile, TYPE_BGRA_8,
                           static_cast<cmsUInt32Number>(intent), 0);
  }
}

void FreeColorTransforms() {
  ThreadContext* context = t_context;
  if (context == nullptr)
    return;
  for (int intent = kRenderingIntents - 1; intent >= 0; --intent) {
    if (context->cmyk_to_bgra[intent])
      cmsDeleteTransform(context->cmyk_to_bgra[intent]);
    context->cmyk_to_bgra[intent] = nullptr;
  }
  if (context->cmyk_profile)
    cmsCloseProfile(context->cmyk_profile);
  if (context->rgb_profile)
    cmsCloseProfile(context->rgb_profile);
  context->cmyk_profile = nullptr;
  context->rgb_profile = nullptr;
}

void* CmykTransform(int intent) {
  if (t_context == nullptr || intent < 0 || intent >= kRenderingIntents)
    return nullptr;
  return t_context->cmyk_to_bgra[intent];
}

int CompareGlyphNames(const void* item, const void* key, void* user_data) {
  (void)user_data;
  const auto* a = static_cast<const SGlyphUnicode*>(item);
  const auto* b = static_cast<const SGlyphUnicode*>(key);
  if (a == nullptr || b == nullptr || a->name == nullptr || b->name == nullptr)
    return -2;
  const uint32_t n = a->length < b->length ? a->length : b->length;
  const int r = std::memcmp(a->name, b->name, n);
  if (r != 0)
    return r < 0 ? -1 : 1;
  return a->length == b->length ? 0 : (a->length < b->length ? -1 : 1);
}

}  // namespace pdf
