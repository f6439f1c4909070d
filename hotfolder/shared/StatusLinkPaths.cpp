#include "hotfolder/shared/StatusLinkPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/net/LocalDatagram.h"
#include "platform/win/MachineRoot.h"

namespace sg {

namespace {

std::string SharedFolder() {
  return win::MachineRoot() + "/run/sluicegate";
}

}  // namespace

std::string StatusLinkFolder(uid_t uid) {
  return SharedFolder() + "/" + std::to_string(uid);
}

std::string StatusLinkPath(uid_t uid, uint16_t port) {
  return StatusLinkFolder(uid) + "/status-" + std::to_string(port);
}

std::string StatusPanelPath(uint16_t base) {
  return StatusLinkFolder(geteuid()) + "/panel-" + std::to_string(base);
}

bool EnsureStatusLinkFolder(std::string* error) {
  const std::string root = win::MachineRoot();
  if (root.empty()) {
    *error = "no machine root";
    return false;
  }
  mkdir((root + "/run").c_str(), 0755);  // the machine's run folder; the check below tells
  return net::EnsureSharedFolder(SharedFolder(), error) &&
         net::EnsurePrivateFolder(StatusLinkFolder(geteuid()), geteuid(), error);
}

}  // namespace sg
