// Fixture: an upper layer that includes from below, as it may.
#include "imaging/base/Upper.h"
#include "platform/win/Lower.h"
