// IUnknown for COM code: declared in platform/win, where streams use it too.
#pragma once

#include "platform/win/Unknown.h"
