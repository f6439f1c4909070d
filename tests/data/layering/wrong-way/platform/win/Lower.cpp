// Fixture: a lower layer that includes from the layer above it.
#include "imaging/base/Upper.h"
