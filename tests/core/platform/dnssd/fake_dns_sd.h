/*
 * Serves browse, resolve and publish requests from one in-memory list of advertised services.
 * Publishing adds an entry to that list, and a change to the list sends the full current list for
 * a type, not just the difference, to the registered browses of that type. A browse, resolve or
 * publish operation registers itself with the fake when built and leaves when destroyed, so
 * dropping the operation is how a caller ends it, and the fake must outlive it. The shared state
 * has no lock, so it must be used from one thread at a time.
 */
#pragma once
// An in-memory DNS-SD: the test decides which services are advertised and
// how each one's resolution answers (at once, after a delay of Clock time,
// with a failure, or never). Services published through the session are
// advertised too, resolving to 127.0.0.1 and their port and TXT record, and
// renamed "Name #2", "Name #3" ... when their name is taken. Browses fail on
// demand: at once while `refuseBrowses` is set (no daemon), or all running
// ones at failBrowses() (the daemon went away). Callbacks are posted to the
// executor the caller hands in, as the real session does.
#include <algorithm>
#include <boost/asio/post.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/dnssd/dns_sd.h"
#include "core/runtime/clock.h"

namespace testsupport {

// Must be owned by a shared_ptr, because factory() calls shared_from_this(), which throws
// std::bad_weak_ptr otherwise. The operations hold a plain reference and do not keep the fake
// alive.
class FakeDnsSd : public brindle::dnssd::Session, public std::enable_shared_from_this<FakeDnsSd> {
public:
    using Service = brindle::dnssd::Service;
    using Location = brindle::dnssd::Location;

    // A default Answer is a failure delivered after no delay. When `never` is set, the other two
    // fields are not used.
    struct Answer {
        std::optional<Location> location;  // nothing: the resolution fails
        brindle::Clock::duration after{};  // when it answers, after it was asked
        bool never = false;                // it never answers
    };

    static Answer at(std::string address, std::uint16_t port, std::map<std::string, std::string> txt = {},
                     brindle::Clock::duration after = {}) {
        return Answer{Location{std::move(address), 0, port, std::move(txt)}, after, false};
    }
    static Answer failing() { return Answer{}; }
    static Answer silent() { return Answer{std::nullopt, {}, true}; }

    // Adds a service instance (a name may be advertised more than once, as on
    // two interfaces) and tells every running browse of its type.
    void advertise(const std::string& name, const std::string& type, Answer answer, int interfaceIndex = 1) {
        // The entry goes in first, because announce() builds its report from this list.
        advertised_.push_back({Service{name, type, "local", interfaceIndex, 0}, std::move(answer)});
        announce(type);
    }
    void withdraw(const std::string& name) {
        // The types are collected before the erase, since the entries that hold them are gone
        // afterwards. A name advertised on two interfaces yields its type twice, so its browses
        // get the same shortened list twice. Removing the last entry of a type reports an empty
        // list.
        std::vector<std::string> types;
        for (auto& entry : advertised_)
            if (entry.service.name == name) types.push_back(entry.service.type);
        std::erase_if(advertised_, [&](const Advertised& entry) { return entry.service.name == name; });
        for (auto& type : types) announce(type);
    }

    // Published services, by their name in use.
    std::vector<brindle::dnssd::Publication> published() const {
        std::vector<brindle::dnssd::Publication> out;
        // A refused publication stays registered while its operation is held, but was never live,
        // so it is left out.
        for (auto* publish : publishes_)
            if (publish->live) out.push_back(publish->publication);
        return out;
    }
    // While set, publications fail instead of being established.
    bool refusePublications = false;
    // While set, browses fail at once.
    bool refuseBrowses = false;
    // Every running browse fails (and reports nothing more).
    void failBrowses() {
        // fail() only posts, so no callback can run inside this loop and change browses_ while it
        // is being walked.
        for (auto* browse : browses_) browse->fail();
    }
    // Refused browses are counted too.
    int browsesStarted = 0;

    // A browse counts until its operation is destroyed, so one that has failed but is still held
    // is included.
    int browsesRunning() const { return static_cast<int>(browses_.size()); }
    int resolvesRunning() const { return resolvesRunning_; }
    int mostResolvesAtOnce() const { return mostResolvesAtOnce_; }
    const std::vector<std::string>& resolveOrder() const { return resolveOrder_; }
    int sessionsOpened = 0;

    // Opening a session hands out this same fake, so all sessions share one list and one set of
    // counters. The lambda holds a shared_ptr to the fake, which keeps it alive as long as the
    // factory exists.
    brindle::dnssd::SessionFactory factory() {
        return [self = shared_from_this()](brindle::Executor) -> std::shared_ptr<Session> {
            ++self->sessionsOpened;
            return self;
        };
    }

    std::unique_ptr<brindle::dnssd::Operation> browse(const std::string& type, brindle::Executor executor,
                                                      std::function<void(std::vector<Service>)> onResults,
                                                      std::function<void()> onFailed) override {
        ++browsesStarted;
        auto browse =
            std::make_unique<Browse>(*this, type, std::move(executor), std::move(onResults), std::move(onFailed));
        // With nothing advertised for the type, no empty first report is sent; the browse stays
        // silent until a service of its type is announced.
        if (refuseBrowses) {
            browse->fail();
        } else if (!current(type).empty()) {
            browse->tell(current(type));
        }
        return browse;
    }

    std::unique_ptr<brindle::dnssd::Operation> resolve(
        const Service& service, brindle::Executor executor,
        std::function<void(std::optional<Location>)> onResolved) override {
        // Recorded when the resolve is asked for, so the order does not depend on the answer
        // delays, and unknown names are listed too.
        resolveOrder_.push_back(service.name);
        // Name and interface must both match, so one name can answer differently on each
        // interface: at once on 1, say, and never on 2.
        auto it = std::find_if(advertised_.begin(), advertised_.end(), [&](const Advertised& entry) {
            return entry.service.name == service.name && entry.service.interfaceIndex == service.interfaceIndex;
        });
        // The answer is copied here, so a later withdraw() does not change a resolve already
        // running. A service no longer advertised resolves to a failure.
        Answer answer = it == advertised_.end() ? failing() : it->answer;
        return std::make_unique<Resolve>(*this, std::move(answer), std::move(executor), std::move(onResolved));
    }

    std::unique_ptr<brindle::dnssd::Operation> publish(
        const brindle::dnssd::Publication& publication, brindle::Executor executor,
        std::function<void(brindle::dnssd::PublishEvent)> onEvent) override {
        auto publish = std::make_unique<Publish>(*this, publication, std::move(executor), std::move(onEvent));
        using Kind = brindle::dnssd::PublishEvent::Kind;
        // The refusal carries the name as requested. The publication is not advertised and `live`
        // stays false, so destroying it withdraws nothing.
        if (refusePublications) {
            publish->tell({Kind::failed, publish->publication.name});
            return publish;
        }
        // A reference into the operation: the renaming below also changes what published() reports
        // and what the destructor withdraws.
        auto& name = publish->publication.name;
        name = brindle::dnssd::serviceInstanceName(name);
        // The same name under another type is no clash.
        auto taken = [&](const std::string& candidate) {
            return std::any_of(advertised_.begin(), advertised_.end(), [&](const Advertised& entry) {
                return entry.service.name == candidate && entry.service.type == publication.type;
            });
        };
        // Suffixes are added to the unchanged base. With "Hub" and "Hub #2" taken, n = 2 gives
        // "Hub #2", then n = 3 gives "Hub #3" and not "Hub #2 #3".
        std::string base = name;
        for (int n = 2; taken(name); ++n) name = base + " #" + std::to_string(n);
        publish->live = true;
        advertise(name, publication.type, at("127.0.0.1", publication.port, publication.txt));
        publish->tell({Kind::established, name});
        return publish;
    }

private:
    struct Publish : brindle::dnssd::Operation {
        Publish(FakeDnsSd& owner, brindle::dnssd::Publication publication, brindle::Executor executor,
                std::function<void(brindle::dnssd::PublishEvent)> onEvent)
            : owner(owner),
              publication(std::move(publication)),
              executor(std::move(executor)),
              onEvent(std::make_shared<std::function<void(brindle::dnssd::PublishEvent)>>(std::move(onEvent))) {
            owner.publishes_.push_back(this);
        }
        // Withdraws only what was advertised. Without the `live` check, a refused publication
        // would take down a service of the same name that the test itself advertised.
        ~Publish() override {
            std::erase(owner.publishes_, this);
            if (live) owner.withdraw(publication.name);
        }
        void tell(brindle::dnssd::PublishEvent event) {
            // The operation holds the only lasting reference to the callback, so an event still
            // queued when the operation is destroyed finds the weak pointer expired and does
            // nothing. While the callback runs, lock() keeps it alive even if it destroys its own
            // operation.
            std::weak_ptr<std::function<void(brindle::dnssd::PublishEvent)>> weak = onEvent;
            boost::asio::post(executor, [weak, event = std::move(event)] {
                if (auto callback = weak.lock()) (*callback)(event);
            });
        }
        FakeDnsSd& owner;
        brindle::dnssd::Publication publication;
        brindle::Executor executor;
        std::shared_ptr<std::function<void(brindle::dnssd::PublishEvent)>> onEvent;
        bool live = false;
    };

    struct Advertised {
        Service service;
        Answer answer;
    };

    struct Browse : brindle::dnssd::Operation {
        Browse(FakeDnsSd& owner, std::string type, brindle::Executor executor,
               std::function<void(std::vector<Service>)> onResults, std::function<void()> onFailed)
            : owner(owner),
              type(std::move(type)),
              executor(std::move(executor)),
              onResults(std::make_shared<std::function<void(std::vector<Service>)>>(std::move(onResults))),
              onFailed(std::make_shared<std::function<void()>>(std::move(onFailed))) {
            // The raw pointer stays valid because the object is built on the heap by make_unique
            // and removes itself in its destructor.
            owner.browses_.push_back(this);
        }
        ~Browse() override { std::erase(owner.browses_, this); }
        void tell(std::vector<Service> current) {
            // Stops new reports after a failure; reports posted before it are still delivered.
            if (failed) return;
            std::weak_ptr<std::function<void(std::vector<Service>)>> weak = onResults;
            boost::asio::post(executor, [weak, current = std::move(current)] {
                if (auto callback = weak.lock()) (*callback)(current);
            });
        }
        void fail() {
            if (failed) return;
            // Set before posting, so a second failBrowses() does not report the failure again.
            failed = true;
            std::weak_ptr<std::function<void()>> weak = onFailed;
            boost::asio::post(executor, [weak] {
                // An empty onFailed is allowed and skipped.
                if (auto callback = weak.lock(); callback && *callback) (*callback)();
            });
        }
        FakeDnsSd& owner;
        std::string type;
        brindle::Executor executor;
        std::shared_ptr<std::function<void(std::vector<Service>)>> onResults;
        std::shared_ptr<std::function<void()>> onFailed;
        bool failed = false;
    };

    struct Resolve : brindle::dnssd::Operation {
        Resolve(FakeDnsSd& owner, Answer answer, brindle::Executor executor,
                std::function<void(std::optional<Location>)> onResolved)
            : owner(owner),
              timer(std::make_shared<brindle::Timer>(executor)),
              onResolved(std::make_shared<std::function<void(std::optional<Location>)>>(std::move(onResolved))) {
            // Counted from construction to destruction, not until the answer arrives: a caller
            // that keeps an answered resolve still occupies a place in the peak recorded below.
            owner.resolvesRunning_++;
            owner.mostResolvesAtOnce_ = std::max(owner.mostResolvesAtOnce_, owner.resolvesRunning_);
            // No wait is started, but the resolve stays counted until it is dropped.
            if (answer.never) return;
            // `this->` is needed because the parameter of the same name hides the member and has
            // already been moved from.
            std::weak_ptr<std::function<void(std::optional<Location>)>> weak = this->onResolved;
            // Even a zero delay goes through the timer, so the callback never runs inside
            // resolve(), before the caller holds the operation.
            timer->expires_after(answer.after);
            timer->async_wait([weak, location = std::move(answer.location)](const boost::system::error_code& error) {
                // Two checks cover a dropped resolve: a cancelled wait arrives with an error, and
                // one that had already expired and was queued finds the callback gone.
                auto callback = weak.lock();
                if (!error && callback) (*callback)(location);
            });
        }
        ~Resolve() override {
            owner.resolvesRunning_--;
            timer->cancel();
        }
        FakeDnsSd& owner;
        std::shared_ptr<brindle::Timer> timer;
        std::shared_ptr<std::function<void(std::optional<Location>)>> onResolved;
    };

    // Keeps the order of advertising, with one element per entry, so a name on two interfaces
    // appears twice.
    std::vector<Service> current(const std::string& type) const {
        std::vector<Service> services;
        for (auto& entry : advertised_)
            if (entry.service.type == type) services.push_back(entry.service);
        return services;
    }
    void announce(const std::string& type) {
        for (auto* browse : browses_)
            if (browse->type == type) browse->tell(current(type));
    }

    std::vector<Advertised> advertised_;
    std::vector<Browse*> browses_;
    std::vector<Publish*> publishes_;
    int resolvesRunning_ = 0;
    int mostResolvesAtOnce_ = 0;
    std::vector<std::string> resolveOrder_;
};

}  // namespace testsupport
