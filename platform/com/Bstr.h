// BSTR: a length-prefixed UTF-16 string that COM hands between caller and callee. The 32-bit
// byte length sits just before the characters, which are terminated.
#pragma once

#include "platform/com/Unknown.h"

using BSTR = OLECHAR*;

// Null for a null `text` or when memory runs out.
BSTR SysAllocString(const OLECHAR* text);
// `length` characters of `text` (zeros when `text` is null).
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// The length in characters; 0 for null.
UINT SysStringLen(BSTR text);
