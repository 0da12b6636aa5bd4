// DNS-SD through the Avahi daemon. The client library runs on the main
// executor through AvahiAsioPoll; what it reports is copied out of its
// callbacks and posted to the executor of the operation that asked.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <string_view>
#include <utility>

#include "core/platform/dnssd/avahi_poll.h"
#include "core/platform/dnssd/dns_sd.h"

namespace brindle::dnssd {
namespace {

// Replaces every byte that does not begin a well-formed UTF-8 sequence with
// U+FFFD, so TXT values (arbitrary bytes on the wire) are always valid text.
std::string validUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; ok && k < length; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) >> 6) == 0x2;
        if (ok && length > 1) {
            // Reject overlong forms, surrogates and values past U+10FFFF.
            auto c1 = static_cast<unsigned char>(bytes[i + 1]);
            if (length == 2) ok = c >= 0xC2;
            if (length == 3) ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
            if (length == 4) ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (ok) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

std::map<std::string, std::string> txtRecord(AvahiStringList* list) {
    std::map<std::string, std::string> txt;
    for (auto* item = list; item; item = avahi_string_list_get_next(item)) {
        std::string_view entry(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                               avahi_string_list_get_size(item));
        auto equals = entry.find('=');
        auto key = entry.substr(0, equals);
        if (key.empty()) continue;  // an empty entry, or one without a key
        auto value = equals == std::string_view::npos ? std::string_view() : entry.substr(equals + 1);
        txt.emplace(validUtf8(key), validUtf8(value));  // the first of repeated keys stays
    }
    return txt;
}

// An operation that hears of its connection's failure.
class ConnectionUser {
public:
    virtual void connectionFailed() = 0;

protected:
    ~ConnectionUser() = default;
};

// The client connection; every operation holds it, so the client is freed
// only after its last browser or resolver. It has failed when the daemon or
// the bus could not be reached, or when the daemon went away later; then it
// tells the operations that use it, and the session makes a new one for the
// next operation.
struct Connection {
    explicit Connection(Executor executor) : poll(std::move(executor)) {
        int error = 0;
        client = avahi_client_new(poll.api(), static_cast<AvahiClientFlags>(0), &Connection::changed, this, &error);
        if (!client) failed = true;
    }
    ~Connection() {
        if (client) avahi_client_free(client);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool usable() const { return client && !failed; }
    void join(ConnectionUser* user) { users.push_back(user); }
    void leave(ConnectionUser* user) { std::erase(users, user); }

    static void changed(AvahiClient*, AvahiClientState state, void* userdata) noexcept {
        auto* self = static_cast<Connection*>(userdata);
        if (state != AVAHI_CLIENT_FAILURE || self->failed) return;
        self->failed = true;
        // A user may leave while it is told: tell a copy of the list, each
        // one only while it is still there.
        auto told = self->users;
        for (auto* user : told)
            if (std::find(self->users.begin(), self->users.end(), user) != self->users.end()) user->connectionFailed();
    }

    AvahiAsioPoll poll;
    AvahiClient* client = nullptr;
    bool failed = false;
    std::vector<ConnectionUser*> users;
};

// What an operation shares with the deliveries it posted: a delivery runs
// only while the operation still lives.
template <class Callback>
struct Delivery {
    Executor executor;
    Callback callback;
    bool stopped = false;

    template <class Value>
    static void post(const std::shared_ptr<Delivery>& delivery, Value value) {
        std::weak_ptr<Delivery> weak = delivery;
        asio::post(delivery->executor, [weak, value = std::move(value)]() mutable {
            auto delivery = weak.lock();
            if (delivery && !delivery->stopped) delivery->callback(std::move(value));
        });
    }
};

class AvahiBrowse final : public Operation, public ConnectionUser {
public:
    // A result set, or nothing for the failure.
    using Callback = std::function<void(std::optional<std::vector<Service>>)>;

    AvahiBrowse(std::shared_ptr<Connection> connection, const std::string& type, Executor executor,
                std::function<void(std::vector<Service>)> onResults, std::function<void()> onFailed)
        : connection_(std::move(connection)),
          delivery_(std::make_shared<Delivery<Callback>>(Delivery<Callback>{
              std::move(executor), [onResults = std::move(onResults),
                                    onFailed = std::move(onFailed)](std::optional<std::vector<Service>> results) {
                  if (results)
                      onResults(std::move(*results));
                  else if (onFailed)
                      onFailed();
              }})) {
        connection_->join(this);
        if (connection_->usable())
            browser_ =
                avahi_service_browser_new(connection_->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                          nullptr, static_cast<AvahiLookupFlags>(0), &AvahiBrowse::changed, this);
        if (!browser_) fail();
    }
    ~AvahiBrowse() override {
        delivery_->stopped = true;
        connection_->leave(this);
        if (browser_) avahi_service_browser_free(browser_);
    }
    AvahiBrowse(const AvahiBrowse&) = delete;
    AvahiBrowse& operator=(const AvahiBrowse&) = delete;

    void connectionFailed() override { fail(); }

private:
    struct Entry {
        Service service;
        std::vector<std::pair<int, int>> sightings;  // (interface, protocol)
    };

    void fail() {
        if (failed_) return;
        failed_ = true;
        Delivery<Callback>::post(delivery_, std::optional<std::vector<Service>>());
    }

    // Avahi reports one item per interface and protocol a service is seen
    // on; the result set holds one entry per service instance. It is
    // resolved where it was seen over IPv4 if it was, else where it was seen
    // first: resolution answers with an address of the protocol it asks
    // over, and a server advertised on both often listens on IPv4 alone.
    static void changed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                        const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                        void* userdata) noexcept {
        auto* self = static_cast<AvahiBrowse*>(userdata);
        if (event == AVAHI_BROWSER_FAILURE) {
            try {
                self->fail();
            } catch (...) {
                // Out of memory inside the library's callback: the failure is lost.
            }
            return;
        }
        if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || !name || !type || !domain) return;
        if (self->failed_) return;
        try {
            self->update(event == AVAHI_BROWSER_NEW, {interface, protocol}, name, type, domain);
        } catch (...) {
            // Out of memory inside the library's callback: this change is lost.
        }
    }

    void update(bool appeared, std::pair<int, int> sighting, const char* name, const char* type, const char* domain) {
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
            return entry.service.name == name && entry.service.type == type && entry.service.domain == domain;
        });
        if (appeared) {
            if (it == entries_.end()) {
                entries_.push_back({Service{name, type, domain, -1, -1}, {}});
                it = std::prev(entries_.end());
            }
            if (std::find(it->sightings.begin(), it->sightings.end(), sighting) == it->sightings.end())
                it->sightings.push_back(sighting);
        } else if (it != entries_.end()) {
            std::erase(it->sightings, sighting);
            if (it->sightings.empty()) {
                entries_.erase(it);
                it = entries_.end();
            }
        }
        if (it != entries_.end()) {
            auto where = std::find_if(it->sightings.begin(), it->sightings.end(),
                                      [](const std::pair<int, int>& s) { return s.second == AVAHI_PROTO_INET; });
            if (where == it->sightings.end()) where = it->sightings.begin();
            it->service.interfaceIndex = where->first;
            it->service.protocol = where->second;
        }
        std::vector<Service> current;
        current.reserve(entries_.size());
        for (auto& entry : entries_) current.push_back(entry.service);
        Delivery<Callback>::post(delivery_, std::move(current));
    }

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<Delivery<Callback>> delivery_;
    std::vector<Entry> entries_;
    AvahiServiceBrowser* browser_ = nullptr;
    bool failed_ = false;
};

class AvahiResolve final : public Operation, public ConnectionUser {
public:
    using Callback = std::function<void(std::optional<Location>)>;

    AvahiResolve(std::shared_ptr<Connection> connection, const Service& service, Executor executor, Callback onResolved)
        : connection_(std::move(connection)),
          delivery_(
              std::make_shared<Delivery<Callback>>(Delivery<Callback>{std::move(executor), std::move(onResolved)})) {
        connection_->join(this);
        if (connection_->usable())
            resolver_ = avahi_service_resolver_new(
                connection_->client, service.interfaceIndex < 0 ? AVAHI_IF_UNSPEC : service.interfaceIndex,
                service.protocol < 0 ? AVAHI_PROTO_UNSPEC : service.protocol, service.name.c_str(),
                service.type.c_str(), service.domain.empty() ? nullptr : service.domain.c_str(),
                service.protocol < 0 ? AVAHI_PROTO_UNSPEC : service.protocol,  // the address family asked over
                static_cast<AvahiLookupFlags>(0), &AvahiResolve::answered, this);
        if (!resolver_) finish(std::nullopt);
    }
    ~AvahiResolve() override {
        delivery_->stopped = true;
        connection_->leave(this);
        if (resolver_) avahi_service_resolver_free(resolver_);
    }
    AvahiResolve(const AvahiResolve&) = delete;
    AvahiResolve& operator=(const AvahiResolve&) = delete;

    void connectionFailed() override { finish(std::nullopt); }

private:
    static void answered(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                         const char*, const char*, const char*, const char*, const AvahiAddress* address, uint16_t port,
                         AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) noexcept {
        auto* self = static_cast<AvahiResolve*>(userdata);
        try {
            if (event != AVAHI_RESOLVER_FOUND || !address) return self->finish(std::nullopt);
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            if (!avahi_address_snprint(text, sizeof text, address)) return self->finish(std::nullopt);
            self->finish(Location{text, interface > 0 ? interface : 0, port, txtRecord(txt)});
        } catch (...) {
            // Out of memory inside the library's callback: left unanswered,
            // which the caller's time limit covers.
        }
    }

    void finish(std::optional<Location> location) {
        if (answered_) return;
        answered_ = true;
        Delivery<Callback>::post(delivery_, std::move(location));
    }

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<Delivery<Callback>> delivery_;
    bool answered_ = false;
    AvahiServiceResolver* resolver_ = nullptr;
};

// One entry group holding one service. A name another service holds (found
// when adding, or reported later as a collision) moves to the daemon's next
// alternative name and the group is committed again.
class AvahiPublish final : public Operation, public ConnectionUser {
public:
    using Callback = std::function<void(PublishEvent)>;

    AvahiPublish(std::shared_ptr<Connection> connection, const Publication& publication, Executor executor,
                 Callback onEvent)
        : connection_(std::move(connection)),
          delivery_(std::make_shared<Delivery<Callback>>(Delivery<Callback>{std::move(executor), std::move(onEvent)})),
          publication_(publication) {
        publication_.name = serviceInstanceName(publication.name);
        connection_->join(this);
        if (connection_->usable()) group_ = avahi_entry_group_new(connection_->client, &AvahiPublish::changed, this);
        if (!group_ || !commit()) fail();
    }
    ~AvahiPublish() override {
        delivery_->stopped = true;
        connection_->leave(this);
        if (group_) avahi_entry_group_free(group_);
    }
    AvahiPublish(const AvahiPublish&) = delete;
    AvahiPublish& operator=(const AvahiPublish&) = delete;

    void connectionFailed() override { fail(); }

private:
    static constexpr int kMostRenames = 100;

    static void changed(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) noexcept {
        auto* self = static_cast<AvahiPublish*>(userdata);
        if (!self->group_) self->group_ = group;  // a report from inside avahi_entry_group_new
        try {
            switch (state) {
                case AVAHI_ENTRY_GROUP_ESTABLISHED:
                    Delivery<Callback>::post(self->delivery_,
                                             PublishEvent{PublishEvent::Kind::established, self->publication_.name});
                    break;
                case AVAHI_ENTRY_GROUP_COLLISION:
                    if (!self->rename() || !self->commit()) self->fail();
                    break;
                case AVAHI_ENTRY_GROUP_FAILURE: self->fail(); break;
                default: break;
            }
        } catch (...) {
            // Out of memory inside the library's callback: the event is lost.
        }
    }

    bool rename() {
        if (++renames_ > kMostRenames) return false;
        char* next = avahi_alternative_service_name(publication_.name.c_str());
        if (!next) return false;
        publication_.name = serviceInstanceName(next);
        avahi_free(next);
        return true;
    }

    // Adds the service under the current name (renaming while the daemon
    // already knows the name) and commits the group.
    bool commit() {
        AvahiStringList* txt = nullptr;
        for (auto& [key, value] : publication_.txt) txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
        int result = AVAHI_OK;
        for (;;) {
            avahi_entry_group_reset(group_);
            result = avahi_entry_group_add_service_strlst(
                group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
                publication_.name.c_str(), publication_.type.c_str(), nullptr, nullptr, publication_.port, txt);
            if (result != AVAHI_ERR_COLLISION || !rename()) break;
        }
        avahi_string_list_free(txt);
        return result == AVAHI_OK && avahi_entry_group_commit(group_) == AVAHI_OK;
    }

    void fail() {
        if (failed_) return;
        failed_ = true;
        Delivery<Callback>::post(delivery_, PublishEvent{PublishEvent::Kind::failed, publication_.name});
    }

    std::shared_ptr<Connection> connection_;
    std::shared_ptr<Delivery<Callback>> delivery_;
    Publication publication_;
    AvahiEntryGroup* group_ = nullptr;
    int renames_ = 0;
    bool failed_ = false;
};

class AvahiSession final : public Session {
public:
    explicit AvahiSession(Executor executor)
        : executor_(executor), connection_(std::make_shared<Connection>(std::move(executor))) {}

    std::unique_ptr<Operation> browse(const std::string& type, Executor executor,
                                      std::function<void(std::vector<Service>)> onResults,
                                      std::function<void()> onFailed) override {
        return std::make_unique<AvahiBrowse>(live(), type, std::move(executor), std::move(onResults),
                                             std::move(onFailed));
    }

    std::unique_ptr<Operation> resolve(const Service& service, Executor executor,
                                       std::function<void(std::optional<Location>)> onResolved) override {
        return std::make_unique<AvahiResolve>(live(), service, std::move(executor), std::move(onResolved));
    }

    std::unique_ptr<Operation> publish(const Publication& publication, Executor executor,
                                       std::function<void(PublishEvent)> onEvent) override {
        return std::make_unique<AvahiPublish>(live(), publication, std::move(executor), std::move(onEvent));
    }

private:
    // The connection, made anew when the last one failed (the daemon was
    // absent or went away). Operations still holding the old one keep it
    // until they end.
    const std::shared_ptr<Connection>& live() {
        if (!connection_->usable()) connection_ = std::make_shared<Connection>(executor_);
        return connection_;
    }

    Executor executor_;
    std::shared_ptr<Connection> connection_;
};

}  // namespace

std::string serviceInstanceName(const std::string& wanted) {
    constexpr std::size_t kMostBytes = 63;
    if (wanted.size() <= kMostBytes) return wanted;
    std::size_t cut = kMostBytes;
    // Step back over continuation bytes to the start of the character that
    // does not fit; a run of them longer than a character is no UTF-8.
    std::size_t back = cut;
    while (back > 0 && cut - back < 4 && (static_cast<unsigned char>(wanted[back]) & 0xC0) == 0x80) --back;
    if ((static_cast<unsigned char>(wanted[back]) & 0xC0) != 0x80 && cut - back < 4) cut = back;
    return wanted.substr(0, cut);
}

std::shared_ptr<Session> openAvahiSession(Executor executor) {
    return std::make_shared<AvahiSession>(std::move(executor));
}

}  // namespace brindle::dnssd
