#pragma once
// Shared pieces of the runtime supervisor's tests: an in-memory vault behind
// the real vault handles, a resources folder whose companions are the fake
// companion program, free loopback ports, and reading what a fake reported.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "app/companions/companion_supervisor.h"
#include "app/companions/port_owner.h"
#include "app/vault/vault_client.h"
#include "app/vault/vault_handle.h"
#include "core/runtime/files.h"
#include "core/runtime/json.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/support/test_support.h"

namespace runtimetest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brindle::Json;

// The vault, in memory, shared by every handle of the test process.
class MemoryVault : public orvello::VaultBackend {
public:
    orvello::VaultAnswer read(const std::string& account, bool interactive) override {
        {
            std::unique_lock lock(gateMutex);
            gateChanged.wait(lock, [&] { return !gateClosed; });
        }
        std::lock_guard lock(mutex);
        ++reads;
        if (interactive) ++interactiveReads;
        if (refused.count(account)) return {std::nullopt, -25291};
        auto it = items.find(account);
        if (it == items.end()) return {std::nullopt, -25300};
        return {it->second, 0};
    }
    std::int32_t write(const std::string& account, const std::optional<std::string>& value) override {
        std::lock_guard lock(mutex);
        ++writes;
        if (refused.count(account)) return -25291;
        if (value) {
            items[account] = *value;
        } else {
            items.erase(account);
        }
        return 0;
    }
    std::optional<std::string> item(const std::string& account) {
        std::lock_guard lock(mutex);
        auto it = items.find(account);
        return it == items.end() ? std::nullopt : std::optional(it->second);
    }
    void set(const std::string& account, const std::string& value) {
        std::lock_guard lock(mutex);
        items[account] = value;
    }
    void refuse(const std::string& account, bool on = true) {
        std::lock_guard lock(mutex);
        if (on) {
            refused.insert(account);
        } else {
            refused.erase(account);
        }
    }

    // While closed, reads wait (a vault that waits for the user).
    void gate(bool closed) {
        {
            std::lock_guard lock(gateMutex);
            gateClosed = closed;
        }
        gateChanged.notify_all();
    }

    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateClosed = false;
    std::mutex mutex;
    std::map<std::string, std::string> items;
    std::set<std::string> refused;
    int reads = 0;
    int writes = 0;
    int interactiveReads = 0;
};

// The vault account of a component's key, as the handles name it.
inline std::string keyAccount(const std::string& component) {
    return orvello::VaultHandle("runtime." + component).account();
}

// 'Z' for a zombie, 0 when the process is gone.
inline char processState(pid_t pid) {
    std::string text = brindle::files::readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return 0;
    return text[close + 2];
}

// Whether the process has ended. For a child of this process (the
// supervisor's companions), only once its exit can be collected, as the
// supervisor's own check collects it: a process killed under load can
// already read as a zombie in /proc while the kernel is still tearing it
// down and waitpid() does not report it yet.
inline bool ended(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    char state = processState(pid);
    return state == 0 || state == 'Z';
}

class VaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        orvello::VaultHandle::resetForTesting();
        orvello::VaultClient::replaceForTesting(vault);
    }
    void TearDown() override {
        orvello::VaultClient::replaceForTesting(nullptr);
        orvello::VaultHandle::resetForTesting();
    }

    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
    testsupport::TempDir temp;
};

class RuntimeTest : public VaultTest {
protected:
    void SetUp() override {
        VaultTest::SetUp();
        while (alexaPort == camerasPort) alexaPort = fakes::freePort();
        resources = temp / "Resources";
        directory = temp / "home" / "RuntimeData";
        older = temp / "data" / "orvello" / "companions";
        fs::path runtime = resources / "Runtime";
        fs::create_directories(runtime / "helper");
        fs::create_directories(runtime / "node" / "bin");
        fs::create_symlink(ORVELLO_FAKE_COMPANION, runtime / "helper" / "orvello-helper");
        fs::create_symlink(ORVELLO_FAKE_COMPANION, runtime / "node" / "bin" / "node");
        orders("cameras", {{"modes", {"ok"}}});
        orders("alexa", {{"modes", {"ok"}}});
    }

    void TearDown() override {
        if (runtime) runtime->stop();
        runtime.reset();
        // No fake outlives its test, whatever the test did.
        for (const char* component : {"cameras", "alexa"}) {
            for (int launch = 1; launch <= launches(component); ++launch) {
                auto pid = reportedPid(component, launch);
                if (!pid) continue;
                std::string text = brindle::files::readFile("/proc/" + std::to_string(*pid) + "/stat").value_or("");
                auto close = text.rfind(')');
                if (close == std::string::npos) continue;
                long parent = std::strtol(text.c_str() + close + 4, nullptr, 10);
                if (parent != ::getpid()) continue;
                ::kill(*pid, SIGKILL);
                ::waitpid(*pid, nullptr, 0);
            }
        }
        VaultTest::TearDown();
    }

    std::uint16_t portOf(const std::string& component) const {
        return component == "cameras" ? camerasPort : alexaPort;
    }

    // The fake's orders for its next launches; the port is always added.
    void orders(const std::string& component, Json value) {
        value["port"] = portOf(component);
        brindle::files::writeAtomic(resources / "Runtime" / ("fake-" + component + ".json"),
                                    brindle::json::dump(value));
    }

    // Replaces the component's program with a small script that reads its
    // start message, notes its launch as the fake companion does, and exits
    // with `status` (3: a crash) in milliseconds, not a sanitized start.
    void crashingCompanion(const std::string& component, int status = 3) {
        fs::path program = resources / "Runtime" / (component == "cameras" ? "helper/orvello-helper" : "node/bin/node");
        fs::remove(program);
        brindle::files::writeAtomic(program, R"(#!/bin/sh
while read -r _; do :; done
n=0
[ -f fake-launches ] && read -r n < fake-launches
n=$((n + 1))
echo "{\"pid\":$$}" > fake-report.tmp && /bin/mv fake-report.tmp "fake-report-$n.json"
echo "$n" > fake-launches.tmp && /bin/mv fake-launches.tmp fake-launches
exit )" + std::to_string(status) + "\n",
                                    0755);
    }

    orvello::RuntimeSettings settings() const {
        orvello::RuntimeSettings settings;
        settings.resources = resources;
        settings.camerasPort = camerasPort;
        settings.alexaPort = alexaPort;
        settings.olderCompanions = older;
        return settings;
    }

    std::shared_ptr<orvello::CompanionSupervisor> make(std::optional<orvello::RuntimeSettings> custom = std::nullopt) {
        runtime =
            std::make_shared<orvello::CompanionSupervisor>(io.get_executor(), directory, custom.value_or(settings()));
        runtime->onChange = [this] {
            ++notifications;
            history.push_back(runtime->status("cameras") + " | " + runtime->status("alexa"));
        };
        return runtime;
    }

    int launches(const std::string& component) const {
        auto text = brindle::files::readFile(directory / component / "fake-launches");
        return text ? std::atoi(text->c_str()) : 0;
    }

    Json report(const std::string& component, int launch) const {
        auto text =
            brindle::files::readFile(directory / component / ("fake-report-" + std::to_string(launch) + ".json"));
        return text ? brindle::json::parse(*text).value_or(Json()) : Json();
    }

    std::optional<pid_t> reportedPid(const std::string& component, int launch) const {
        auto pid = brindle::json::integer(report(component, launch), "pid");
        return pid ? std::optional<pid_t>(static_cast<pid_t>(*pid)) : std::nullopt;
    }

    // Real time: a loaded machine may take long to start a companion, so the
    // limit is generous; a wait whose condition holds returns at once.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
        return testsupport::runUntil(io, done, limit);
    }

    // Until the component's launch has written its report and serves its port.
    bool waitServing(const std::string& component, int launch) {
        return waitFor([&] {
            return launches(component) >= launch && reportedPid(component, launch) &&
                   !orvello::loopbackListeners(portOf(component)).empty();
        });
    }

    // Until the process of that launch has ended (exited, not yet reaped).
    bool waitEnded(const std::string& component, int launch) {
        return waitFor([&] {
            auto pid = reportedPid(component, launch);
            return pid && ended(*pid);
        });
    }

    // Until the component's launch number `launch` has started and its check
    // has ended.
    bool waitLaunched(const std::string& component, int launch = 1) {
        return waitFor([&] {
            return launches(component) >= launch && runtime->status(component) != "Opening saved connection" &&
                   !runtime->checking(component);
        });
    }

    // Until the status is there and no check of the component runs (a fresh
    // supervisor's "Starting" counts only once it has launched).
    bool waitStatus(const std::string& component, const std::string& status) {
        return waitFor([&] { return runtime->status(component) == status && !runtime->checking(component); });
    }

    // One timer tick, and the checks it starts run to their end.
    void tick() {
        testsupport::advance(io, 5s, 1s);
        waitFor([&] { return !runtime->checking("cameras") && !runtime->checking("alexa"); });
    }

    boost::asio::io_context io;
    fs::path resources, directory, older;
    std::uint16_t camerasPort = fakes::freePort();
    std::uint16_t alexaPort = fakes::freePort();
    std::shared_ptr<orvello::CompanionSupervisor> runtime;
    int notifications = 0;
    std::vector<std::string> history;
};

}  // namespace runtimetest
