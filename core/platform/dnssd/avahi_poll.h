#pragma once
// An AvahiPoll that runs on an Asio executor: every watch and timeout the
// Avahi client library asks for becomes a descriptor wait or a timer there,
// so the library's callbacks run on that executor and nowhere else (the way
// avahi-glib hooks the library into a GLib main loop).
#include <avahi-common/watch.h>

#include <memory>

#include "core/runtime/executor.h"

namespace brindle::dnssd {

class AvahiAsioPoll {
public:
    explicit AvahiAsioPoll(Executor executor);
    // Drops every watch and timeout still registered (the client that made
    // them must have been freed first).
    ~AvahiAsioPoll();
    AvahiAsioPoll(const AvahiAsioPoll&) = delete;
    AvahiAsioPoll& operator=(const AvahiAsioPoll&) = delete;

    const AvahiPoll* api() const { return &api_; }

    struct State;

private:
    AvahiPoll api_{};
    std::unique_ptr<State> state_;
};

}  // namespace brindle::dnssd
