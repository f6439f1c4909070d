// A small automation class for the COM tests: members of each kind, an enumerator and an
// event source. The sample server program serves it out of process.
#pragma once

#include "platform/com/Com.h"
#include "platform/com/ConnectionPoint.h"

namespace sample {

// {2B7E1A90-5C4D-4E3F-8A21-9D6B0C4F7E55}
inline constexpr CLSID kClsid = {0x2B7E1A90,
                                 0x5C4D,
                                 0x4E3F,
                                 {0x8A, 0x21, 0x9D, 0x6B, 0x0C, 0x4F, 0x7E, 0x55}};
// The same class under a second id, served by the sample server when its program name ends in
// "2": a second server process.
// {2B7E1A91-5C4D-4E3F-8A21-9D6B0C4F7E55}
inline constexpr CLSID kClsid2 = {0x2B7E1A91,
                                  0x5C4D,
                                  0x4E3F,
                                  {0x8A, 0x21, 0x9D, 0x6B, 0x0C, 0x4F, 0x7E, 0x55}};
// The same class served in process by the sample module.
// {2B7E1A92-5C4D-4E3F-8A21-9D6B0C4F7E55}
inline constexpr CLSID kInprocClsid = {0x2B7E1A92,
                                       0x5C4D,
                                       0x4E3F,
                                       {0x8A, 0x21, 0x9D, 0x6B, 0x0C, 0x4F, 0x7E, 0x55}};
// {4F0C2D61-8E7B-4A59-B3C2-1E5A7D9F0B36}
inline constexpr IID kEventsIid = {0x4F0C2D61,
                                   0x8E7B,
                                   0x4A59,
                                   {0xB3, 0xC2, 0x1E, 0x5A, 0x7D, 0x9F, 0x0B, 0x36}};

const com::LibraryDesc& Library();
const com::InterfaceDesc& Events();

// A new sample object (reference count 1).
IDispatch* NewSample();
// The class object of the sample class; `objects` counts live samples.
IClassFactory* NewFactory();
long LiveObjects();

}  // namespace sample
