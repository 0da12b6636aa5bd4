#pragma once
// The platform's DNS-SD client: browse one service type, resolve one browse
// result, publish one service of our own. The real one talks to the Avahi
// daemon (openAvahiSession); tests use an in-memory one.
//
// Every callback is posted to the executor the caller hands in (discovery
// gives each browse and each resolution its own strand), never run inside the
// platform library's own call stack. Destroying an operation stops it; no
// callback of it runs afterwards.
//
// Failures: an operation fails when the daemon is absent, refuses it, or goes
// away while it runs (a daemon that stops or restarts); each kind of
// operation reports that in its own way (below) and then reports nothing
// more. A session whose daemon went away connects afresh for its next
// operation, so a caller that tries again later finds a daemon that came
// back.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/executor.h"

namespace brindle::dnssd {

// One advertised service instance, as a browse reports it.
struct Service {
    std::string name;    // the instance name as advertised
    std::string type;    // "_hue._tcp"
    std::string domain;  // "local"
    // Where resolution asks (the platform's own interface index and protocol
    // numbers; -1 means any): the Avahi session takes an IPv4 sighting when
    // there is one, else the first, and asks for an address of that family.
    int interfaceIndex = -1;
    int protocol = -1;
};

// Where a service lives, as its resolution answered.
struct Location {
    std::string address;     // numeric address text, without interface scope
    int interfaceIndex = 0;  // the scope of a link-local address; 0 for none
    std::uint16_t port = 0;
    // The service's TXT record as key/value texts; a key without "=" has the
    // empty text. Only the first of repeated keys counts.
    std::map<std::string, std::string> txt;
};

// A service of ours to publish on every interface, in the default domain.
struct Publication {
    std::string name;  // the wanted instance name (see serviceInstanceName)
    std::string type;  // "_quarrow._tcp"
    std::uint16_t port = 0;
    std::map<std::string, std::string> txt;  // entries "key=value"
};

// What became of a publication.
struct PublishEvent {
    enum class Kind {
        established,  // the service is on the network under `name`
        failed,       // it could not be published (no daemon, refused); it stays off
    };
    Kind kind = Kind::failed;
    std::string name;  // the name in use: the wanted one, or a new one after a collision
};

// A DNS-SD instance name is at most 63 bytes: longer text is cut at the last
// whole UTF-8 character that fits. Bytes that are not UTF-8 are kept as they
// are, cut at 63.
std::string serviceInstanceName(const std::string& wanted);

class Operation {
public:
    virtual ~Operation() = default;
};

class Session {
public:
    virtual ~Session() = default;

    // Browses `type` in the default domain. `onResults` receives the complete
    // current result set each time it changes (in the order the services were
    // first seen), posted to `executor`. `onFailed` (may be empty) is posted
    // at most once, when the browse fails; the browse reports nothing after
    // it and the caller may start a new one.
    virtual std::unique_ptr<Operation> browse(const std::string& type, Executor executor,
                                              std::function<void(std::vector<Service>)> onResults,
                                              std::function<void()> onFailed) = 0;

    // Resolves one browse result. `onResolved` is posted to `executor` at
    // most once: the location, or nothing when resolution failed (the daemon
    // going away included). A resolution that never answers never calls it.
    virtual std::unique_ptr<Operation> resolve(const Service& service, Executor executor,
                                               std::function<void(std::optional<Location>)> onResolved) = 0;

    // Publishes a service (its name first cut by serviceInstanceName) until
    // the operation is destroyed. When another service holds the name, the
    // publication moves to the platform's next alternative ("Name #2", ...)
    // and goes on. `onEvent` is posted to `executor`: established (again
    // after each rename), or failed once (the daemon going away included),
    // after which the publication stays off the network.
    virtual std::unique_ptr<Operation> publish(const Publication& publication, Executor executor,
                                               std::function<void(PublishEvent)> onEvent) = 0;
};

// Opens the session one discovery or one sync end uses, on the main executor.
using SessionFactory = std::function<std::shared_ptr<Session>(Executor)>;

// A session with the system's Avahi daemon, reached over the system D-Bus
// (DBUS_SYSTEM_BUS_ADDRESS when set). Where the daemon or the bus is absent,
// browses and publications fail and resolutions answer nothing, at once;
// each later operation tries the daemon again. Never null.
std::shared_ptr<Session> openAvahiSession(Executor executor);

}  // namespace brindle::dnssd
