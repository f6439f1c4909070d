// The environment of a process started under another account: what that account's own login
// would give it, never the starter's home, settings or loader variables.
#pragma once

#include <string>
#include <vector>

#include "platform/security/Security.h"

namespace win {

// HOME, USER, LOGNAME and SHELL from the account's passwd entry, a plain PATH, the XDG base
// folders below that home (and its runtime folder when one exists), TSL_SESSION_ID from the
// identity, and from `from` only the machine-wide product variables (TSL_ROOT, TSL_NETWORK
// and the product's switches). TSL_ROOT names this machine's root when `from` lacks it, so
// the child works on the same computer. Nothing else of `from` is kept.
std::vector<std::string> AccountEnvironment(const Identity& identity,
                                            const std::vector<std::string>& from);

// Removes the dynamic loader's variables (LD_*), which would make a program of another account
// load code its starter chose.
void DropLoaderVariables(std::vector<std::string>* env);

}  // namespace win
