// The vault service as it runs on kernels without SO_PEERPIDFD (before 6.5,
// such as Debian 12's): each caller is pinned by a pidfd opened by its pid.
#include "vault/service/service_process.h"

int main() { return vaultipc::runService({.peerPidfd = vaultipc::sock::PeerPidfd::openedByPid}); }
