#include "pdf/core/filters/FilterBuffers.h"

#include <new>

#include "pdf/core/runtime/Memory.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {

void FilterBuffer::Attach(uint8_t* data, size_t bytes) {
  // The caller's block holds at least the NUL after its data area.
  if (data == nullptr || bytes == 0)
    RaisePDFError(34, "FilterBuffer::Attach");
  if (!attached)
    PDFFree(buffer);
  buffer = data;
  capacity = bytes;
  size = bytes - 1;
  attached = 1;
  read = start_copy = buffer;
  size_copy = size;
  end = nullptr;
}

void FilterBuffer::Release() {
  // An attached block goes back to its owner: the record forgets it, so the pool neither
  // hands it out again nor frees it.
  if (attached) {
    buffer = read = start_copy = nullptr;
    capacity = size = size_copy = 0;
  }
  free = 1;
  attached = 0;
  read = buffer;
  end = nullptr;
  read2 = nullptr;
  counter = 0;
}

// Records are the pool's own (freed by Clear), so the list owns no items.
TFilterBufList::TFilterBufList() : TList(10, kNoMax, nullptr, kListNotOwner, 0) {}

TFilterBufList::~TFilterBufList() {
  Clear();
}

FilterBuffer* TFilterBufList::Acquire(size_t size) {
  if (size == 0)
    size = 0xFFFFF;
  const int count = static_cast<int>(GetCount());
  for (int i = 0; i < count; ++i) {
    FilterBuffer* b = Buffer(i);
    if (b->free && b->size >= size) {
      b->free = 0;
      b->end = nullptr;
      return b;
    }
  }
  auto* record = static_cast<FilterBuffer*>(PDFAlloc(sizeof(FilterBuffer)));
  new (record) FilterBuffer();
  try {
    record->buffer = static_cast<uint8_t*>(PDFAlloc(size + 1));
    record->buffer[size] = 0;
    record->capacity = size + 1;
    record->size = size;
    record->read = record->start_copy = record->buffer;
    record->size_copy = size;
    Add(record);
  } catch (...) {
    PDFFree(record->buffer);
    PDFFree(record);
    throw;
  }
  return record;
}

void TFilterBufList::ReleaseAll() {
  const int count = static_cast<int>(GetCount());
  for (int i = 0; i < count; ++i)
    Buffer(i)->free = 1;
}

void TFilterBufList::Clear() {
  const int count = static_cast<int>(GetCount());
  for (int i = 0; i < count; ++i) {
    FilterBuffer* b = Buffer(i);
    if (b == nullptr)
      continue;
    if (!b->attached)
      PDFFree(b->buffer);
    b->~FilterBuffer();
    PDFFree(b);
  }
  TList::Clear();
}

}  // namespace pdf
