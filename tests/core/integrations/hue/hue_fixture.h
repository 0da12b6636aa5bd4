#pragma once
// A Hue service against the fake bridge, on the test's io_context with the
// clock in virtual time (network I/O runs in real time; delays wait for the
// test to move the clock).
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <string>

#include "core/integrations/hue/hue_service.h"
#include "core/platform/secrets/secret_store.h"
#include "tests/fakes/fake_hue_bridge.h"
#include "tests/support/test_support.h"

namespace huetest {

using namespace brindle;
using namespace std::chrono_literals;

// A store that keeps what it is given but reads back something else, so a
// checked write fails; plain writes and reads work as usual until `refuse`.
class FlakyStore : public SecretStore {
public:
    explicit FlakyStore(std::optional<SecretBytes> data) : data_(std::move(data)) {}
    std::optional<SecretBytes> read() const override {
        if (refuse && afterWrite_) return SecretBytes("garbled");
        return data_;
    }
    void write(const std::optional<SecretBytes>& value) override {
        data_ = value;
        afterWrite_ = true;
        ++writes;
    }
    std::optional<SecretStamp> stamp() const override { return std::nullopt; }
    const std::optional<SecretBytes>& stored() const { return data_; }

    bool refuse = false;
    int writes = 0;

private:
    std::optional<SecretBytes> data_;
    bool afterWrite_ = false;
};

// What a task ended with.
template <class T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;

    // The sentence of the error it failed with ("" when it did not fail).
    std::string failure() const {
        if (!error) return "";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

struct Nothing {};

class HueTest : public ::testing::Test {
protected:
    testsupport::VirtualClock clock;
    boost::asio::io_context io;
    fakes::FakeHueBridge bridge;
    std::shared_ptr<FlakyStore> store = std::make_shared<FlakyStore>(std::nullopt);
    std::shared_ptr<HueService> hue;
    int changes = 0;

    // The record of a bridge paired with the fake's key and certificate 0.
    Json record(std::optional<std::string> certificate) const {
        Json value{{"host", bridge.host()}, {"key", fakes::FakeHueBridge::kKey}};
        if (certificate) value["certificate"] = *certificate;
        return value;
    }

    void startWith(std::optional<Json> saved) {
        if (saved) store = std::make_shared<FlakyStore>(saved->dump());
        hue = HueService::create(io.get_executor(), store);
        hue->onChange = [this] { ++changes; };
    }
    void startPaired() { startWith(record(bridge.fingerprint(0))); }

    template <class T>
    std::shared_ptr<Outcome<T>> begin(Task<T> task) {
        auto outcome = std::make_shared<Outcome<T>>();
        spawn(io.get_executor(), [](Task<T> task, std::shared_ptr<Outcome<T>> outcome) -> Task<void> {
            try {
                outcome->value = co_await std::move(task);
            } catch (...) {
                outcome->error = std::current_exception();
            }
            outcome->done = true;
        }(std::move(task), outcome));
        return outcome;
    }

    template <class T>
    Outcome<T> finish(Task<T> task) {
        auto outcome = begin(std::move(task));
        EXPECT_TRUE(until([&] { return outcome->done; })) << "the task did not end";
        return *outcome;
    }

    static Task<Nothing> wrap(Task<void> task) {
        co_await std::move(task);
        co_return Nothing{};
    }
    std::shared_ptr<Outcome<Nothing>> begin(Task<void> task) { return begin(wrap(std::move(task))); }
    Outcome<Nothing> finish(Task<void> task) { return finish(wrap(std::move(task))); }

    // Runs the loop in real time until `done` holds (a generous limit).
    bool until(const std::function<bool()>& done) { return testsupport::runUntil(io, done, 60s); }

    std::size_t streamConnections() const { return bridge.connectionsTo("/eventstream/clip/v2").size(); }
};

}  // namespace huetest
