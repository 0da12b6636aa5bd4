#pragma once
// A Home Assistant client on the virtual clock against the fake server.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/integrations/homeassistant/home_assistant_rules.h"
#include "core/integrations/homeassistant/home_assistant_service.h"
#include "core/platform/secrets/secret_store.h"
#include "tests/fakes/fake_home_assistant.h"
#include "tests/support/test_support.h"

namespace hatest {

using namespace brindle;
using namespace std::chrono_literals;

// A store that counts its writes.
class CountingStore : public MemorySecretStore {
public:
    using MemorySecretStore::MemorySecretStore;
    int writes = 0;
    void write(const std::optional<SecretBytes>& value) override {
        ++writes;
        MemorySecretStore::write(value);
    }
};

template <class T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::optional<std::string> error;
};

class HomeAssistantTest : public ::testing::Test {
protected:
    testsupport::VirtualClock clock;
    asio::io_context io;
    fakes::FakeHomeAssistant server;
    std::shared_ptr<CountingStore> store;
    std::shared_ptr<HomeAssistantService> service;
    std::vector<Clock::time_point> changes;

    std::string record(const std::string& url, const std::string& token = "test-token") {
        return homeassistant::encode(homeassistant::Config{url, token});
    }

    void makeService(std::optional<std::string> saved) {
        store = std::make_shared<CountingStore>(std::move(saved));
        service = HomeAssistantService::create(io.get_executor(), store);
        service->onChange = [this] { changes.push_back(Clock::now()); };
    }
    void makeConnected() { makeService(record(server.baseUrl())); }

    template <class T>
    std::shared_ptr<Outcome<T>> start(Task<T> task) {
        auto outcome = std::make_shared<Outcome<T>>();
        spawn(io.get_executor(), collect(std::move(task), outcome));
        return outcome;
    }
    std::shared_ptr<Outcome<bool>> start(Task<void> task) { return start(succeeds(std::move(task))); }

    template <class T>
    Outcome<T> run(Task<T> task) {
        auto outcome = start(std::move(task));
        EXPECT_TRUE(testsupport::runUntil(
            io, [&] { return outcome->done; }, 60s))
            << "the task did not end";
        return *outcome;
    }
    Outcome<bool> run(Task<void> task) { return run(succeeds(std::move(task))); }

    // Waits (real time) for a condition on the fake server.
    void waitFor(const std::function<bool()>& condition, const char* what) {
        ASSERT_TRUE(testsupport::runUntil(io, condition, 60s)) << "timed out waiting for " << what;
    }
    // Waits until the client has read everything pushed so far.
    void waitRead(std::size_t pushes) {
        waitFor([&] { return server.acknowledged() >= pushes; }, "the client to read the pushes");
    }
    void waitSubscribed(std::size_t sockets = 1) {
        waitFor([&] { return server.subscribedSockets() == sockets; }, "the subscription");
    }

private:
    template <class T>
    static Task<void> collect(Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
        try {
            outcome->value = co_await std::move(task);
        } catch (const SentenceError& error) {
            outcome->error = error.what();
        }
        outcome->done = true;
    }
    static Task<bool> succeeds(Task<void> task) {
        co_await std::move(task);
        co_return true;
    }
};

}  // namespace hatest
