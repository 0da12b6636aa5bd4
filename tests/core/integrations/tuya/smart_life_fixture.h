#pragma once
// A Smart Life service on the virtual clock against the fake Smart Life cloud.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/integrations/tuya/smart_life_client.h"
#include "core/integrations/tuya/smart_life_service.h"
#include "core/integrations/tuya/smart_life_transport.h"
#include "core/platform/secrets/secret_store.h"
#include "tests/fakes/fake_smart_life.h"
#include "tests/support/test_support.h"

namespace smartlifetest {

using namespace brindle;
using namespace std::chrono_literals;
using Fault = fakes::FakeSmartLifeCloud::Fault;

inline constexpr const char* kClientId = "OR_t3st0c1ient0k3y00";

// A store whose writes can be refused (they then change nothing).
class RefusingStore : public MemorySecretStore {
public:
    using MemorySecretStore::MemorySecretStore;
    bool refuse = false;
    int writes = 0;
    void write(const std::optional<SecretBytes>& value) override {
        ++writes;
        if (!refuse) MemorySecretStore::write(value);
    }
};

template <class T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::string error;       // the sentence, "" on success
    std::string code;        // tuyaCode of the error
    bool isFailure = false;  // the error was the client's own Failure
};

// Runs a client's tasks on `io` and records how they ended; `Failure` is the
// client's own error type.
template <class Failure>
class CloudTasks {
protected:
    asio::io_context io;

    template <class T>
    static Task<void> collect(Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                outcome->value = co_await std::move(task);
            }
        } catch (const std::exception& error) {
            outcome->error = error.what();
            outcome->code = tuyaCode(std::current_exception());
            outcome->isFailure = dynamic_cast<const Failure*>(&error) != nullptr;
        }
        outcome->done = true;
    }

    template <class T>
    std::shared_ptr<Outcome<T>> start(Task<T> task) {
        auto outcome = std::make_shared<Outcome<T>>();
        spawn(io.get_executor(), collect(std::move(task), outcome));
        return outcome;
    }
    std::shared_ptr<Outcome<bool>> start(Task<void> task) { return start(asBool(std::move(task))); }
    static Task<bool> asBool(Task<void> task) {
        co_await std::move(task);
        co_return true;
    }

    // Runs the task until it ends, for at most `limit` of real time (a task
    // of many real requests may take its time on a loaded machine).
    template <class T>
    Outcome<T> run(Task<T> task, std::chrono::seconds limit = 60s) {
        auto outcome = start(std::move(task));
        EXPECT_TRUE(testsupport::runUntil(
            io, [&] { return outcome->done; }, limit))
            << "the task did not end within " << limit.count() << " s";
        return *outcome;
    }
    Outcome<bool> run(Task<void> task) { return run(asBool(std::move(task))); }
};

class SmartLifeTest : public ::testing::Test, protected CloudTasks<SmartLifeService::Failure> {
protected:
    testsupport::VirtualClock clock;
    fakes::FakeSmartLifeCloud cloud{kClientId};
    std::shared_ptr<RefusingStore> store = std::make_shared<RefusingStore>(std::nullopt);
    std::shared_ptr<SmartLifeService> service;

    void SetUp() override { make(); }

    void make() {
        service = SmartLifeService::create(store, SmartLifeService::Settings{kClientId, cloud.baseUrl(), 12s});
    }

    // A stored sign-in on the fake's endpoint, with `expiresIn` ms of validity left.
    void signedIn(double expiresIn = 3'600'000) {
        SmartLifeService::Session session{"user-code", "access-1",      "refresh-1",      nowMilliseconds() + expiresIn,
                                          "uid-1",     cloud.baseUrl(), "ana@example.com"};
        store->write(SmartLifeClient::encode(session));
        make();
    }

    std::optional<SmartLifeService::Session> stored() const {
        auto bytes = store->read();
        return bytes ? SmartLifeClient::decode(*bytes) : std::nullopt;
    }

    void waitFor(const std::function<bool()>& condition, const char* what) {
        ASSERT_TRUE(testsupport::runUntil(io, condition, 60s)) << "timed out waiting for " << what;
    }
    std::size_t callsOf(const std::string& route) const { return cloud.calls(route).size(); }
};

}  // namespace smartlifetest
