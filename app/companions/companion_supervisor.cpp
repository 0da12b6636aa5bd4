/*
 * Keeps two local companion processes running and carries the application's JSON requests to them
 * over loopback HTTP. A repeating timer drives ensure(), which asks a companion for "/health"
 * through the same request() the application uses and, from the answer and the child's state,
 * marks it ready, signals it, waits or calls launch(). The maps keyed by component name carry the
 * state from one check to the next. They have no lock: the code relies on running on one executor,
 * with just the key fetch moved to a worker thread. Since other code can run at each co_await,
 * stopping_ is read again after the waits that lead to a launch.
 */
#include "app/companions/companion_supervisor.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/url/parse.hpp>
#include <cmath>

#include "app/companions/child_process.h"
#include "app/companions/port_owner.h"
#include "app/vault/vault_handle.h"
#include "core/net/http_client.h"
#include "core/runtime/crypto.h"
#include "core/runtime/files.h"

namespace orvello {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace net = brindle::net;
namespace json = brindle::json;
namespace crypto = brindle::crypto;
using brindle::Clock;
using brindle::Json;
using brindle::Task;

namespace {

// These sentences are also state: ensure() compares the stored text with kReady and with
// kRuntimeNotPackaged to choose its path, so a status must be set from these constants and not
// from a reworded copy.
constexpr const char* kReady = kRuntimeReady;
constexpr const char* kForeign = "Another runtime is using this port";
constexpr const char* kConnecting = kRuntimeConnecting;
constexpr const char* kRecovering = "Recovering local service";
constexpr const char* kRestarting = "Restarting shortly";
constexpr const char* kFilesMissing = "Runtime files missing";
constexpr const char* kOpening = kRuntimeOpening;
constexpr const char* kNeedsApproval = "Saved access needs approval";
constexpr const char* kCouldNotStart = "Could not start; check Keychain access";
constexpr const char* kStarting = kRuntimeStarting;
constexpr const char* kFolderUnusable = "Private folder cannot be used; check that it is yours";
// The camera helper's exit status when it cannot use its private folder.
constexpr int kHelperFolderUnusable = 4;

constexpr const char* kInvalidRequest = "Invalid runtime request.";
constexpr const char* kTooLarge = "Runtime response exceeded its limit.";
constexpr const char* kNotCompleted = "The device service could not complete this request.";

constexpr auto kHealthTimeout = 2.0;
// A new process gets this long to open its port before missed checks can bring it a SIGTERM.
constexpr auto kHangGrace = std::chrono::seconds(20);
// Caps the back-off exponent in noticeDeath(), not the number of restarts, which go on without
// limit.
constexpr int kMaxRetries = 5;
// A companion still there at the hang check after its second SIGTERM (some
// 10 seconds after the first) gets SIGKILL.
constexpr int kTermsBeforeKill = 2;

// Maps base64 to its URL alphabet, so "ab+/" becomes "ab-_"; any "=" padding stays.
std::string urlSafe(std::string text) {
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

// The route checks: a path from "/", no "..", no query; and, so that nothing
// can be smuggled into the request line, only visible ASCII without "#",
// forming a valid origin-form target.
bool validPath(const std::string& path) {
    // The empty test must come first, because front() on an empty string is undefined.
    if (path.empty() || path.front() != '/') return false;
    if (path.find("..") != std::string::npos) return false;
    if (path.find('?') != std::string::npos) return false;
    for (unsigned char c : path)
        if (c <= 0x20 || c >= 0x7f || c == '#') return false;
    // Catches what the character tests let through, such as the broken percent escape in "/a%zz".
    return boost::urls::parse_origin_form(path).has_value();
}

// Throws when the body holds what JSON cannot carry (invalid UTF-8, a number
// that is not finite).
void requireEncodable(const Json& value) {
    // dump() would write NaN or infinity as null without an error, so the companion would get a
    // changed value; hence this walk before encoding.
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        throw HomeError("The request body could not be encoded as JSON.");
    if (value.is_structured())
        for (const auto& item : value) requireEncodable(item);
}

std::string encodeBody(const Json& body) {
    requireEncodable(body);
    try {
        // With the strict handler, dump() throws on invalid UTF-8 instead of replacing or dropping
        // bytes.
        return body.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        throw HomeError("The request body could not be encoded as JSON.");
    }
}

// Zero, negative and non-finite values become 20 seconds; larger ones are cut to 86400, which also
// keeps the cast to the clock's integer ticks from overflowing.
Clock::duration timeoutOf(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) seconds = 20;
    seconds = std::min(seconds, 24.0 * 3600);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

bool isExecutableFile(const fs::path& path) {
    struct stat info {};
    // access() alone would accept a folder, whose execute bit means search permission, so the
    // regular-file test is needed too.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Runs a blocking call on `pool` and resumes the caller on its own executor.
template <class Function>
Task<std::invoke_result_t<Function>> offMain(asio::thread_pool& pool, Function function) {
    using Result = std::invoke_result_t<Function>;
    // The callable is a parameter of the inner coroutine, so it is moved into the coroutine frame.
    // A capture would live in the temporary lambda, which is gone before the pool runs the body.
    auto work = [](Function function) -> Task<Result> { co_return function(); }(std::move(function));
    // An exception thrown by the callable on the pool thread is rethrown here, in the awaiting
    // coroutine.
    co_return co_await asio::co_spawn(pool.get_executor(), std::move(work), asio::use_awaitable);
}

}  // namespace

CompanionSupervisor::CompanionSupervisor(brindle::Executor executor, fs::path directory, RuntimeSettings settings)
    : executor_(std::move(executor)), directory_(std::move(directory)), settings_(std::move(settings)) {
    // Converted before it is stored, so the bearer header, the start message and instanceTag() all
    // use the same URL-safe text.
    token_ = urlSafe(crypto::base64(VaultHandle::random()));
    statuses_[kCameras] = kStarting;
    statuses_[kAlexa] = kStarting;
}

// Defined here because destroying the unique_ptr members needs the complete ChildProcess, which
// the header only declares.
CompanionSupervisor::~CompanionSupervisor() = default;

std::string CompanionSupervisor::instanceTag(std::string_view token) {
    return crypto::hex(crypto::sha256(token)).substr(0, 16);
}

std::string CompanionSupervisor::status(const std::string& component) const {
    auto it = statuses_.find(component);
    return it == statuses_.end() ? std::string() : it->second;
}

// May still name a process that has ended, until noticeDeath() removes its entry.
std::optional<pid_t> CompanionSupervisor::childPid(const std::string& component) const {
    auto it = children_.find(component);
    if (it == children_.end()) return std::nullopt;
    return it->second->pid();
}

// Any name other than kCameras gets the Alexa port; request() refuses unknown names before it
// asks.
std::uint16_t CompanionSupervisor::port(const std::string& component) const {
    return component == kCameras ? settings_.camerasPort : settings_.alexaPort;
}

std::optional<fs::path> CompanionSupervisor::installedResources() {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    // Two levels up from the executable: "/usr/bin/app" gives "/usr/share/orvello".
    fs::path resources = executable.parent_path().parent_path() / "share" / "orvello";
    if (!fs::is_directory(resources, error)) return std::nullopt;
    return resources;
}

void CompanionSupervisor::notify() {
    // Called through a copy, so the callback may replace or clear onChange while it runs.
    auto callback = onChange;
    if (callback) callback();
}

// Notifies even when the text is unchanged; the ready path in ensure() writes statuses_ itself to
// avoid a notification at every good check.
void CompanionSupervisor::setStatus(const std::string& component, const std::string& status) {
    statuses_[component] = status;
    notify();
}

void CompanionSupervisor::start() {
    // A second call does nothing while the timer exists, and a call after stop() does nothing
    // either, since stopping_ is never cleared.
    if (stopping_ || timer_) return;
    ignoreBrokenPipes();
    auto self = shared_from_this();
    for (const char* component : {kCameras, kAlexa}) brindle::spawn(executor_, check(self, component));
    timer_ = std::make_unique<brindle::RepeatingTimer>(executor_);
    // The timer's handler holds only a weak pointer; a shared one would form a cycle through
    // timer_ and keep the supervisor alive forever.
    std::weak_ptr<CompanionSupervisor> weak = self;
    auto executor = executor_;
    timer_->start(settings_.interval, [weak, executor] { brindle::spawn(executor, tick(weak)); });
}

// Holds the shared pointer in its own frame, so the supervisor outlives the whole check; ensure()
// itself works on a bare this.
Task<void> CompanionSupervisor::check(std::shared_ptr<CompanionSupervisor> self, std::string component) {
    co_await self->ensure(std::move(component));
}

Task<void> CompanionSupervisor::tick(std::weak_ptr<CompanionSupervisor> weak) {
    auto self = weak.lock();
    if (!self || self->stopping_) co_return;
    // Named arguments: a temporary in a co_await expression is not safe with
    // every compiler this builds with.
    std::string cameras = kCameras, alexa = kAlexa;
    co_await self->ensure(cameras);
    co_await self->ensure(alexa);
}

void CompanionSupervisor::stop() {
    // Set before anything else, so that a check now suspended in a co_await starts no new process
    // when it resumes.
    stopping_ = true;
    if (timer_) timer_->stop();
    for (auto& [component, child] : children_)
        if (child->running()) child->terminate();
    children_.clear();
}

Task<void> CompanionSupervisor::retrySavedAccess() {
    auto self = shared_from_this();
    // Both blocks must go: the vault's own, and the set that makes ensure() return before
    // launch(). If a check of a component is already under way, ensure() returns at once for it.
    VaultHandle::retryBlockedAccess();
    blockedKeyAccess_.clear();
    std::string cameras = kCameras, alexa = kAlexa;
    co_await ensure(cameras);
    co_await ensure(alexa);
}

// Turns an ended child into a retry time. It does nothing when there is no child or the child
// still runs, so ensure() can call it both before and after its health request without counting
// one death twice.
void CompanionSupervisor::noticeDeath(const std::string& component) {
    auto it = children_.find(component);
    if (it == children_.end() || it->second->running()) return;
    auto status = it->second->waitStatus();
    bool folder =
        component == kCameras && status && WIFEXITED(*status) && WEXITSTATUS(*status) == kHelperFolderUnusable;
    // Describes the latest death only: a later end for another reason clears the mark, and the
    // status shown during the wait goes back to the restart text.
    if (folder)
        unusableFolder_.insert(component);
    else
        unusableFolder_.erase(component);
    children_.erase(it);
    // The first death gives n = 1 and a wait of 2 seconds, then 4, 8, 16, and 32 from the fifth
    // on. Only a good health answer sets the count back to 0.
    int n = std::min(retries_[component] + 1, kMaxRetries);
    retries_[component] = n;
    retryAfter_[component] = Clock::now() + std::chrono::seconds(1 << n);
}

// One check of one component. The caller must keep the supervisor alive until it ends.
Task<void> CompanionSupervisor::ensure(std::string component) {
    if (stopping_) co_return;
    // Timer ticks, the first check and retrySavedAccess() can overlap; the later one gives up
    // here, so two checks cannot both launch the same component.
    if (checking_.count(component)) co_return;
    checking_.insert(component);
    // Clears the mark on every way out, including exceptions; a mark left behind would end all
    // further checks of this component.
    struct Done {
        CompanionSupervisor* self;
        std::string component;
        ~Done() { self->checking_.erase(component); }
    } done{this, component};

    noticeDeath(component);

    // A companion this build does not include has no process of ours to
    // answer: its port is not looked at and nothing is asked, only whether
    // its executable has come since.
    if (!children_.count(component) && statuses_[component] == kRuntimeNotPackaged) {
        co_await launch(component);
        co_return;
    }

    std::optional<Json> answer;
    bool foreign = false;
    try {
        RuntimeRequest health{.component = component, .path = "/health", .timeout = kHealthTimeout};
        answer = co_await request(std::move(health));
    } catch (const ForeignRuntime&) {
        foreign = true;
    } catch (...) {
        // Any other failure is a failed check.
    }

    if (foreign) {
        setStatus(component, kForeign);
        co_return;
    }
    // Any successful response counts as an answer, even one whose body is no JSON object: it
    // arrives as an empty object, has no tag and is reported as foreign. An error status throws in
    // request() and is a missed check instead.
    if (answer) {
        auto tag = json::text(*answer, "nativeInstance");
        if (!tag || *tag != instanceTag()) {
            setStatus(component, kForeign);
            co_return;
        }
        if (component == kCameras)
            noteActiveRecordings(json::integer(*answer, "activeRecordings").value_or(0),
                                 json::integer(*answer, "recordingsReadAt"));
        // Read before the status is overwritten, so that onChange fires only on the change to
        // ready.
        bool wasReady = statuses_[component] == kReady;
        statuses_[component] = kReady;
        noteReady(component);
        retries_[component] = 0;
        misses_[component] = 0;
        if (!wasReady) notify();
        co_return;
    }

    // stop() may have run during the health request; going on would launch a process that nothing
    // ends.
    if (stopping_) co_return;
    if (auto it = children_.find(component); it != children_.end() && it->second->running()) {
        // At the default 5-second interval a companion that stops answering gets SIGTERM at its
        // third miss in a row, if its 20 seconds are over. The count is not reset by the signal,
        // so the next failed check sends the second SIGTERM and the one after that SIGKILL.
        int misses = ++misses_[component];
        auto launched = launchedAt_.count(component) ? launchedAt_[component] : Clock::now();
        if (Clock::now() - launched > kHangGrace && misses > 2) {
            auto& child = *it->second;
            if (child.terminations() >= kTermsBeforeKill) {
                child.kill();
            } else {
                child.terminate();
            }
            setStatus(component, kRecovering);
        } else {
            setStatus(component, kConnecting);
        }
        co_return;
    }
    // A companion that died while it was being checked has died all the same.
    noticeDeath(component);
    // Without this, each timer tick would go back to the vault after a refusal; retrySavedAccess()
    // lifts it.
    if (blockedKeyAccess_.count(component)) co_return;
    if (auto it = retryAfter_.find(component); it != retryAfter_.end() && it->second > Clock::now()) {
        // Why it ended, when it said so, rather than that it will start again.
        setStatus(component, unusableFolder_.count(component) ? kFolderUnusable : kRestarting);
        co_return;
    }
    co_await launch(component);
}

// The name is taken by reference, which holds because ensure() owns the string and awaits this
// coroutine to its end.
Task<void> CompanionSupervisor::launch(const std::string& component) {
    if (!settings_.resources) {
        setStatus(component, kFilesMissing);
        co_return;
    }
    fs::path runtime = *settings_.resources / "Runtime";
    bool cameras = component == kCameras;
    fs::path executable = runtime / (cameras ? "helper/orvello-helper" : "node/bin/node");
    if (!isExecutableFile(executable)) {
        setStatus(component, kRuntimeNotPackaged);
        co_return;
    }
    fs::path folder = directory_ / component;
    // A true result means failure here. This comes before the key fetch, which is given the
    // folder.
    if (brindle::files::ensurePrivateFolder(folder, brindle::files::ExistingFolder::narrowOwn)) {
        setStatus(component, kFolderUnusable);
        co_return;
    }
    setStatus(component, kOpening);

    std::string key;
    // Kept in memory for the supervisor's life, so a restart after a crash does not go to the
    // vault again.
    if (auto saved = savedKeys_.find(component); saved != savedKeys_.end()) {
        key = saved->second;
    } else {
        bool fetched = false;
        try {
            // Captures copies, because the body runs on the worker thread, where the supervisor's
            // fields must not be touched.
            auto fetch = [component, folder, older = settings_.olderCompanions] {
                return componentKey(component, folder, older);
            };
            key = co_await offMain(keyWorker_, std::move(fetch));
            fetched = true;
        } catch (...) {}
        if (!fetched) {
            blockedKeyAccess_.insert(component);
            setStatus(component, kNeedsApproval);
            co_return;
        }
        savedKeys_[component] = key;
    }
    // stop() may have run during the fetch and has already signalled the children it knew; one
    // spawned now would be missed.
    if (stopping_) co_return;

    SpawnSpec spec;
    spec.executable = executable;
    if (!cameras) spec.arguments.push_back((runtime / "alexa-entry.mjs").string());
    spec.workingFolder = folder;
    spec.environment = inheritedEnvironment();
    spec.environment.push_back("ORVELLO_PRIVATE_DIR=" + folder.string());
    spec.environment.push_back("ORVELLO_MEDIAMTX=" + (runtime / "mediamtx").string());
    spec.environment.push_back("ORVELLO_FFMPEG=" + (runtime / "ffmpeg").string());
    spec.environment.push_back("ORVELLO_FFPROBE=" + (runtime / "ffprobe").string());

    // A companion that exits before it has read its message must not take
    // the application down with SIGPIPE.
    ignoreBrokenPipes();
    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::spawn(spec);
    } catch (const std::exception&) {
        setStatus(component, kCouldNotStart);
        co_return;
    }
    // No co_await follows, so stop() cannot clear children_ between here and the last use of this
    // reference.
    auto& stored = children_[component];
    stored = std::move(child);
    // The new process starts with a full grace period and no misses, but retries_ keeps its value,
    // so repeated crashes still lengthen the wait.
    launchedAt_[component] = Clock::now();
    misses_[component] = 0;

    // The token and key go through standard input because arguments and environment can be read
    // under /proc. Only the camera helper gets its key in the URL alphabet.
    Json message = {{"session", token_},
                    {"key", cameras ? urlSafe(key) : key},
                    {"parentPid", static_cast<std::int32_t>(::getpid())}};
    // On failure the child stays in children_, so the next check either notices its death or
    // counts a miss.
    if (!stored->writeInputAndClose(json::dump(message))) {
        setStatus(component, kCouldNotStart);
        co_return;
    }
    setStatus(component, kStarting);
}

Task<Json> CompanionSupervisor::request(std::string component, std::string path, std::string method,
                                        std::optional<Json> body, double timeout) {
    RuntimeRequest request{.component = std::move(component),
                           .path = std::move(path),
                           .method = std::move(method),
                           .body = std::move(body),
                           .timeout = timeout};
    // The local variable hides the method's name, hence this->.
    co_return co_await this->request(std::move(request));
}

Task<Json> CompanionSupervisor::request(RuntimeRequest request) {
    if (!validPath(request.path) || (request.component != kCameras && request.component != kAlexa) ||
        !net::isToken(request.method))
        throw HomeError(kInvalidRequest);
    std::optional<std::string> body;
    // Encoded before the port is examined, so an unusable body fails without any lookup.
    if (request.body) body = encodeBody(*request.body);

    // With no known child, no listener can pass as ours: a companion left over from an earlier run
    // is treated as foreign.
    std::uint16_t port = this->port(request.component);
    // The token goes only to a listener of our own companion. With nothing
    // listening there is no connection attempt at all, so a program that
    // takes the port in the meantime cannot receive it either.
    switch (listenerOwner(port, childPid(request.component), verifiedListeners_[request.component])) {
        case PortOwner::foreign: throw ForeignRuntime();
        case PortOwner::nobody:
            throw net::HttpError(net::HttpErrc::connectFailed, "nothing listens on the companion's port");
        case PortOwner::child: break;
    }

    net::HttpRequest http;
    http.method = request.method;
    http.url = "http://127.0.0.1:" + std::to_string(port) + request.path;
    http.headers = {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}};
    http.body = std::move(body);
    http.timeout = timeoutOf(request.timeout);
    // The largest accepted body is 4194303 bytes, one below kAnswerLimit, at which the header's
    // rule starts refusing.
    http.maxBodyBytes = kAnswerLimit - 1;

    net::HttpResponse response;
    try {
        response = co_await net::request(std::move(http));
    } catch (const net::HttpError& error) {
        // Only the size limit becomes a sentence for the user; other transport errors keep their
        // type for the caller.
        if (error.code() == net::HttpErrc::responseTooLarge) throw HomeError(kTooLarge);
        throw;
    }
    Json object = json::parseObject(response.body).value_or(Json::object());
    if (response.ok()) co_return object;
    throw CompanionRefusal(response.status, json::text(object, "detail").value_or(kNotCompleted));
}

}  // namespace orvello
