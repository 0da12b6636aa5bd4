#pragma once
// The cloud account against the fake cloud service on loopback, with an
// in-memory vault, a scripted camera helper and a browser that the test plays.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cloud/cloud_account.h"
#include "app/cloud/cloud_text.h"
#include "app/storage/home_error.h"
#include "core/net/http_client.h"
#include "core/runtime/executor.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/support/test_support.h"

namespace cloudtest {

using brindle::Json;
using brindle::Task;
namespace asio = boost::asio;

// Waits in short real-time steps while `holding` is true.
inline Task<void> waitWhile(const bool& holding) {
    auto executor = co_await asio::this_coro::executor;
    while (holding) {
        asio::steady_timer timer(executor, std::chrono::milliseconds(2));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// The vault account "cloud.account" in memory.
struct VaultState {
    std::optional<std::string> stored;
    bool failWrites = false;
    bool holdReads = false;  // a read waits until this is false again
    int reads = 0;           // reads started
    int readsDone = 0;       // reads answered
    int writes = 0;
};

class MemoryVault : public orvello::CloudVault {
public:
    explicit MemoryVault(std::shared_ptr<VaultState> state) : state_(std::move(state)) {}
    Task<std::optional<std::string>> read() override {
        auto state = state_;
        ++state->reads;
        co_await waitWhile(state->holdReads);
        ++state->readsDone;
        co_return state->stored;
    }
    void write(const std::optional<std::string>& value) override {
        ++state_->writes;
        if (state_->failWrites) {
            lastError_ = orvello::VaultHandle::kWriteFailed;
            return;
        }
        lastError_.reset();
        state_->stored = value;
    }
    std::optional<std::string> lastError() const override { return lastError_; }

private:
    std::shared_ptr<VaultState> state_;
    std::optional<std::string> lastError_;
};

// The camera helper: answers by path, records every request, and can hold
// the answers to one path.
class ScriptedRuntime : public orvello::CompanionRuntime {
public:
    const std::map<std::string, std::string>& statuses() const override { return statuses_; }
    Task<void> retrySavedAccess() override {
        ++retries;
        co_return;
    }
    int retries = 0;
    void start() override {}
    void stop() override {}
    Task<Json> request(orvello::RuntimeRequest request) override {
        requests.push_back(request);
        auto path = request.path;
        if (path == heldPath) co_await waitWhile(holding);
        auto it = answers.find(path);
        if (it == answers.end()) throw orvello::HomeError("The device service could not complete this request.");
        co_return it->second;
    }
    std::map<std::string, Json> answers;  // path -> answer; a missing path fails
    std::vector<orvello::RuntimeRequest> requests;
    std::string heldPath;
    bool holding = false;

private:
    std::map<std::string, std::string> statuses_;
};

// Plays the browser: records each page it is asked to open and, when
// `follow`, GETs it from the fake (never following the redirect) and hands
// the redirect's Location to the desktop sign-in.
class TestBrowser : public orvello::BrowserOpener {
public:
    TestBrowser(brindle::Executor executor, brindle::net::TlsVerifyHook trust)
        : executor_(std::move(executor)), trust_(std::move(trust)) {}
    bool open(const std::string& url) override {
        opened.push_back(url);
        if (refuse) return false;
        if (follow) brindle::spawn(executor_, visit(url, trust_, signIn));
        return true;
    }
    // The Location the fake answers for the connect page `url`.
    static Task<std::string> callbackFor(std::string url, brindle::net::TlsVerifyHook trust) {
        brindle::net::HttpRequest request;
        request.url = std::move(url);
        request.verifyTls = std::move(trust);
        auto answer = co_await brindle::net::request(std::move(request));
        co_return answer.header("Location").value_or("");
    }
    std::vector<std::string> opened;
    bool follow = true;
    bool refuse = false;
    std::weak_ptr<orvello::DesktopSignIn> signIn;

private:
    static Task<void> visit(std::string url, brindle::net::TlsVerifyHook trust,
                            std::weak_ptr<orvello::DesktopSignIn> signIn) {
        auto location = co_await callbackFor(std::move(url), std::move(trust));
        if (auto desktop = signIn.lock()) desktop->deliver(location);
    }
    brindle::Executor executor_;
    brindle::net::TlsVerifyHook trust_;
};

class CloudTest : public ::testing::Test {
protected:
    CloudTest() {
        database = std::make_shared<orvello::HomeDatabase>(dir / "home.sqlite");
        settings.base = cloud.base();
        settings.verifyTls = cloud.trust();
        settings.storageHostPattern = R"(127\.0\.0\.1)";
        browser = std::make_shared<TestBrowser>(io.get_executor(), cloud.trust());
        signIn = orvello::DesktopSignIn::create(browser);
        browser->signIn = signIn;
    }

    orvello::CloudAccount::Builders builders() {
        orvello::CloudAccount::Builders b;
        b.vault = [state = vault] { return std::make_unique<MemoryVault>(state); };
        b.webAuth = signIn->factory();
        b.computerName = [this] { return computer; };
        return b;
    }

    // Builds the account and lets its start-up restore finish.
    std::shared_ptr<orvello::CloudAccount> make() {
        auto account = orvello::CloudAccount::create(io.get_executor(), database, settings, builders());
        account->onChange = [this] { ++changes; };
        testsupport::drain(io);
        return account;
    }

    // A stored credential the fake accepts, expiring `in` seconds from now.
    std::string storeCredential(double in = 86400, Json name = "Desk") {
        auto token = cloud.issueToken();
        vault->stored = Json{{"token", token}, {"expiresAt", orvello::cloudNow() + in}, {"name", name}}.dump();
        return token;
    }

    std::shared_ptr<orvello::CloudAccount> connectedAccount() {
        storeCredential();
        auto account = make();
        EXPECT_TRUE(account->connected());
        return account;
    }

    // Runs `task` to its end (real time for the network, generous limit);
    // its result, or its error rethrown.
    template <class T>
    T run(Task<T> task) {
        std::optional<T> result;
        std::exception_ptr error;
        bool done = false;
        auto wrapper = [](Task<T> task, std::optional<T>& result) -> Task<void> { result = co_await std::move(task); };
        brindle::spawn(io.get_executor(), wrapper(std::move(task), result), [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
        if (!testsupport::runUntil(io, [&] { return done; })) ADD_FAILURE() << "the cloud call did not end";
        if (error) std::rethrow_exception(error);
        if (!result) throw std::runtime_error("no result");
        return std::move(*result);
    }
    void run(Task<void> task) {
        auto wrapped = [](Task<void> task) -> Task<bool> {
            co_await std::move(task);
            co_return true;
        };
        run(wrapped(std::move(task)));
    }
    // The sentence a failing call ends with.
    template <class T>
    std::string failure(Task<T> task) {
        try {
            run(std::move(task));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(no failure)";
    }
    bool runUntil(const std::function<bool()>& done) { return testsupport::runUntil(io, done); }

    // The API requests the fake saw to `path` ("/home"), in order.
    std::vector<fakes::Received> apiRequests(const std::string& path) {
        std::vector<fakes::Received> found;
        for (auto& r : cloud.requests())
            if (r.target == "/api/desktop" + path) found.push_back(r);
        return found;
    }

    testsupport::VirtualClock clock;
    boost::asio::io_context io;
    testsupport::TempDir dir;
    std::shared_ptr<orvello::HomeDatabase> database;
    fakes::FakeCloud cloud;
    orvello::CloudSettings settings;
    std::shared_ptr<VaultState> vault = std::make_shared<VaultState>();
    std::shared_ptr<TestBrowser> browser;
    std::shared_ptr<orvello::DesktopSignIn> signIn;
    std::optional<std::string> computer = std::string("Kitchen computer");
    int changes = 0;
};

}  // namespace cloudtest
