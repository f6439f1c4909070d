// Per-thread file rights through the raw system calls.
#include "platform/rpc/FileRights.h"

#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rpc::internal {
namespace {

// setfsuid and setfsgid answer the previous value and never fail; an id of -1 changes nothing,
// so it reads the current one.
uid_t FsUid(uid_t uid) {
  return static_cast<uid_t>(syscall(SYS_setfsuid, uid));
}
gid_t FsGid(gid_t gid) {
  return static_cast<gid_t>(syscall(SYS_setfsgid, gid));
}
constexpr uid_t kQuery = static_cast<uid_t>(-1);

}  // namespace

FileRights ThreadFileRights() {
  FileRights rights;
  rights.uid = FsUid(kQuery);
  rights.gid = FsGid(static_cast<gid_t>(kQuery));
  long count = syscall(SYS_getgroups, 0, nullptr);
  if (count > 0) {
    rights.groups.resize(static_cast<size_t>(count));
    count = syscall(SYS_getgroups, count, rights.groups.data());
    rights.groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
  }
  return rights;
}

FileRights AccountFileRights(uid_t uid, gid_t gid) {
  FileRights rights;
  rights.uid = uid;
  rights.gid = gid;
  passwd pw;
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found) {
    int count = 32;
    rights.groups.resize(static_cast<size_t>(count));
    if (getgrouplist(pw.pw_name, gid, rights.groups.data(), &count) < 0 && count > 0) {
      rights.groups.resize(static_cast<size_t>(count));
      getgrouplist(pw.pw_name, gid, rights.groups.data(), &count);
    }
    rights.groups.resize(static_cast<size_t>(count > 0 ? count : 0));
  }
  if (rights.groups.empty())
    rights.groups.push_back(gid);
  return rights;
}

bool SetThreadFileRights(const FileRights& rights) {
  const FileRights before = ThreadFileRights();
  // Groups and group first: once the fsuid leaves 0 the thread's file capabilities are gone,
  // though CAP_SETUID and CAP_SETGID remain for the way back.
  bool ok = syscall(SYS_setgroups, rights.groups.size(), rights.groups.data()) == 0;
  if (ok) {
    FsGid(rights.gid);
    FsUid(rights.uid);
    ok = FsUid(kQuery) == rights.uid && FsGid(static_cast<gid_t>(kQuery)) == rights.gid;
  }
  if (!ok) {
    FsUid(before.uid);
    FsGid(before.gid);
    syscall(SYS_setgroups, before.groups.size(), before.groups.data());
  }
  return ok;
}

}  // namespace rpc::internal
