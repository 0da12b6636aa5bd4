/*
 * Keeps one channel open to the paired peer. search() connects to a fixed endpoint or browses;
 * results() resolves what was found, choose() picks an endpoint whose id matches the pairing, and
 * connect() ends the browse and opens the channel. The peer's first valid state message, not the
 * open channel, makes the status connected and releases a waiting QR code and catalog. A close or
 * a failed browse leads through scheduleRetry() back to search(). Callbacks hold a weak reference
 * to life_ and do nothing once it has expired.
 */
#include "core/sync/sync_client.h"

#include <algorithm>
#include <cstdlib>

namespace brindle {
namespace {

std::optional<std::string> processEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

SyncEndpoint endpointOf(const dnssd::Location& location) {
    // An IPv6 address gets its interface as a scope, so "fe80::1" on interface 3 becomes
    // "fe80::1%3"; an IPv4 address has no colon and stays as it is.
    std::string host = location.address;
    if (location.interfaceIndex > 0 && host.find(':') != std::string::npos)
        host += "%" + std::to_string(location.interfaceIndex);
    return {host, location.port};
}

}  // namespace

SyncClient::SyncClient(Executor executor, std::shared_ptr<SecretStore> store, Builders builders)
    : executor_(std::move(executor)),
      store_(std::move(store)),
      builders_(std::move(builders)),
      pairing_(loadPairing(*store_)),
      retry_(executor_, kRetryDelay) {
    // Assigned directly rather than through set(), as onStatus cannot have been given yet.
    status_.kind = pairing_ ? Status::Kind::searching : Status::Kind::unpaired;
    auto environment = builders_.environment ? builders_.environment : processEnvironment;
    if (auto value = environment("QUARROW_SYNC_ENDPOINT")) fixedEndpoint = parseEndpoint(*value);
}

SyncClient::~SyncClient() {
    // Goes first, so a callback that still runs while the members below are taken down finds life
    // expired and leaves the object alone.
    life_.reset();
    retry_.cancel();
    resolving_.clear();
    browse_.reset();
    channel_.reset();  // closes without a callback
}

std::optional<SyncEndpoint> SyncClient::parseEndpoint(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        auto colon = text.find(':');
        auto piece = text.substr(0, colon);
        if (!piece.empty()) pieces.push_back(piece);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    if (pieces.size() != 2 || pieces[1].empty()) return std::nullopt;
    unsigned long port = 0;
    for (char c : pieces[1]) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<unsigned long>(c - '0');
        // Checked after each digit, so a long run of digits cannot overflow: "70000" is refused at
        // its fifth digit, while "65535" passes.
        if (port > 65535) return std::nullopt;
    }
    return SyncEndpoint{std::string(pieces[0]), static_cast<std::uint16_t>(port)};
}

void SyncClient::set(Status status) {
    if (status == status_) return;
    status_ = std::move(status);
    if (onStatus) {
        // The copy keeps the running callable alive even if the callback assigns a new onStatus.
        auto callback = onStatus;
        callback();
    }
}

void SyncClient::pair(const SyncPairing& pairing) {
    store_->writeChecked(pairing.stored());
    teardown();
    pairing_ = pairing;
    // Refusals were earned with the former pairing's key and say nothing about the new one.
    refused_.clear();
    set({Status::Kind::searching, {}});
    if (running_) search();
}

void SyncClient::unpair() {
    qrContent_.reset();
    qrUnsent_ = false;
    teardown();
    pairing_.reset();
    refused_.clear();
    set({Status::Kind::unpaired, {}});
    store_->writeChecked(std::nullopt);
}

void SyncClient::start() {
    if (running_) return;
    running_ = true;
    if (pairing_) search();
}

void SyncClient::stop() {
    running_ = false;
    teardown();
    if (pairing_) set({Status::Kind::searching, {}});
}

void SyncClient::refresh() {
    if (!running_ || !pairing_) return;
    // A live connection is kept and only greeted again, with the current plan revision; otherwise
    // the search restarts at once instead of waiting for the retry.
    if (channel_ && isConnected()) return hello(*channel_);
    teardown();
    search();
}

void SyncClient::teardown() {
    retry_.cancel();
    resolving_.clear();
    order_.clear();
    browse_.reset();
    channel_.reset();  // closes without a callback
    channelEndpoint_.reset();
}

void SyncClient::search() {
    if (!running_ || !pairing_ || channel_) return;
    if (fixedEndpoint) return connect(*fixedEndpoint, *pairing_);
    if (browse_) return;
    // A failed status stays while browsing, so the refusal text remains visible until the next
    // connection attempt.
    if (status_.kind != Status::Kind::failed) set({Status::Kind::searching, {}});
    if (!dnsSd_) dnsSd_ = builders_.dnsSd(executor_);
    std::weak_ptr<int> life = life_;
    browse_ = dnsSd_->browse(
        std::string(SyncTransport::serviceType), executor_,
        [this, life](std::vector<dnssd::Service> services) {
            if (!life.expired()) results(services);
        },
        [this, life] {
            // The browse failed (no daemon, or it went away): search again
            // later; the status stays.
            if (!life.expired() && browse_ && !channel_) scheduleRetry();
        });
}

void SyncClient::results(const std::vector<dnssd::Service>& services) {
    if (channel_ || !pairing_ || !browse_) return;
    std::vector<std::string> names;
    for (auto& service : services) names.push_back(service.name);
    // The list is the whole current set: a service missing from it loses its resolution, while one
    // still present keeps its answer and is not resolved again.
    std::erase_if(resolving_,
                  [&](const auto& entry) { return std::find(names.begin(), names.end(), entry.first) == names.end(); });
    order_ = names;
    std::weak_ptr<int> life = life_;
    for (auto& service : services) {
        if (resolving_.count(service.name)) continue;
        auto& resolution = resolving_[service.name];
        resolution.operation = dnsSd_->resolve(
            service, executor_, [this, life, name = service.name](std::optional<dnssd::Location> location) {
                if (life.expired()) return;
                auto it = resolving_.find(name);
                // The service may have left the list before its answer came.
                if (it == resolving_.end()) return;
                it->second.answered = true;
                it->second.location = std::move(location);
                choose();
            });
    }
    choose();
}

void SyncClient::choose() {
    if (channel_ || !pairing_ || !browse_) return;
    std::vector<SyncEndpoint> matches;
    bool waiting = false;
    for (auto& name : order_) {
        auto it = resolving_.find(name);
        if (it == resolving_.end()) continue;
        if (!it->second.answered) waiting = true;
        if (!it->second.location) continue;
        auto id = it->second.location->txt.find("id");
        if (id != it->second.location->txt.end() && id->second == pairing_->id)
            matches.push_back(endpointOf(*it->second.location));
    }
    auto refusedAt = [&](const SyncEndpoint& endpoint) {
        return std::find(refused_.begin(), refused_.end(), endpoint);
    };
    // The first match without a refusal wins at once, in browse order, even while other services
    // are still unresolved.
    for (auto& endpoint : matches)
        if (refusedAt(endpoint) == refused_.end()) return connect(endpoint, *pairing_);
    if (waiting || matches.empty()) return;
    // With every match refused and no answer outstanding, the one refused longest ago is tried
    // again. With refused_ as {A, B}, A at index 0 is chosen; if it is refused again it moves to
    // the back, and B is next.
    auto oldest = std::min_element(matches.begin(), matches.end(),
                                   [&](const auto& a, const auto& b) { return refusedAt(a) < refusedAt(b); });
    connect(*oldest, *pairing_);
}

void SyncClient::connect(const SyncEndpoint& endpoint, const SyncPairing& pairing) {
    resolving_.clear();
    order_.clear();
    browse_.reset();
    set({Status::Kind::connecting, {}});
    channel_ = std::make_unique<SyncChannel>(executor_, endpoint, SyncTransport::parameters(pairing.key));
    channelEndpoint_ = endpoint;
    SyncChannel* channel = channel_.get();
    std::weak_ptr<int> life = life_;
    channel->onReady = [this, life, channel] {
        // The captured pointer is compared before use, so a late callback of a replaced channel is
        // ignored.
        if (!life.expired() && channel_.get() == channel) hello(*channel);
    };
    channel->onMessage = [this, life, channel](Json message) {
        if (life.expired() || channel_.get() != channel) return;
        auto state = SyncState::fromMessage(message);
        if (!state) return;
        // A valid state message proves that this endpoint accepts the key, so its earlier refusal
        // no longer counts against it.
        if (channelEndpoint_) std::erase(refused_, *channelEndpoint_);
        set({Status::Kind::connected, {}});
        flushQR();
        flushCatalog();
        // Checked again because the status callback may have closed or replaced the channel.
        if (onState && channel_.get() == channel) {
            auto callback = onState;
            callback(*state);
        }
    };
    channel->onClose = [this, life, channel, name = pairing.name, endpoint](std::optional<SyncChannelError> error) {
        if (life.expired() || channel_.get() != channel) return;
        // The local keeps the channel, and with it this running callback, alive until the handler
        // returns, while channel_ is already null for the retry that follows.
        auto closing = std::move(channel_);
        channelEndpoint_.reset();
        if (error && error->kind == SyncChannelError::Kind::tls) {
            // Erasing before appending keeps each endpoint in the list once, ordered from oldest
            // to newest refusal, which choose() relies on.
            std::erase(refused_, endpoint);
            refused_.push_back(endpoint);
            set({Status::Kind::failed, name + std::string(kRefusedText)});
        } else if (running_) {
            set({Status::Kind::searching, {}});
        }
        scheduleRetry();
    };
    channel->start();
}

void SyncClient::hello(SyncChannel& channel) {
    std::optional<std::string> revision = planRevision ? planRevision() : std::nullopt;
    channel.send(Json{{"type", "hello"}, {"device", deviceName}, {"rev", revision.value_or("")}});
}

void SyncClient::scheduleRetry() {
    if (!running_ || !pairing_) return;
    retry_.cancel();
    resolving_.clear();
    order_.clear();
    // search() returns early while a browse exists, so the old one must go for the retry to start
    // a new one.
    browse_.reset();
    std::weak_ptr<int> life = life_;
    retry_.request([this, life] {
        if (!life.expired()) search();
    });
}

bool SyncClient::flushQR() {
    // The flag, not the content, tells whether something waits: with no content the message is
    // still sent, just without that member. Unsent, it stays set until the next state message
    // flushes it.
    if (!qrUnsent_ || !channel_ || !isConnected()) return false;
    Json message{{"type", "showQR"}};
    if (qrContent_) message["content"] = *qrContent_;
    channel_->send(message);
    qrUnsent_ = false;
    return true;
}

void SyncClient::flushCatalog() {
    if (!catalog_ || !channel_ || !isConnected()) return;
    channel_->send(Json{{"type", "catalog"}, {"devices", Json(*catalog_)}});
    // Cleared once handed to the channel, so a reconnect does not send the same catalog again.
    catalog_.reset();
}

bool SyncClient::showQR(std::optional<std::string> content) {
    qrContent_ = std::move(content);
    qrUnsent_ = true;
    return flushQR();
}

void SyncClient::sendCatalog(std::vector<Json> devices) {
    // A newer list replaces one still waiting, so only the latest is sent after connecting.
    catalog_ = std::move(devices);
    flushCatalog();
}

}  // namespace brindle
