// Shared internals of the runtime: endpoint naming and socket paths, computer lookup, and
// the thread state of a served call.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/rpc/Runtime.h"

namespace rpc::internal {

enum class Protseq { kLrpc, kNp };

// Parses a protocol sequence name.
DWORD ParseProtseq(std::u16string_view name, Protseq* out);
// Checks an endpoint and gives the socket's file name: ncalrpc takes the name itself,
// ncacn_np requires "\pipe\" before it. Names that could leave the folder are refused.
DWORD EndpointFileName(Protseq protseq, std::u16string_view endpoint, std::string* file);
// <root>/run/rpc/lrpc or <root>/run/rpc/np, created when missing: sticky and world-writable
// like /tmp, since every user's servers put their sockets there. A folder owned by someone
// other than us or root, or a symlink, is refused.
DWORD RunFolder(const std::string& root, Protseq protseq, bool create, std::string* folder);
// The machine root that serves network address `address` (an empty address or this
// root's computer name: `local_root`). ncacn_np looks other names up in $TSL_NETWORK.
DWORD ResolveComputer(Protseq protseq,
                      std::u16string_view address,
                      const std::string& local_root,
                      std::string* root);
std::u16string ComputerNameOfRoot(const std::string& root);

// An endpoint of an account's own (its server admits named accounts, as an engine admits the
// spooler) is a folder under the endpoint's name, owned by that account with mode 0711, whose
// socket is inside it (OwnedEndpoint.cpp). The socket a client connects to for the endpoint at
// `path`: the one inside when `path` is such a folder, else `path` itself.
std::string SocketPathFor(const std::string& path);
// The socket inside the endpoint folder `folder`.
std::string OwnedSocketPath(const std::string& folder);
// Makes `path` the endpoint folder of `owner`, or checks the one there: a folder of the owner's
// that nobody else may write to. The owner's own stale socket under the name gives way; another
// account's entry is set aside by root or the run folder's owner, and is refused otherwise with
// `why` naming it and the account that holds it.
bool MakeOwnedEndpointFolder(const std::string& path, uid_t owner, std::string* why);
// Keeps why this thread's last endpoint could not be made (rpc::LastEndpointRefusal).
void NoteEndpointRefusal(const std::string& why);

// Socket calls on paths of any length (long paths go through /proc/self/fd).
int ConnectPath(const std::string& path);
int BindPath(int sock, const std::string& path);

// Connects to `path` over ncacn_np from the computer whose root is `local_root`: the socket is
// first bound to a fresh name in that root's np run folder (`*bound`, which the caller removes
// once the server has answered; empty when the name does not fit a socket address), so that the
// server learns the client's computer from the socket itself.
int ConnectPathFromRoot(const std::string& path, const std::string& local_root, std::string* bound);
// The computer of a client whose socket is bound to `peer` (as accept reports it) and whose
// kernel uid is `uid`: the name must be a socket file owned by that uid in a root's np run
// folder. Empty when it is not, or when the client did not bind.
std::u16string ComputerOfPeer(const std::string& peer, uid_t uid);
// Removes a client's bound name once the server has read the computer from it, so that a
// client that dies during the handshake leaves no socket file behind: only a ".client-"
// socket owned by the client's uid is removed.
void RemovePeerName(const std::string& peer, uid_t uid);

}  // namespace rpc::internal
