// The plug-in tslsetup that setup programs load: the exports of tsl_setup, linked whole.
#include "setup/Exports.h"
