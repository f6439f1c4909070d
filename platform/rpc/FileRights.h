// The file rights of one thread (fsuid, fsgid and supplementary groups), which the kernel checks
// for every path the thread opens. Linux keeps them per thread; they are changed with the raw
// system calls, since the C library's wrappers change every thread of the process.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace rpc::internal {

struct FileRights {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The calling thread's current file rights.
FileRights ThreadFileRights();
// The rights of account `uid` with primary group `gid`: its groups from the group database, or
// the primary group alone for a uid without an account.
FileRights AccountFileRights(uid_t uid, gid_t gid);
// Gives this thread `rights`. False, with the thread's rights as they were, when the process
// may not take them (it lacks CAP_SETUID/CAP_SETGID).
bool SetThreadFileRights(const FileRights& rights);

}  // namespace rpc::internal
