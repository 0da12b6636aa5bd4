#pragma once
// The application's side of the socket: one request per connection.
//
// A call connects to the installation's service, starting the service when
// nothing answers; checks that the process listening is the service of the
// same user signed with this build's key; waits for its hello (written by that
// same process), sends the request with the hello's nonce, waits for the reply
// and closes. Every wait has a deadline.
//
// Starting is guarded by the endpoint's start lock: a client holds it shared
// while it connects and exclusively while it starts a service, so two clients
// never start two services, and a service that ends for idleness (taking the
// lock exclusively) never drops a client that already found its socket.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vault/common/code_signature.h"
#include "vault/common/installation.h"
#include "vault/common/vault_socket.h"
#include "vault/common/vault_wire.h"

namespace vaultipc {

struct ClientOptions {
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(5)};
    // How long a started service may take to listen.
    std::chrono::milliseconds startTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds helloTimeout{std::chrono::seconds(10)};
    // The reply to a read that must not prompt.
    std::chrono::milliseconds replyTimeout{std::chrono::seconds(30)};
    // The reply to an interactive read or a write, which may wait for the
    // user to answer an unlock prompt.
    std::chrono::milliseconds promptReplyTimeout{std::chrono::minutes(2)};
    // A call the service set aside unanswered (it was busy) is made again
    // until this much time has passed since it began; so is a connection the
    // service's full queue did not take.
    std::chrono::milliseconds retryWithin{std::chrono::seconds(30)};
    // Started when no service answers (nothing: never start one).
    std::optional<std::filesystem::path> serviceExecutable;
    // How the listening process is pinned while it is checked.
    sock::PeerPidfd peerPidfd = sock::PeerPidfd::kernelRecord;
};

// Why a call did not complete: a short domain and a number (an errno, or the
// code of what went wrong), for the system log.
struct CallFailure {
    const char* domain = "";
    long code = 0;
};

struct CallResult {
    std::optional<wire::Reply> reply;  // nothing when the call did not complete
    CallFailure failure;
};

// Examines the listening process (already known to be of the same user).
using ServiceCheck = std::function<CodeVerdict(const sock::Peer&)>;

// Makes one call. `request.nonce` is filled in from the service's hello. A
// call is made again (within `retryWithin`) when the service answered "busy"
// (it did not act on it) or had no room in its queue.
CallResult callService(const ServiceEndpoint& endpoint, const ServiceCheck& check, wire::Request request,
                       const ClientOptions& options);

// Starts the service executable detached from this process (its own session,
// standard streams on /dev/null, a fixed set of environment variables) and
// waits until it listens or ends. True when it reported that it listens.
bool startService(const std::filesystem::path& executable, std::chrono::milliseconds timeout);

// The names of the environment variables a started service receives.
const std::vector<std::string>& serviceEnvironmentNames();

// The variable through which a started service reports that it listens.
inline constexpr const char* kReadyFdVariable = "ORVELLO_VAULT_READY_FD";
// Seconds without a connection after which a service ends (1 to 86400).
inline constexpr const char* kIdleSecondsVariable = "ORVELLO_VAULT_IDLE_SECONDS";

}  // namespace vaultipc
