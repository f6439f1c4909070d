// The engine's automation type library: its identifiers, and the tables of its interfaces,
// enumerations and coclasses from which the automation objects answer IDispatch.
#pragma once

#include "platform/com/TypeTables.h"

namespace TSL::API {

// {B220386D-A128-4271-AFA3-8D86C76BAAD3}
inline constexpr GUID LIBID_TSL = {0xB220386D,
                                   0xA128,
                                   0x4271,
                                   {0xAF, 0xA3, 0x8D, 0x86, 0xC7, 0x6B, 0xAA, 0xD3}};
// {5FA1C9AF-24AE-4C80-B734-D035A8FF8582}
inline constexpr CLSID CLSID_APIWrapper = {0x5FA1C9AF,
                                           0x24AE,
                                           0x4C80,
                                           {0xB7, 0x34, 0xD0, 0x35, 0xA8, 0xFF, 0x85, 0x82}};
// {996B2590-974C-4F7A-9910-B757A06AF107}
inline constexpr CLSID CLSID_Printer = {0x996B2590,
                                        0x974C,
                                        0x4F7A,
                                        {0x99, 0x10, 0xB7, 0x57, 0xA0, 0x6A, 0xF1, 0x07}};
// {28AD8BCC-F7C6-4664-B475-D70F571C8C52}
inline constexpr IID DIID_IPrinterEvents = {0x28AD8BCC,
                                            0xF7C6,
                                            0x4664,
                                            {0xB4, 0x75, 0xD7, 0x0F, 0x57, 0x1C, 0x8C, 0x52}};
// {95A90D9B-79B2-45A6-AD7C-2763D078040E}
inline constexpr GUID APPID_TSL = {0x95A90D9B,
                                   0x79B2,
                                   0x45A6,
                                   {0xAD, 0x7C, 0x27, 0x63, 0xD0, 0x78, 0x04, 0x0E}};

inline constexpr WORD kLibraryMajor = 5;
inline constexpr WORD kLibraryMinor = 4;
inline constexpr LCID kLibraryLcid = 0x0409;

const com::LibraryDesc& TslLibrary();
const com::InterfaceDesc& Interface(std::u16string_view name);

}  // namespace TSL::API
