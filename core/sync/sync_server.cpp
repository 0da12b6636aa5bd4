/*
 * Runs the listening end of the sync: start() binds a port, publishes it if asked and begins
 * accepting, adopt() wraps an accepted socket in a channel, and handle() acts on the messages that
 * channel delivers. Peers live in peers_ under their channel's address, and a non-empty name marks
 * one as greeted. Handlers that fire later hold a weak reference to life_, and those tied to a
 * listener also its generation, so a late event can tell that its server or listener is gone. A
 * new key or name goes through restart(), because start() leaves a running listener alone.
 */
#include "core/sync/sync_server.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace brindle {

using tcp = asio::ip::tcp;

// A peer owns the channel whose address is its key in peers_, so the key points to a live channel
// for as long as the entry exists.
struct SyncServer::Peer {
    std::unique_ptr<SyncChannel> channel;
    std::uint64_t arrival = 0;  // the order of acceptance
    std::string name;           // empty until the phone's first hello
    std::string revision;       // the plan revision the phone is known to hold
};

struct SyncServer::Listener {
    Listener(const Executor& executor, unsigned generation) : acceptor(executor), generation(generation) {}
    tcp::acceptor acceptor;
    unsigned generation;
};

namespace {

// Each step runs only when the ones before it succeeded. An acceptor left open by a failed attempt
// is closed first, so the caller can try again with another protocol. The v6-only option has to be
// cleared before bind for one IPv6 socket to take IPv4 connections too.
bool bindAndListen(tcp::acceptor& acceptor, const tcp::endpoint& where, bool dualStack) {
    boost::system::error_code error;
    if (acceptor.is_open()) acceptor.close(error);
    acceptor.open(where.protocol(), error);
    if (!error && dualStack) acceptor.set_option(asio::ip::v6_only(false), error);
    if (!error) acceptor.bind(where, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    return !error;
}

}  // namespace

SyncServer::SyncServer(Executor executor, std::shared_ptr<SecretStore> store, Builders builders)
    : executor_(std::move(executor)),
      store_(std::move(store)),
      builders_(std::move(builders)),
      pairing_(loadPairing(*store_)),
      restart_(executor_, kRestartDelay) {}

SyncServer::~SyncServer() {
    // Goes first, so a handler that is still queued finds it expired and leaves the members alone.
    // Unlike stop(), the destructor raises no callback.
    life_.reset();
    restart_.cancel();
    publication_.reset();
    listener_.reset();
    peers_.clear();  // each channel closes without a callback
}

bool SyncServer::isRunning() const { return listener_ != nullptr; }

std::vector<std::string> SyncServer::connectedDevices() const {
    std::vector<std::string> names;
    for (auto& [key, peer] : peers_)
        if (!peer->name.empty()) names.push_back(peer->name);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::uint16_t> SyncServer::port() const {
    if (!listener_) return std::nullopt;
    boost::system::error_code error;
    // Asked of the bound socket, because with a listenPort of 0 only the system knows the number
    // it picked.
    auto endpoint = listener_->acceptor.local_endpoint(error);
    if (error) return std::nullopt;
    return endpoint.port();
}

SyncPairing SyncServer::enable(const std::string& name) {
    if (!pairing_) return reset(name);
    if (pairing_->name == name) {
        start(true);
        return *pairing_;
    }
    // The id and key stay, so phones keep their pairing. The restart is still needed, because the
    // publication carries the name.
    SyncPairing renamed = *pairing_;
    renamed.name = name;
    store_->writeChecked(renamed.stored());
    pairing_ = renamed;
    restart();
    return renamed;
}

SyncPairing SyncServer::reset(const std::string& name) {
    SyncPairing fresh = SyncPairing::generate(name);
    store_->writeChecked(fresh.stored());
    pairing_ = fresh;
    // Closes the channels made with the old key and lets start() build parameters_ from the new
    // one.
    restart();
    return fresh;
}

void SyncServer::restart() {
    stop();
    start(advertise_);
}

void SyncServer::start(bool advertise) {
    advertise_ = advertise;
    // The advertising choice is stored before this return, so a call on a running server changes
    // only the next start, not the present publication.
    if (!pairing_ || listener_) return;
    restart_.cancel();
    auto listener = std::make_unique<Listener>(executor_, ++generation_);
    bool bound = false;
    if (builders_.listenAddress) {
        bound = bindAndListen(listener->acceptor, {*builders_.listenAddress, builders_.listenPort}, false);
    } else {
        bound = bindAndListen(listener->acceptor, {tcp::v6(), builders_.listenPort}, true) ||
                bindAndListen(listener->acceptor, {tcp::v4(), builders_.listenPort}, false);
    }
    if (!bound) return;
    parameters_ = SyncTransport::parameters(pairing_->key);
    listener_ = std::move(listener);
    if (advertise_) {
        if (!dnsSd_) dnsSd_ = builders_.dnsSd(executor_);
        dnssd::Publication publication{
            pairing_->name, std::string(SyncTransport::serviceType), *port(), {{"id", pairing_->id}}};
        std::weak_ptr<int> life = life_;
        unsigned generation = generation_;
        publication_ = dnsSd_->publish(publication, executor_, [this, life, generation](dnssd::PublishEvent event) {
            // life is tested first, since the other conditions read members that are gone once the
            // server is destroyed. advertised_ lets only the first established event of a listener
            // raise the callback.
            if (life.expired() || !listener_ || listener_->generation != generation) return;
            if (event.kind == dnssd::PublishEvent::Kind::established && !advertised_) {
                advertised_ = true;
                raisePeersChanged();
            }
        });
    }
    accept(*listener_);
    raisePeersChanged();
}

void SyncServer::accept(Listener& listener) {
    std::weak_ptr<int> life = life_;
    unsigned generation = listener.generation;
    listener.acceptor.async_accept([this, life, generation](boost::system::error_code error, tcp::socket socket) {
        if (life.expired() || !listener_ || listener_->generation != generation) return;
        if (error == asio::error::operation_aborted) return;
        if (error) {
            // Out of descriptors or a connection the peer dropped while it
            // waited are not the listener's failure.
            if (error == asio::error::connection_aborted || error == asio::error::no_descriptors ||
                error == asio::error::no_buffer_space)
                return accept(*listener_);
            return listenerFailed(generation);
        }
        adopt(std::move(socket));
        // The next accept is begun only after this one is dealt with, so a listener has at most
        // one pending.
        if (listener_ && listener_->generation == generation) accept(*listener_);
    });
}

void SyncServer::adopt(tcp::socket socket) {
    // When every handshake slot is taken the newcomer is preferred: a
    // connection is closed (quietly: it never said hello), the first to
    // arrive of those that have sent nothing yet, else the first to arrive
    // of all. Silent connections thus go before a phone that has begun its
    // handshake, however fast they come back.
    std::size_t handshaking = 0;
    auto chosen = peers_.end();
    // With arrival 3 heard and arrivals 5 and 7 silent, 5 is chosen: it beats 3 by being silent,
    // and 7 does not beat 5 because it came later.
    auto before = [](const Peer& a, const Peer& b) {
        bool aSilent = !a.channel->hasHeard(), bSilent = !b.channel->hasHeard();
        return aSilent != bSilent ? aSilent : a.arrival < b.arrival;
    };
    for (auto it = peers_.begin(); it != peers_.end(); ++it) {
        const SyncChannel& channel = *it->second->channel;
        // Channels past their handshake neither count towards the limit nor can be chosen for
        // closing.
        if (channel.isReady() || channel.isClosed()) continue;
        ++handshaking;
        if (chosen == peers_.end() || before(*it->second, *chosen->second)) chosen = it;
    }
    if (handshaking >= kMostHandshakes && chosen != peers_.end()) peers_.erase(chosen);
    auto peer = std::make_unique<Peer>();
    peer->arrival = arrivals_++;
    peer->channel = std::make_unique<SyncChannel>(std::move(socket), parameters_);
    SyncChannel* key = peer->channel.get();
    std::weak_ptr<int> life = life_;
    key->onMessage = [this, life, key](Json message) {
        if (!life.expired()) handle(message, key);
    };
    key->onClose = [this, life, key](std::optional<SyncChannelError>) {
        if (life.expired()) return;
        auto it = peers_.find(key);
        if (it == peers_.end()) return;
        // Moved out before the erase, because the channel is still running this callback and must
        // outlive it. With the entry gone, connectedDevices() no longer lists the phone when the
        // host is told.
        auto gone = std::move(it->second);
        peers_.erase(it);
        if (!gone->name.empty()) raisePeersChanged();
    };
    peers_.emplace(key, std::move(peer));
    // Started last, so that its callbacks find the peer already in peers_.
    key->start();
}

// Drops only the listener and its publication. Phones already connected keep their channels, which
// stop() would have closed.
void SyncServer::listenerFailed(unsigned generation) {
    if (!listener_ || listener_->generation != generation) return;
    publication_.reset();
    listener_.reset();
    advertised_ = false;
    std::weak_ptr<int> life = life_;
    restart_.request([this, life] {
        if (!life.expired()) start(advertise_);
    });
    raisePeersChanged();
}

void SyncServer::stop() {
    restart_.cancel();
    publication_.reset();
    listener_.reset();
    advertised_ = false;
    // peers_ is emptied before the channels are destroyed. The clear is needed because a
    // moved-from map is not guaranteed to be empty.
    auto closing = std::move(peers_);
    peers_.clear();
    closing.clear();  // each channel closes without a callback
    raisePeersChanged();
}

void SyncServer::disable() {
    // Dropped before stop(), so a start() called from onPeersChanged finds no pairing and returns.
    // If the erase below throws, the server is already stopped and unpaired.
    pairing_.reset();
    stop();
    store_->writeChecked(std::nullopt);
}

void SyncServer::broadcast() {
    if (!snapshot) return;
    SyncState state = snapshot();
    // The keys are collected first and looked up again one by one, because sendState can call
    // onStateTooLarge, and the host may change peers_ from there.
    std::vector<SyncChannel*> greeted;
    for (auto& [key, peer] : peers_)
        if (!peer->name.empty()) greeted.push_back(key);
    for (auto* key : greeted) {
        auto it = peers_.find(key);
        if (it != peers_.end()) sendState(state, *it->second);
    }
}

void SyncServer::sendState(const SyncState& state, Peer& peer) {
    if (peer.channel->isClosed()) return;
    // A phone known to hold "a" gets the plan with state "b"; once that is sent its revision is
    // "b", and the next broadcast of "b" leaves the plan out.
    if (peer.channel->send(state.message(state.revision != peer.revision))) {
        peer.revision = state.revision;
    } else if (onStateTooLarge) {
        auto callback = onStateTooLarge;
        callback(peer.name);
    }
}

void SyncServer::handle(const Json& message, SyncChannel* key) {
    auto it = peers_.find(key);
    if (it == peers_.end()) return;
    Peer& peer = *it->second;
    auto type = json::text(message, "type");
    if (type == "hello") {
        // Taken before the name is set below. A repeated hello updates the name and revision and
        // is answered again, but does not raise onPeersChanged.
        bool first = peer.name.empty();
        auto device = json::text(message, "device");
        peer.name = device && !device->empty() ? *device : "iPhone";
        peer.revision = json::text(message, "rev").value_or("");
        if (snapshot) {
            SyncState state = snapshot();
            // Looked up again because snapshot() is host code that may have closed this peer,
            // which would leave the earlier reference dangling.
            auto again = peers_.find(key);
            if (again != peers_.end()) sendState(state, *again->second);
        }
        if (first) raisePeersChanged();
    } else if (type == "showQR") {
        if (peer.name.empty() || !onShowQR) return;
        auto callback = onShowQR;
        callback(json::text(message, "content"), peer.name);
    } else if (type == "catalog") {
        if (peer.name.empty() || !onCatalog) return;
        const Json* devices = json::array(message, "devices");
        if (!devices || !json::isArrayOfObjects(*devices)) return;
        auto callback = onCatalog;
        callback(std::vector<Json>(devices->begin(), devices->end()), peer.name);
    }
}

void SyncServer::raisePeersChanged() {
    if (!onPeersChanged) return;
    // Called through a copy, so the function stays alive while it runs even if the host replaces
    // onPeersChanged from inside it.
    auto callback = onPeersChanged;
    callback();
}

}  // namespace brindle
