#pragma once
// The vault service process, from its start to its end.
//
// It reads no arguments. It listens on its installation's socket in the
// user's private runtime folder, serves each accepted connection from one
// VaultStorage, and ends after a while without connections
// (ORVELLO_VAULT_IDLE_SECONDS, else five minutes). A second copy started
// while one runs ends at once with status 0. A service that is not part of an
// installation, or cannot use its runtime folder or socket, logs why and ends
// with status 1.
#include "vault/common/vault_socket.h"

namespace vaultipc {

struct ServiceSettings {
    // How each caller is pinned while it is checked.
    sock::PeerPidfd peerPidfd = sock::PeerPidfd::kernelRecord;
};

// Runs the service to its end; the process's exit status.
int runService(const ServiceSettings& settings);

}  // namespace vaultipc
