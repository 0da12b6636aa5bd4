#pragma once
// The Mac's end of the phone sync.
//
// It keeps the Mac's one pairing in a SecretStore, listens for paired phones
// on a TLS pre-shared-key listener built from the pairing key (SyncTransport),
// publishes that listener through DNS-SD unless started without advertising,
// answers a phone's "hello" with the host's current state and sends the state
// to every greeted phone on broadcast(). The state carries the plan only to a
// phone whose known revision differs from the state's.
//
// Phone messages: "hello" ("device": the phone's name, "iPhone" when missing,
// empty or not text; "rev": the revision it holds) names the phone and is
// answered with the state; "showQR" ("content": text or nothing) and
// "catalog" ("devices": a list of objects, else the message is dropped) reach
// the host only from a phone that has said hello. Nothing else is answered.
//
// Pairing record: loaded at construction (nothing readable, or a key that is
// not 32 bytes, is no pairing); enable() and reset() write it with
// writeChecked and throw its ServiceFailure without changing anything when it
// does not persist; disable() drops the pairing, stops, then erases the record
// (throwing the same way when the erase does not persist).
//
// Listener: on `listenAddress` (default: every address) at `listenPort`
// (default: a port the system picks). When it fails while running it is
// dropped and started again 2 s later (Clock time) with the remembered
// advertising choice; stop() and disable() cancel that restart, and events
// of listeners no longer current are ignored. When it cannot be created the
// server stays stopped.
//
// Connections that have not completed their TLS handshake: at most
// kMostHandshakes at once; a newcomer finding them all taken is preferred,
// and one of them is closed: the first to arrive of those that have sent
// nothing yet, else the first to arrive. Each must send its first byte
// within SyncTransport::kFirstByteLimit and complete its handshake within
// SyncTransport::kHandshakeLimit (SyncChannel), so silent or slow
// connections from anyone on the network cannot keep a paired phone out.
// The advertised name is the pairing's name cut to 63 bytes, renamed by the
// DNS-SD layer on a collision; TXT "id=<pairing id>".
//
// onPeersChanged is raised after a phone's first hello (once answered), when
// a greeted phone's channel closes, when the publication is first reported
// established for the current listener, at the end of every stop(), and when
// the running state changes otherwise (a listener failure). A state whose
// message passes the frame limit is not sent: the phone's revision stays and
// onStateTooLarge names the phone. Destroying the server closes its listener
// and channels quietly. Everything runs on the executor given (the main
// thread); the callbacks may call the server's operations.
#include <boost/asio/ip/address.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/dnssd/dns_sd.h"
#include "core/platform/secrets/secret_store.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"
#include "core/sync/sync_pairing.h"
#include "core/sync/sync_state.h"
#include "core/sync/sync_transport.h"

namespace brindle {

struct SyncServerBuilders {
    // Opened when the server first publishes.
    dnssd::SessionFactory dnsSd = dnssd::openAvahiSession;
    // Where the listener binds; nothing: every address (IPv6 and IPv4,
    // or IPv4 alone where IPv6 is off).
    std::optional<boost::asio::ip::address> listenAddress;
    // The listener's port; 0: one the system picks.
    std::uint16_t listenPort = 0;
};

class SyncServer {
public:
    using Builders = SyncServerBuilders;

    static constexpr Clock::duration kRestartDelay = std::chrono::seconds(2);
    static constexpr std::size_t kMostHandshakes = 16;

    SyncServer(Executor executor, std::shared_ptr<SecretStore> store, Builders builders = {});
    ~SyncServer();
    SyncServer(const SyncServer&) = delete;
    SyncServer& operator=(const SyncServer&) = delete;

    const std::optional<SyncPairing>& pairing() const { return pairing_; }
    bool isEnabled() const { return pairing_.has_value(); }
    bool isAdvertised() const { return advertised_; }
    bool isRunning() const;
    // The names of the greeted phones, sorted.
    std::vector<std::string> connectedDevices() const;
    std::optional<std::uint16_t> port() const;

    SyncPairing enable(const std::string& name);
    SyncPairing reset(const std::string& name);
    void start(bool advertise = true);
    void stop();
    void disable();
    void broadcast();

    std::function<SyncState()> snapshot;
    std::function<void()> onPeersChanged;
    std::function<void(std::optional<std::string> content, const std::string& device)> onShowQR;
    std::function<void(const std::vector<Json>& devices, const std::string& device)> onCatalog;
    std::function<void(const std::string& device)> onStateTooLarge;

private:
    struct Peer;
    struct Listener;

    void restart();
    void startListening();
    void accept(Listener& listener);
    void adopt(boost::asio::ip::tcp::socket socket);
    void listenerFailed(unsigned generation);
    void sendState(const SyncState& state, Peer& peer);
    void handle(const Json& message, SyncChannel* key);
    void raisePeersChanged();

    Executor executor_;
    std::shared_ptr<SecretStore> store_;
    Builders builders_;
    std::shared_ptr<dnssd::Session> dnsSd_;
    std::unique_ptr<Listener> listener_;
    std::unique_ptr<dnssd::Operation> publication_;
    std::map<SyncChannel*, std::unique_ptr<Peer>> peers_;
    bool advertise_ = true;
    std::optional<SyncPairing> pairing_;
    std::shared_ptr<const SyncParameters> parameters_;
    bool advertised_ = false;
    unsigned generation_ = 0;     // of the current listener
    std::uint64_t arrivals_ = 0;  // connections accepted so far
    Debouncer restart_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace brindle
