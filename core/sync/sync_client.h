#pragma once
// The phone's end of the phone sync.
//
// It keeps the phone's one pairing in a SecretStore, finds the Mac by
// browsing DNS-SD for SyncTransport::serviceType and resolving each service
// until one's TXT "id" equals the pairing's id (or goes straight to
// fixedEndpoint, read at construction from QUARROW_SYNC_ENDPOINT: host ":"
// port, empty pieces dropped), opens a SyncChannel with the pairing key, says
// "hello" ("device", "rev" from planRevision or ""), and hands every "state"
// message to onState after the status has become connected and any waiting
// QR request and catalogue have gone out. After a failed browse (no DNS-SD
// daemon, or one that went away) or a lost or refused connection it searches
// again 3 s later (Clock time), for as long as it runs; a failed browse
// leaves the status as it was.
//
// Status: unpaired (no pairing), searching (paired, not connected; also the
// resting status of a paired client that is not running), connecting (from
// the choice of an endpoint until the first state message), connected, and
// failed with a finished sentence: "<pairing name> did not accept this
// pairing. Pair again from the Mac's menu: Pair iPhone…" when the TLS layer
// refused the connection. A failed status stays while the next search
// browses and gives way at the next connection attempt. onStatus is called
// after every change, and only then.
//
// Impostors: an endpoint whose TLS refused this pairing is tried again only
// when no other service with the pairing's id is found once every result has
// answered its resolution, the endpoint refused longest ago first; an
// endpoint that delivers a state is no longer held against.
//
// Pairing record: loaded at construction (nothing readable, or a key that is
// not 32 bytes, is no pairing; the stored bytes stay). pair() writes it with
// writeChecked and throws its ServiceFailure without changing anything when
// it does not persist; unpair() forgets it, then erases the record (throwing
// the same way when the erase does not persist).
//
// Destroying the client closes its browse, retry and channel quietly.
// Everything runs on the executor given (the main thread); the callbacks may
// call the client's operations.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/dnssd/dns_sd.h"
#include "core/platform/secrets/secret_store.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"
#include "core/sync/sync_pairing.h"
#include "core/sync/sync_state.h"
#include "core/sync/sync_transport.h"

namespace brindle {

struct SyncClientStatus {
    enum class Kind { failed, unpaired, searching, connecting, connected };
    Kind kind = Kind::unpaired;
    std::string message;  // only for failed
    bool operator==(const SyncClientStatus&) const = default;
};

struct SyncClientBuilders {
    // Opened when the client first browses.
    dnssd::SessionFactory dnsSd = dnssd::openAvahiSession;
    // The process environment, read by name.
    std::function<std::optional<std::string>(const std::string&)> environment;
};

class SyncClient {
public:
    using Status = SyncClientStatus;
    using Builders = SyncClientBuilders;

    static constexpr Clock::duration kRetryDelay = std::chrono::seconds(3);
    static constexpr std::string_view kRefusedText =
        " did not accept this pairing. Pair again from the Mac's menu: Pair iPhone…";

    SyncClient(Executor executor, std::shared_ptr<SecretStore> store, Builders builders = {});
    ~SyncClient();
    SyncClient(const SyncClient&) = delete;
    SyncClient& operator=(const SyncClient&) = delete;

    const std::optional<SyncPairing>& pairing() const { return pairing_; }
    const Status& status() const { return status_; }
    bool isPaired() const { return pairing_.has_value(); }
    bool isConnected() const { return status_.kind == Status::Kind::connected; }

    void pair(const SyncPairing& pairing);
    void unpair();
    void start();
    void stop();
    void refresh();
    // True when the request went out at once; false when it waits for the
    // next connection's first state (only the last request waits).
    bool showQR(std::optional<std::string> content);
    void sendCatalog(std::vector<Json> devices);

    // A QUARROW_SYNC_ENDPOINT value as host and port, or nothing.
    static std::optional<SyncEndpoint> parseEndpoint(std::string_view text);

    std::optional<SyncEndpoint> fixedEndpoint;
    std::string deviceName = "iPhone";
    std::function<std::optional<std::string>()> planRevision;
    std::function<void()> onStatus;
    std::function<void(const SyncState&)> onState;

private:
    struct Resolution {
        std::unique_ptr<dnssd::Operation> operation;
        bool answered = false;
        std::optional<dnssd::Location> location;
    };

    void set(Status status);
    void teardown();
    void search();
    void results(const std::vector<dnssd::Service>& services);
    void choose();
    void connect(const SyncEndpoint& endpoint, const SyncPairing& pairing);
    void hello(SyncChannel& channel);
    void scheduleRetry();
    bool flushQR();
    void flushCatalog();

    Executor executor_;
    std::shared_ptr<SecretStore> store_;
    Builders builders_;
    std::shared_ptr<dnssd::Session> dnsSd_;
    std::optional<SyncPairing> pairing_;
    Status status_;
    bool running_ = false;
    std::unique_ptr<dnssd::Operation> browse_;
    std::vector<std::string> order_;  // service names in the order the browse gave them
    std::map<std::string, Resolution> resolving_;
    std::unique_ptr<SyncChannel> channel_;
    std::optional<SyncEndpoint> channelEndpoint_;
    Debouncer retry_;
    std::optional<std::string> qrContent_;
    bool qrUnsent_ = false;
    std::optional<std::vector<Json>> catalog_;
    std::deque<SyncEndpoint> refused_;  // oldest refusal first
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace brindle
