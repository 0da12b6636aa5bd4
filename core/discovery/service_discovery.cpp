/*
 * Browses for one service type during a time window, then proves each result reachable by
 * connecting to it, and maps what is left to candidate records. The browse step and each
 * resolution run on a strand of their own, so their callbacks share state without a lock. A
 * resolution that fails yields an empty outcome and the service is dropped, while cancellation
 * travels to the caller as an error. The Hue lookup turns to the cloud only after the local browse
 * has produced no candidate.
 */
#include "core/discovery/service_discovery.h"

#include <algorithm>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/url/parse.hpp>

#include "core/net/http_client.h"

namespace brindle::ServiceDiscovery {
namespace {

using Strand = asio::strand<Executor>;

// Where a resolved service lives, with the TXT record its resolution carried.
struct Place {
    std::string host;
    std::int64_t port = 0;
    std::map<std::string, std::string> txt;
};
using Outcome = std::optional<Place>;

Clock::duration windowOf(double seconds) {
    // The comparison is negated because NaN compares false with everything, so a plain seconds <=
    // 0 would let it through. Infinity passes here and is capped below.
    if (!(seconds > 0)) return Clock::duration::zero();  // negative, zero and NaN
    // A day is more than any page waits; it keeps the conversion in range.
    double capped = std::min(seconds, 86400.0);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(capped));
}

// The browse step, run on its own strand: every result set the browser
// reports replaces the box's value, and at the deadline the browser is
// stopped and the last set taken. A service that disappeared by then is not
// in it.
Task<std::vector<dnssd::Service>> collect(std::shared_ptr<dnssd::Session> session, std::string type,
                                          Clock::duration window) {
    Executor strand = co_await asio::this_coro::executor;
    // Shared with the callback, which holds its own reference, so the vector outlives whichever of
    // the two ends first. The browser gets this coroutine's strand for its reports, which is why
    // no lock guards the box.
    auto box = std::make_shared<std::vector<dnssd::Service>>();
    // A browse that fails leaves what it found so far.
    auto browser =
        session->browse(type, strand, [box](std::vector<dnssd::Service> current) { *box = std::move(current); }, {});
    co_await sleepFor(window);
    browser.reset();
    co_return std::move(*box);
}

// One resolution, on its own strand: the platform's answer, then a TCP
// connection to it, all within kResolveLimit. Whichever of the connection,
// a failure or the deadline comes first finishes it; the caller is resumed
// exactly once. No byte is sent on the connection. A cancelled caller is
// resumed with the cancellation error.
class Resolution : public std::enable_shared_from_this<Resolution> {
public:
    using Signature = void(boost::system::error_code, Outcome);
    using Handler = asio::any_completion_handler<Signature>;

    // Socket and timer are built on the strand, so their completion handlers run there too and may
    // touch finished_ without a lock.
    Resolution(Strand strand, Handler handler)
        : strand_(strand), handler_(std::move(handler)), socket_(strand), deadline_(strand) {}

    void start(std::shared_ptr<dnssd::Session> session, dnssd::Service service) {
        auto slot = asio::get_associated_cancellation_slot(handler_);
        if (slot.is_connected()) {
            // Cancellation may be signalled from outside the strand, so the handler only posts to
            // it. The weak pointer keeps the slot from prolonging the object's life once the
            // resolution is over.
            slot.assign([weak = weak_from_this(), strand = strand_](asio::cancellation_type) {
                asio::post(strand, [weak] {
                    if (auto self = weak.lock()) self->finish(std::nullopt, asio::error::operation_aborted);
                });
            });
        }
        // The strong reference matters: the caller's own pointer is gone as soon as start returns.
        // From here on the pending operations keep the object alive.
        asio::post(strand_, [self = shared_from_this(), session = std::move(session), service = std::move(service)] {
            // The cancellation slot is set before this post, so a cancellation can reach the
            // strand first and finish the resolution before it begins.
            if (self->finished_) return;
            self->deadline_.expires_after(kResolveLimit);
            // This wait holds the object while the lookup is pending. When finish cancels the
            // timer, the handler runs with an error, does nothing and releases its reference.
            self->deadline_.async_wait([self](const boost::system::error_code& error) {
                if (!error) self->finish(std::nullopt);
            });
            // The object owns lookup_, so a strong reference in the lookup's callback would form a
            // cycle. The callback also checks finished_, because an answer after the deadline must
            // not start a connection on the closed socket.
            std::weak_ptr<Resolution> weak = self;
            self->lookup_ = session->resolve(service, self->strand_, [weak](std::optional<dnssd::Location> location) {
                auto self = weak.lock();
                if (!self || self->finished_) return;
                if (!location) return self->finish(std::nullopt);
                self->connect(*location);
            });
        });
    }

private:
    void connect(const dnssd::Location& location) {
        boost::system::error_code error;
        auto address = asio::ip::make_address(location.address, error);
        if (error) return finish(std::nullopt);
        // A link-local address such as fe80::1 can exist on several interfaces, so connecting
        // needs the interface index as its scope. A scope the address already carries is kept, and
        // hostText later cuts it from the reported host.
        if (address.is_v6() && location.interfaceIndex > 0) {
            auto v6 = address.to_v6();
            if (v6.is_link_local() && v6.scope_id() == 0) {
                v6.scope_id(static_cast<unsigned long>(location.interfaceIndex));
                address = v6;
            }
        }
        socket_.async_connect({address, location.port}, [self = shared_from_this(), txt = location.txt](
                                                            const boost::system::error_code& error) mutable {
            // Closing the socket in finish also completes a pending connect, with an error; that
            // late call ends here.
            if (self->finished_) return;
            if (error) return self->finish(std::nullopt);
            boost::system::error_code failed;
            // Host and port are read from the connected socket, so the result names the endpoint
            // that really accepted. The query can fail if the peer has already gone, which counts
            // as unresolved.
            auto remote = self->socket_.remote_endpoint(failed);
            if (failed) return self->finish(std::nullopt);
            self->finish(Place{hostText(remote.address().to_string()), remote.port(), std::move(txt)});
        });
    }

    // The single exit for success, failure, deadline and cancellation. The flag is set before
    // anything is torn down, so callbacks set off by the teardown return early. The slot must be
    // cleared while handler_ is still intact, because it is looked up through the handler, which
    // the last line moves away. Posting the handler keeps the caller from being resumed inside
    // this method.
    void finish(Outcome outcome, boost::system::error_code error = {}) {
        if (finished_) return;
        finished_ = true;
        lookup_.reset();
        boost::system::error_code ignored;
        socket_.close(ignored);
        deadline_.cancel();
        asio::get_associated_cancellation_slot(handler_).clear();
        asio::post(strand_, asio::append(std::move(handler_), error, std::move(outcome)));
    }

    Strand strand_;
    bool finished_ = false;  // the finished box: read and written on strand_ only
    Handler handler_;
    std::unique_ptr<dnssd::Operation> lookup_;
    asio::ip::tcp::socket socket_;
    Timer deadline_;
};

Task<Outcome> resolve(std::shared_ptr<dnssd::Session> session, dnssd::Service service) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // Turns the callback style of Resolution into an awaitable. An error code passed to the
    // handler is thrown from the co_await, which is how cancellation surfaces; without one the
    // Outcome is returned, empty if the service did not resolve.
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, Resolution::Signature>(
        [&](auto handler) {
            auto resolution = std::make_shared<Resolution>(strand, Resolution::Handler(std::move(handler)));
            resolution->start(std::move(session), std::move(service));
        },
        asio::use_awaitable);
}

std::optional<std::string> txtValue(const Found& found, const char* key) {
    auto it = found.txt.find(key);
    if (it == found.txt.end()) return std::nullopt;
    return it->second;
}

Task<std::vector<Json>> askHueCloud(DiscoverySettings settings) {
    auto url = boost::urls::parse_absolute_uri(settings.hueCloudUrl);
    // Anything but an http or https URL with a host ends here as an empty list, before a request
    // is made.
    if (!url || (url->scheme_id() != boost::urls::scheme::https && url->scheme_id() != boost::urls::scheme::http) ||
        url->host().empty())
        co_return std::vector<Json>{};
    net::HttpRequest request;
    request.url = settings.hueCloudUrl;
    request.timeout = settings.hueCloudTimeout;
    request.maxBodyBytes = kCloudAnswerLimit;
    std::string body;
    try {
        body = (co_await net::request(std::move(request))).body;  // whatever the status
    } catch (const std::exception&) {
        // Cancellation must pass through; swallowed, it would look like a cloud answer without
        // bridges.
        if (isCancellation(std::current_exception())) throw;
        co_return std::vector<Json>{};  // a transport failure, the time limit, an oversized answer
    }
    co_return cloudBridges(body);
}

}  // namespace

Json Found::dictionary() const {
    Json txtObject = Json::object();
    for (auto& [key, value] : txt) txtObject[key] = value;
    return Json{{"name", name}, {"host", host}, {"port", port}, {"txt", std::move(txtObject)}};
}

std::string hostText(std::string_view address) {
    auto text = std::string(address.substr(0, address.find('%')));
    if (text.find(':') != std::string::npos) text = "[" + text + "]";
    return text;
}

Task<std::vector<Found>> browse(std::string type, double seconds, DiscoverySettings settings) {
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<dnssd::Session> session = settings.dnsSd ? settings.dnsSd(executor) : nullptr;
    // Covers both an unset factory and one that returns null.
    if (!session) session = dnssd::openAvahiSession(executor);
    // collect takes its executor as the strand for the browser's reports, so it has to be spawned
    // on a strand instead of awaited directly.
    auto results = co_await asio::co_spawn(asio::make_strand(executor), collect(session, type, windowOf(seconds)),
                                           asio::use_awaitable);
    std::vector<Found> found;
    // Waiting times add up: with the default window of 3 seconds, five services that never answer
    // take up to 3 + 5 * 3 = 18 seconds.
    for (auto& result : results) {
        // The next result is taken only once this one's resolution has ended.
        auto place = co_await resolve(session, result);
        if (!place) continue;
        found.push_back(Found{result.name, std::move(place->host), place->port, std::move(place->txt)});
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    co_return found;
}

Json homeAssistantCandidate(const Found& found) {
    auto url = txtValue(found, "internal_url").value_or("");
    if (url.empty()) url = txtValue(found, "base_url").value_or("");
    if (url.empty()) url = "http://" + found.host + ":" + std::to_string(found.port);
    return Json{{"name", txtValue(found, "location_name").value_or(found.name)},
                {"url", url},
                {"version", txtValue(found, "version").value_or("")}};
}

Json hueBridgeCandidate(const Found& found) {
    // Port 443 is left implicit, while a port such as 8443 is appended as "host:8443".
    auto host = found.port == 443 ? found.host : found.host + ":" + std::to_string(found.port);
    return Json{{"name", found.name}, {"host", host}, {"bridgeId", txtValue(found, "bridgeid").value_or("")}};
}

std::vector<Json> cloudBridges(std::string_view body) {
    auto root = json::parse(body);
    if (!root || !root->is_array()) return {};
    std::vector<Json> bridges;
    for (auto& entry : *root) {
        // One entry that is not an object discards the whole answer, including bridges already
        // collected; an entry merely lacking an address is skipped alone.
        if (!entry.is_object()) return {};
        auto address = json::text(entry, "internalipaddress");
        if (!address) continue;
        bridges.push_back(
            Json{{"name", "Hue Bridge"}, {"host", *address}, {"bridgeId", json::text(entry, "id").value_or("")}});
    }
    return bridges;
}

Task<std::vector<Json>> homeAssistants(DiscoverySettings settings) {
    auto found = co_await browse(std::string(kHomeAssistantType), kDefaultWindowSeconds, std::move(settings));
    std::vector<Json> candidates;
    for (auto& service : found) candidates.push_back(homeAssistantCandidate(service));
    co_return candidates;
}

Task<std::vector<Json>> hueBridges(DiscoverySettings settings) {
    // The settings are copied here, not moved, because the cloud request below still needs them.
    auto found = co_await browse(std::string(kHueType), kDefaultWindowSeconds, settings);
    std::vector<Json> candidates;
    for (auto& service : found) candidates.push_back(hueBridgeCandidate(service));
    if (!candidates.empty()) co_return candidates;
    co_return co_await askHueCloud(settings);
}

}  // namespace brindle::ServiceDiscovery
