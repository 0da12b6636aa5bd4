#pragma once
// The supervisor of the application's two companion processes, "cameras" (the
// camera helper) and "alexa" (the voice-assistant bridge), and the one client
// through which the application talks to them.
//
// It starts each companion from the resources folder with a reduced
// environment, a private folder and a start message on standard input; checks
// it every 5 seconds through its loopback "/health" route; restarts a dead one
// with back-off; ends one that stopped answering; and sends both SIGTERM on
// stop(). Every field belongs to the main executor.
//
// A private folder that cannot be made or used (a link or a folder reached
// through one, no folder, or another user's: never followed or narrowed; the
// user's own is narrowed to 0700),
// whether the supervisor finds it so before a launch or the camera helper
// does (it then ends with exit status 4), is the status "Private folder cannot be used; check that it is
// yours" (in place of "Could not start; check Keychain access" and, while the
// helper waits to start again, of "Restarting shortly").
//
// The session token is a bearer credential: it goes to our own companions
// only. Before a request is sent, the socket listening on the companion's port
// must belong to the process this supervisor started (or a process below it);
// a port held by any other program is reported as "Another runtime is using
// this port" and never sees the token.
#include <sys/types.h>

#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/companions/companion_runtime.h"
#include "app/companions/port_owner.h"
#include "app/companions/runtime_keys.h"
#include "app/storage/home_error.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace orvello {

class ChildProcess;

// request() found the companion's port held by a program this supervisor did
// not start; nothing was sent.
class ForeignRuntime : public HomeError {
public:
    ForeignRuntime() : HomeError("Another runtime is using this port.") {}
};

struct RuntimeSettings {
    // The application's resources folder, which holds the folder "Runtime";
    // nothing when the application has none ("Runtime files missing").
    std::optional<std::filesystem::path> resources;
    std::uint16_t camerasPort = 18788;
    std::uint16_t alexaPort = 18792;
    // Where an older installation kept its companion folders.
    std::filesystem::path olderCompanions = defaultOlderCompanionsFolder();
    // How often both companions are checked.
    brindle::Clock::duration interval = std::chrono::seconds(5);
};

class CompanionSupervisor : public CompanionRuntime, public std::enable_shared_from_this<CompanionSupervisor> {
public:
    static constexpr const char* kCameras = "cameras";
    static constexpr const char* kAlexa = "alexa";
    // An answer body of this many bytes or more is refused.
    static constexpr std::size_t kAnswerLimit = 4194304;

    // Makes the session token; creates no folder and starts nothing. Throws
    // HomeError "A private app session could not be created." when no random
    // bytes can be had. Hold the supervisor in a std::shared_ptr.
    CompanionSupervisor(brindle::Executor executor, std::filesystem::path directory, RuntimeSettings settings = {});
    ~CompanionSupervisor();
    CompanionSupervisor(const CompanionSupervisor&) = delete;
    CompanionSupervisor& operator=(const CompanionSupervisor&) = delete;

    // The folder that holds each companion's private folder.
    const std::filesystem::path& directory() const { return directory_; }
    // The session token (a secret: never shown or logged).
    const std::string& token() const { return token_; }
    // The first 16 lowercase hex digits of the token's SHA-256 digest, which
    // our companions report as "nativeInstance".
    std::string instanceTag() const { return instanceTag(token_); }
    static std::string instanceTag(std::string_view token);

    // The status sentence of each component, for the user.
    const std::map<std::string, std::string>& statuses() const override { return statuses_; }
    std::string status(const std::string& component) const;

    // The first check of both components, then a check every interval.
    void start() override;
    // Stops supervision for good and sends every running companion SIGTERM
    // without waiting for it.
    void stop() override;
    // Lets refused vault accounts ask the user again, then checks both
    // components, one after the other.
    brindle::Task<void> retrySavedAccess() override;

    // An authenticated JSON request to a companion; the answer's top-level
    // object (empty when the body is none). Throws HomeError ("Invalid runtime
    // request.", "Runtime response exceeded its limit.", the answer's "detail"
    // or "The device service could not complete this request."),
    // ForeignRuntime, or brindle::net::HttpError for a transport failure.
    brindle::Task<brindle::Json> request(RuntimeRequest request) override;
    brindle::Task<brindle::Json> request(std::string component, std::string path, std::string method = "GET",
                                         std::optional<brindle::Json> body = std::nullopt,
                                         double timeout = kRuntimeTimeout);

    // Whether a check of the component is in progress (for diagnostics).
    bool checking(const std::string& component) const { return checking_.count(component) > 0; }
    // The process of the component, while the supervisor knows one.
    std::optional<pid_t> childPid(const std::string& component) const;
    std::uint16_t port(const std::string& component) const;

    // The resources folder of the installed layout ("share/orvello" beside the
    // executable's folder), when it exists.
    static std::optional<std::filesystem::path> installedResources();

private:
    brindle::Task<void> ensure(std::string component);
    brindle::Task<void> launch(const std::string& component);
    void noticeDeath(const std::string& component);
    void setStatus(const std::string& component, const std::string& status);
    void notify();
    static brindle::Task<void> check(std::shared_ptr<CompanionSupervisor> self, std::string component);
    static brindle::Task<void> tick(std::weak_ptr<CompanionSupervisor> weak);

    brindle::Executor executor_;
    std::filesystem::path directory_;
    RuntimeSettings settings_;
    std::string token_;
    std::map<std::string, std::unique_ptr<ChildProcess>> children_;
    std::map<std::string, int> retries_;
    std::set<std::string> checking_;
    std::map<std::string, brindle::Clock::time_point> launchedAt_;
    std::map<std::string, brindle::Clock::time_point> retryAfter_;
    std::map<std::string, int> misses_;
    std::map<std::string, std::string> savedKeys_;
    // The listener last found to be each component's child (see port_owner.h).
    std::map<std::string, std::optional<VerifiedListener>> verifiedListeners_;
    std::set<std::string> blockedKeyAccess_;
    // Components whose last process ended saying it cannot use its folder.
    std::set<std::string> unusableFolder_;
    std::unique_ptr<brindle::RepeatingTimer> timer_;
    std::map<std::string, std::string> statuses_;
    bool stopping_ = false;
    // Runs the key fetch, which may block on the vault, off the main thread.
    boost::asio::thread_pool keyWorker_{1};
};

}  // namespace orvello
