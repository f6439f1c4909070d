// Small helpers of the document code: keyed entries by name, name objects and target paths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdf {

class SDictObj;
class SPDFObject;
class TParser;

// Releases a counted object and clears the pointer.
template <typename T>
void Drop(T*& object);

// Appends /key value (key looked up in the keyword table; other keys are kept as text).
void PutEntry(SDictObj* dict, const char* key, SPDFObject* value);
SPDFObject* MakeName(const char* text, TParser* owner);
SPDFObject* MakeInt(int32_t value, TParser* owner);
SPDFObject* MakeReal(float value, TParser* owner);
// A literal string object taking its parent's numbers for encryption.
SPDFObject* MakeString(const void* bytes, size_t length, TParser* owner);
// Upper-case hexadecimal string object of bytes.
SPDFObject* MakeHexString(const uint8_t* bytes, size_t length, TParser* owner);
// The value of an entry by key text, or null.
SPDFObject* FindByKey(const SDictObj* dict, const char* key);
// Removes the entries of that key.
void RemoveKey(SDictObj* dict, const char* key);
// A target name as a PDFAlloc UTF-8 path: narrow names as they are, wide (UTF-16LE with its
// terminator) converted.
char* TargetPath(const uint8_t* name, uint32_t length, bool wide);

void ReleaseObject(SPDFObject* object);

template <typename T>
void Drop(T*& object) {
  ReleaseObject(object);
  object = nullptr;
}

}  // namespace pdf
