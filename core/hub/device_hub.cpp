/*
 * Routes commands and polls for linked lights and air conditioners either to the active data-point
 * cloud or to a separately linked service. setLinks sorts the home's devices into link tables, and
 * commands, polls and watch sets are all derived from those tables, so it has to run before a
 * device can be reached. Commands for the same target wait for each other through a chain of gates
 * and report back through their reply callback. A poll reads the cloud half and the service half
 * together, then lays the service values over the cloud values. Failures end up as error replies,
 * as entries per source, or as a stale notice asking for a new read.
 */
#include "core/hub/device_hub.h"

#include <boost/system/system_error.hpp>
#include <chrono>
#include <exception>
#include <utility>

#include "core/integrations/applehome/remote_catalog_service.h"
#include "core/platform/secrets/secret_store.h"
#include "core/runtime/errors.h"
#include "core/runtime/files.h"

namespace brindle {

namespace {

namespace fs = std::filesystem;

// The source id of the data-point cloud, whichever cloud is active.
constexpr const char* kCloudSource = "smartlife";
constexpr const char* kCloudTitle = "Smart Life";
constexpr auto kChangeQuiet = std::chrono::milliseconds(300);

// The dictionary under `key`, or an empty one when it is missing or no
// dictionary.
Json dictionaryAt(const Json& message, std::string_view key) {
    const Json* value = json::object(message, key);
    return value ? *value : Json::object();
}

// "key=value ..." of a patch, keys ascending, values written as in the
// data-point descriptions of the log.
std::string describePatch(const Json& patch) {
    // Rebuilds the patch in the code/value form that EventLog::describe takes, so {"power": true}
    // becomes [{"code": "power", "value": true}].
    Json pairs = Json::array();
    for (const auto& [key, value] : patch.items()) pairs.push_back(Json{{"code", key}, {"value", value}});
    return EventLog::describe(pairs);
}

// Returns a copy, so the result does not depend on how long the table lives. A missing key and a
// key holding a default value look the same to the caller.
template <class Table>
typename Table::mapped_type entryOr(const Table& table, const std::string& key) {
    auto found = table.find(key);
    return found == table.end() ? typename Table::mapped_type{} : found->second;
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    auto first = text.find_first_not_of(blanks);
    // Text made only of blanks has no first character to keep; substr would throw if it were given
    // npos as its start.
    if (first == std::string::npos) return {};
    // For " ab " the first kept index is 1 and the last is 2, so 2 - 1 + 1 = 2 characters are
    // taken. Blanks inside the text stay.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

// One link of a per-device command chain: the command's successor waits
// until it is open. A command opens its gate when it has replied (or its task
// ends in any other way).
struct DeviceHub::Gate {
    explicit Gate(const Executor& executor) : timer(executor) {}

    // The flag is set before the timer is cancelled, because the woken waiter tests it to leave
    // its loop. A gate opened before anyone waits is passed at once.
    void open() {
        opened = true;
        timer.cancel();
    }

    // Only the next command under the same key waits on a gate.
    static Task<void> wait(std::shared_ptr<Gate> gate) {
        while (!gate->opened) {
            // The hour is not a limit on the wait: if it runs out while the gate is still closed,
            // the loop arms the timer again. Setting the expiry cancels waits already pending on
            // this timer, which is why a gate has a single waiter.
            gate->timer.expires_after(std::chrono::hours(1));
            try {
                co_await gate->timer.async_wait(asio::use_awaitable);
            } catch (const boost::system::system_error&) {
                // Opening the gate cancels the wait.
            }
        }
    }

    // The state that decides whether the gate is open; the timer only wakes the waiter.
    bool opened = false;
    Timer timer;
};

namespace {

// Opens a command's gate when its task ends, however it ends.
struct GateOpener {
    std::function<void()> open;
    ~GateOpener() {
        if (open) open();
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction, services, active cloud, change notice

std::shared_ptr<DeviceHub> DeviceHub::create(Executor executor, fs::path directory, SecretFactory secret,
                                             std::shared_ptr<DeviceService> homeKit, Builders builders) {
    std::shared_ptr<DeviceHub> hub(new DeviceHub(std::move(executor), std::move(directory), std::move(secret),
                                                 std::move(homeKit), std::move(builders)));
    // The hub owns its services, and they own these callbacks, so a strong pointer here would form
    // a cycle that keeps both alive. The weak pointer needs an owning shared_ptr, so the callbacks
    // are set here and not in the constructor.
    std::weak_ptr<DeviceHub> weak = hub;
    for (const auto& service : hub->services()) {
        service->onChange = [weak] {
            if (auto alive = weak.lock()) alive->scheduleRefresh();
        };
    }
    return hub;
}

DeviceHub::DeviceHub(Executor executor, fs::path directory, SecretFactory secret,
                     std::shared_ptr<DeviceService> homeKit, Builders builders)
    : executor_(executor), refresh_(executor, kChangeQuiet) {
    // With an error code, exists answers false instead of throwing when the check itself fails,
    // and the folder is then ensured as well. This comes first because the log and the stores
    // below are given this directory.
    std::error_code ignored;
    if (!fs::exists(directory, ignored)) files::ensurePrivateFolder(directory);

    // Each builder the caller left empty gets the standard implementation, so single services can
    // be replaced without supplying the rest.
    if (!builders.tuya) builders.tuya = [](const fs::path& folder) { return TuyaService::create(folder); };
    if (!builders.smartLife)
        builders.smartLife = [](std::shared_ptr<SecretStore> vault) {
            return SmartLifeService::create(std::move(vault));
        };
    if (!builders.homeAssistant) builders.homeAssistant = HomeAssistantService::create;
    if (!builders.hue) builders.hue = HueService::create;
    if (!builders.infrared) builders.infrared = InfraredRemote::create;
    if (!builders.mapper) builders.mapper = TuyaMapper::standard();
    if (!secret) {
        // The default keeps one file per secret name: "hue" is stored in hue.json inside the
        // directory. The directory is captured by copy because the factory is a callable that may
        // be copied around.
        secret = [directory](const std::string& name) -> std::shared_ptr<SecretStore> {
            return std::make_shared<FileSecretStore>(directory / (name + ".json"));
        };
    }

    infrared_ = builders.infrared();
    mapper_ = builders.mapper;
    log_ = std::make_shared<EventLog>(directory);
    tuya_ = builders.tuya(directory);
    smartLife_ = builders.smartLife(secret("smartlife"));
    homeAssistant_ = builders.homeAssistant(executor, secret("homeassistant"));
    hue_ = builders.hue(executor, secret("hue"));
    homeKit_ = homeKit ? std::move(homeKit) : std::make_shared<RemoteCatalogService>(directory);
}

// Tasks and callbacks hold the hub weakly; the pending change notice ends
// with the debouncer. Command tasks still running finish without the hub.
DeviceHub::~DeviceHub() = default;

// Gives null for an unknown id. takesCommands accepts null, so callers can pass the result on
// without a check of their own.
std::shared_ptr<DeviceService> DeviceHub::service(const std::string& id) const {
    for (const auto& candidate : services())
        if (candidate->id() == id) return candidate;
    return nullptr;
}

// Smart Life wins when both clouds are configured, and null means neither is. The choice is made
// anew on each call, so work that spans a wait keeps the pointer it got at the start.
std::shared_ptr<DeviceCloud> DeviceHub::cloud() const {
    if (smartLife_->isConfigured()) return smartLife_;
    if (tuya_->isConfigured()) return tuya_;
    return nullptr;
}

bool DeviceHub::takesCommands(const std::shared_ptr<DeviceService>& service) {
    return service && service->isConnected() && service->controlsDevices();
}

// Change callbacks go through the debouncer, which was built with the 300 ms quiet time. The hub
// and its handler are looked up when the notice fires, not when it is requested.
void DeviceHub::scheduleRefresh() {
    std::weak_ptr<DeviceHub> weak = weak_from_this();
    refresh_.request([weak] {
        auto hub = weak.lock();
        if (!hub || !hub->onStale) return;
        // The handler is copied before the call so that it may replace or clear onStale without
        // destroying the function that is running.
        auto notify = hub->onStale;
        notify();
    });
}

// A configured cloud is enough here even when nothing is linked to it; canPoll is the stricter
// test that also looks at the links.
bool DeviceHub::isConnected() const {
    if (cloud()) return true;
    for (const auto& candidate : services())
        if (takesCommands(candidate)) return true;
    return false;
}

bool DeviceHub::hasLinks() const { return !links_.empty() || !serviceLinks_.empty(); }

// A cloud needs at least one cloud link, and a service link needs a device id and a service that
// takes commands. Sensor-only entries have an empty id and do not make this true by themselves.
bool DeviceHub::canPoll() const {
    if (cloud() && !links_.empty()) return true;
    for (const auto& [appId, link] : serviceLinks_)
        if (!link.id.empty() && takesCommands(service(link.service))) return true;
    return false;
}

// Entries without a device id carry just a sensor and are left out: two cloud links, one service
// link and one sensor-only entry count as 3.
int DeviceHub::linkedDeviceCount() const {
    int count = static_cast<int>(links_.size());
    for (const auto& [appId, link] : serviceLinks_)
        if (!link.id.empty()) ++count;
    return count;
}

// ---------------------------------------------------------------------------
// Links and watch sets

std::optional<DeviceHub::Sensor> DeviceHub::sensorLink(const Json* value) {
    // A null pointer, a missing field or an empty id all mean that there is no sensor, so callers
    // can pass a failed lookup straight in.
    if (!value) return std::nullopt;
    auto service = json::text(*value, "service");
    auto id = json::text(*value, "id");
    if (!service || !id || id->empty()) return std::nullopt;
    return Sensor{*service, *id};
}

// Replaces all links; a document that is not an object leaves none. For each entry a usable "link"
// wins over "tuya", and a lone sensor comes last. An air conditioner with an empty link id and the
// tuya deviceId "d1" therefore falls through to links_. Within one table, a later entry with the
// same app id overwrites the earlier one.
void DeviceHub::setLinks(const Json& document) {
    links_.clear();
    serviceLinks_.clear();
    tuyaSensors_.clear();
    if (document.is_object()) {
        const std::pair<DeviceKind, const char*> lists[] = {{DeviceKind::light, "lights"}, {DeviceKind::ac, "acs"}};
        for (const auto& [kind, listName] : lists) {
            const Json* entries = json::array(document, listName);
            if (!entries) continue;
            for (const auto& entry : *entries) {
                auto appId = json::text(entry, "id");
                if (!appId) continue;
                auto sensor = sensorLink(json::object(entry, "sensor"));

                if (const Json* link = json::object(entry, "link")) {
                    auto service = json::text(*link, "service");
                    auto id = json::text(*link, "id");
                    if (service && id && !id->empty()) {
                        serviceLinks_[*appId] = Link{kind, *service, *id, sensor};
                        continue;
                    }
                }
                if (const Json* tuya = json::object(entry, "tuya")) {
                    auto deviceId = json::text(*tuya, "deviceId");
                    if (deviceId && !deviceId->empty()) {
                        // The whole tuya dictionary is kept, not just the device id: the mapper
                        // receives it with each command, and pollCloud looks up "sensorId" in it.
                        // The kind is stored as text, which later code compares with "light" and
                        // "ac".
                        links_[*appId] = CloudLink{toString(kind), *tuya};
                        if (sensor) tuyaSensors_[*appId] = *sensor;
                        continue;
                    }
                }
                // The empty service and id mark an entry that has a temperature source but no
                // device to control. Commands, counts and watch sets test for that empty id.
                if (sensor && kind == DeviceKind::ac) serviceLinks_[*appId] = Link{DeviceKind::ac, "", "", sensor};
            }
        }
    }
    // Runs after the tables are complete, and also when the document was unusable, so the services
    // do not keep watching the previous links.
    watchLinks();
}

// Groups device and sensor ids by service; the sets fold duplicates, so a sensor shared by two air
// conditioners appears once.
void DeviceHub::watchLinks() {
    std::map<std::string, std::set<std::string>> watched;
    for (const auto& [appId, link] : serviceLinks_) {
        if (!link.id.empty()) watched[link.service].insert(link.id);
        if (link.sensor) watched[link.sensor->service].insert(link.sensor->id);
    }
    for (const auto& [appId, sensor] : tuyaSensors_) watched[sensor.service].insert(sensor.id);
    // A service with no entry is handed an empty set instead of being skipped, so it also learns
    // that its last link is gone.
    for (const auto& candidate : services()) candidate->watch(entryOr(watched, candidate->id()));
}

// ---------------------------------------------------------------------------
// Commands

std::shared_ptr<DeviceHub::Gate> DeviceHub::chain(const std::string& key, std::shared_ptr<Gate>& predecessor) {
    // Queues a command behind the latest one with the same key. For A, B and C in that order, A
    // gets no predecessor, B waits on A's gate and C on B's. The order is fixed by the calls to
    // this method, so it has to be called when the command arrives and not inside the spawned
    // task.
    auto gate = std::make_shared<Gate>(executor_);
    // The first use of a key creates a null tail. A finished command's gate stays here, already
    // open, so the next command passes it without waiting.
    auto& tail = commandTails_[key];
    predecessor = std::move(tail);
    tail = gate;
    return gate;
}

// Picks the route and starts a task; the outcome arrives through reply. A service link settles the
// route: if its service takes no commands, the command is refused and the cloud is not tried.
void DeviceHub::command(const Json& message, Reply reply) {
    auto appId = json::text(message, "id");
    if (appId) {
        auto linked = serviceLinks_.find(*appId);
        if (linked != serviceLinks_.end() && !linked->second.id.empty()) {
            const Link& link = linked->second;
            auto target = service(link.service);
            if (!takesCommands(target)) {
                reply(Json{{"error", kNotConnected}});
                return;
            }
            std::shared_ptr<Gate> predecessor;
            // The key names the target and not the home device, so two app ids linked to one lamp
            // share a queue. The service prefix keeps "7" at one service apart from "7" at
            // another.
            auto gate = chain(link.service + ":" + link.id, predecessor);
            // The link, patch and state go into the task by value, because setLinks may rebuild
            // the tables while the task waits for its turn.
            spawn(executor_, runServiceCommand(weak_from_this(), log_, std::move(predecessor), gate, std::move(target),
                                               link, *appId, dictionaryAt(message, "patch"),
                                               dictionaryAt(message, "state"), std::move(reply)));
            return;
        }
        auto active = cloud();
        auto cloudLinked = links_.find(*appId);
        if (active && cloudLinked != links_.end()) {
            if (auto deviceId = json::text(cloudLinked->second.link, "deviceId")) {
                std::shared_ptr<Gate> predecessor;
                auto gate = chain(*deviceId, predecessor);
                // The task keeps the cloud chosen now, even if another one becomes active while
                // the command is still queued.
                spawn(executor_,
                      runCloudCommand(weak_from_this(), log_, std::move(predecessor), gate, std::move(active), mapper_,
                                      infrared_, *deviceId, cloudLinked->second, dictionaryAt(message, "patch"),
                                      dictionaryAt(message, "state"), *appId, std::move(reply)));
                return;
            }
        }
    }
    // Nothing could carry the command out: saying so keeps the home model
    // from recording a change that never happened.
    reply(Json{{"error", kNotConnected}});
}

// Sends the notice at once, without the debouncer, after a failed command. It takes the hub weakly
// because a command task can outlive it.
void DeviceHub::raiseStale(const std::weak_ptr<DeviceHub>& hub) {
    auto alive = hub.lock();
    if (!alive || !alive->onStale) return;
    auto notify = alive->onStale;
    notify();
}

Task<void> DeviceHub::runServiceCommand(std::weak_ptr<DeviceHub> hub, std::shared_ptr<EventLog> log,
                                        std::shared_ptr<Gate> predecessor, std::shared_ptr<Gate> gate,
                                        std::shared_ptr<DeviceService> service, Link link, std::string appId,
                                        Json patch, Json state, Reply reply) {
    // Created before the first wait, so the gate also opens if something below throws or the task
    // is destroyed; otherwise every later command for this target would stay blocked. As a local
    // it is destroyed after the reply, so the next command starts after this one has answered.
    GateOpener opener{[gate] { gate->open(); }};
    if (predecessor) {
        co_await Gate::wait(predecessor);
        predecessor.reset();
    }
    // The description has to be made before send, which takes the patch by move.
    std::string description = describePatch(patch);
    std::optional<std::string> failure;
    try {
        co_await service->send(link.kind, link.id, std::move(patch), std::move(state));
    } catch (...) {
        failure = sentenceOf(std::current_exception());
    }
    log->write(appId + " [" + service->title() + "] " + description + " → " + (failure ? *failure : "ok"));
    if (!failure) {
        reply(Json{{"ok", true}});
        co_return;
    }
    // The caller hears of the failure first; the notice then asks for a fresh read, as the
    // device's real state may differ from what was requested.
    reply(Json{{"error", *failure}});
    raiseStale(hub);
}

// Sends one batch to the cloud and logs its outcome. The parameters are taken by value so that the
// task owns them across the wait.
Task<void> DeviceHub::post(std::shared_ptr<EventLog> log, std::shared_ptr<DeviceCloud> cloud,
                           std::vector<Json> commands, std::string deviceId, std::string appId) {
    // A patch that maps to no commands counts as success: nothing is sent or logged, and the
    // caller goes on to reply ok.
    if (commands.empty()) co_return;
    // Written out now because the commands are moved into send below.
    std::string line = appId + " " + EventLog::describe(Json(commands));
    try {
        co_await cloud->send(std::move(commands), std::move(deviceId));
    } catch (...) {
        log->write(line + " → " + sentenceOf(std::current_exception()));
        // Logging does not settle the failure; it is passed on so that runCloudCommand can turn it
        // into the error reply.
        throw;
    }
    log->write(line + " → ok");
}

// Waits its turn like runServiceCommand, then translates the patch in one of three ways: light
// commands, infrared keys or air conditioner commands. Logging happens per batch in post, because
// an infrared change may send several keys.
Task<void> DeviceHub::runCloudCommand(std::weak_ptr<DeviceHub> hub, std::shared_ptr<EventLog> log,
                                      std::shared_ptr<Gate> predecessor, std::shared_ptr<Gate> gate,
                                      std::shared_ptr<DeviceCloud> cloud, std::shared_ptr<const TuyaMapper> mapper,
                                      std::shared_ptr<InfraredRemote> infrared, std::string deviceId, CloudLink link,
                                      Json patch, Json state, std::string appId, Reply reply) {
    GateOpener opener{[gate] { gate->open(); }};
    if (predecessor) {
        co_await Gate::wait(predecessor);
        predecessor.reset();
    }
    std::optional<std::string> failure;
    std::optional<std::vector<std::string>> refused;
    try {
        // Finishes before the known codes and ranges are looked up, since the choice of
        // translation depends on them. If it throws, nothing is sent and the caller gets the
        // error.
        co_await cloud->prepare(deviceId);
        // A device without known codes gets an empty set here, and the translation continues with
        // that.
        CodeSet codes = entryOr(cloud->knownCodes(), deviceId);
        if (link.kind == "light") {
            RangeTable ranges = entryOr(cloud->knownRanges(), deviceId);
            co_await post(log, cloud, mapper->lightCommands(patch, state, link.link, codes, ranges), deviceId, appId);
        } else if (TuyaMapper::isInfraredAC(codes)) {
            // This lambda is no coroutine itself: it hands its captures to post by value, so a
            // started send does not depend on the lambda staying alive.
            InfraredRemote::SendKey send = [log, cloud, deviceId, appId](Json key) {
                return post(log, cloud, std::vector<Json>{std::move(key)}, deviceId, appId);
            };
            InfraredRemote::Note note = [log, appId](const std::string& text) { log->write(appId + " " + text); };
            co_await infrared->apply(patch, state, deviceId, std::move(send), std::move(note));
        } else {
            // Air conditioner commands are built from the patch alone, while the light and
            // infrared paths also use the current state.
            co_await post(log, cloud, mapper->acCommands(patch, link.link, codes), deviceId, appId);
        }
    } catch (const InfraredRemote::Rejection& rejection) {
        failure = rejection.message();
        // Filled only for a rejection, whose handler must stand before the general one. The fields
        // go to the caller as "failed", and their presence below suppresses the stale notice.
        refused = rejection.fields();
    } catch (...) {
        failure = sentenceOf(std::current_exception());
    }
    if (!failure) {
        reply(Json{{"ok", true}});
        co_return;
    }
    if (refused) {
        // The remote cannot express these settings: re-reading the devices
        // would change nothing.
        reply(Json{{"error", *failure}, {"failed", *refused}});
        co_return;
    }
    reply(Json{{"error", *failure}});
    raiseStale(hub);
}

// ---------------------------------------------------------------------------
// Poll

namespace {

// What the cloud half adds beside the three maps: app device id to the
// temperature of its linked cloud sensor. The merge puts these last, so a
// linked sensor beats a device's own reading from either half.
constexpr const char* kCloudRoomTemps = "cloudRoomTemps";

Json emptyPollPart() { return Json{{"lights", Json::object()}, {"acs", Json::object()}, {"features", Json::object()}}; }

void setRoomTemp(Json& acs, const std::string& appId, double temperature) {
    // Indexing creates a null entry for an unknown id, which is then made an object. If no number
    // ends up in it, the entry is removed again so that no blank device appears.
    Json& state = acs[appId];
    if (!state.is_object()) state = Json::object();
    json::setNumber(state, "roomTemp", temperature);
    if (state.empty()) acs.erase(appId);
}

// A half of the poll that fails as a whole gives nothing; the other half
// still counts.
Task<std::optional<Json>> orNothing(Task<std::optional<Json>> half) {
    try {
        co_return co_await std::move(half);
    } catch (...) {
        co_return std::nullopt;
    }
}

}  // namespace

// Drops the account of failures and offline devices; callers who need it use readAll.
Task<std::optional<Json>> DeviceHub::poll() { co_return (co_await readAll()).readings; }

Task<DeviceHub::Readings> DeviceHub::readAll() {
    // Keeps the hub alive across the waits, since both halves work on its members.
    auto self = shared_from_this();
    Readings read;
    // Both halves run at once on this executor, each writing its own
    // sources' failures.
    auto [fromCloud, fromServices] = co_await both(orNothing(pollCloud(read)), orNothing(pollServices(read)));
    // No readings at all is different from empty readings; the failures noted by the halves are
    // still returned in read.
    if (!fromCloud && !fromServices) co_return read;
    Json result = Json::object();
    // Both halves are this call's own: their readings are moved, not copied.
    auto take = [](std::optional<Json>& half, const char* key) -> Json {
        if (!half || !half->is_object()) return Json::object();
        auto found = half->find(key);
        if (found == half->end() || !found->is_object()) return Json::object();
        return std::move(*found);
    };
    for (const char* key : {"lights", "acs", "features"}) {
        Json base = take(fromCloud, key);
        Json over = take(fromServices, key);
        for (auto& [appId, value] : over.items()) {
            auto existing = base.find(appId);
            // Entries are merged field by field, with the service value winning: {"power": true,
            // "mode": "cool"} under {"mode": "heat"} gives {"power": true, "mode": "heat"}. An
            // entry that only the services have is taken whole.
            if (existing != base.end() && existing->is_object() && value.is_object()) {
                for (auto& [field, fieldValue] : value.items()) (*existing)[field] = std::move(fieldValue);
            } else {
                base[appId] = std::move(value);
            }
        }
        result[key] = std::move(base);
    }
    // Applied after the merge, so it overrides both halves and can also create an entry for a
    // device that has nothing but a sensor. take moved out just the three maps, so these
    // temperatures are still in place.
    if (const Json* temps = fromCloud ? json::object(*fromCloud, kCloudRoomTemps) : nullptr) {
        for (const auto& [appId, temperature] : temps->items())
            if (temperature.is_number()) setRoomTemp(result["acs"], appId, temperature.get<double>());
    }
    read.readings = std::move(result);
    co_return read;
}

Task<std::optional<Json>> DeviceHub::pollCloud(Readings& read) {
    auto active = cloud();
    if (!active) co_return std::nullopt;
    // A copy, because setLinks may replace links_ while the status request is under way.
    auto links = links_;
    // Temperature sensors of the cloud itself: a sensor-only link, or the
    // sensor of a service-linked or cloud-linked air conditioner, whose
    // service is the cloud. No service reads them, so this half does.
    std::map<std::string, std::string> cloudSensors;
    for (const auto& [appId, link] : serviceLinks_)
        if (link.kind == DeviceKind::ac && link.sensor && link.sensor->service == kCloudSource)
            cloudSensors[appId] = link.sensor->id;
    for (const auto& [appId, sensor] : tuyaSensors_)
        if (sensor.service == kCloudSource) cloudSensors[appId] = sensor.id;
    if (links.empty() && cloudSensors.empty()) co_return std::nullopt;

    // A set, so an id used both as a device and as a sensor, or by several links, is requested
    // once.
    std::set<std::string> wanted;
    for (const auto& [appId, link] : links) {
        for (const char* key : {"deviceId", "sensorId"})
            if (auto id = json::text(link.link, key)) wanted.insert(*id);
    }
    for (const auto& [appId, sensorId] : cloudSensors) wanted.insert(sensorId);
    wanted.erase("");

    std::map<std::string, Json> status;
    try {
        status = co_await active->status(std::vector<std::string>(wanted.begin(), wanted.end()));
    } catch (const std::exception& failure) {
        // The failure is recorded in the caller's object before this half gives up, so the reason
        // survives although no reading does.
        read.unread.failures[kCloudSource] = failure.what();
        co_return std::nullopt;
    } catch (...) {
        read.unread.failures[kCloudSource] = kReadFailed;
        co_return std::nullopt;
    }
    // Gives no value both when the cloud reported nothing for the id and when its data points
    // contain no temperature.
    auto temperatureOf = [&](const std::string& id) -> std::optional<double> {
        auto points = status.find(id);
        if (points == status.end()) return std::nullopt;
        return TuyaMapper::sensorTemperature(points->second);
    };

    Json part = emptyPollPart();
    Json& lights = part["lights"];
    Json& acs = part["acs"];
    Json& features = part["features"];
    for (const auto& [appId, link] : links) {
        auto deviceId = json::text(link.link, "deviceId");
        if (!deviceId) continue;
        // A device whose data points the mapper cannot translate (a point
        // without "code", a value of an unexpected type) has no reading this
        // time; the other devices keep theirs.
        try {
            auto points = status.find(*deviceId);
            RangeTable ranges = entryOr(active->knownRanges(), *deviceId);
            if (link.kind == "light") {
                // The right side is evaluated before the entry is created, so a translation that
                // throws leaves no null light behind.
                if (points != status.end()) lights[appId] = mapper_->lightState(points->second, ranges);
                continue;
            }
            auto found = link.kind == "ac" ? mapper_->acFeatures(entryOr(active->knownCodes(), *deviceId), ranges)
                                           : std::nullopt;
            Json state = points != status.end() ? mapper_->acState(points->second) : Json::object();
            if (!state.is_object()) state = Json::object();
            if (auto sensorId = json::text(link.link, "sensorId")) {
                // Set after acState, so the separately linked sensor replaces a room temperature
                // reported by the device itself.
                if (auto temperature = temperatureOf(*sensorId)) json::setNumber(state, "roomTemp", *temperature);
            }
            // Both results are stored last, after the steps that may throw. Features can appear
            // without a state, because they come from the known codes and not from this status
            // answer.
            if (found) features[appId] = std::move(*found);
            if (!state.empty()) acs[appId] = std::move(state);
        } catch (...) {
            // Nothing of this device was stored.
        }
    }
    Json& sensorTemps = part[kCloudRoomTemps] = Json::object();
    for (const auto& [appId, sensorId] : cloudSensors) {
        try {
            if (auto temperature = temperatureOf(sensorId)) json::setNumber(sensorTemps, appId, *temperature);
        } catch (...) {
            // That sensor has no temperature this time.
        }
    }
    co_return part;
}

Task<std::optional<Json>> DeviceHub::pollServices(Readings& read) {
    // Collects the ids before the first wait; the loop below then runs over this local map and is
    // not disturbed if the links change meanwhile.
    std::map<std::string, std::set<std::string>> wanted;
    for (const auto& [appId, link] : serviceLinks_) {
        if (!link.id.empty()) wanted[link.service].insert(link.id);
        if (link.sensor) wanted[link.sensor->service].insert(link.sensor->id);
    }
    for (const auto& [appId, sensor] : tuyaSensors_) wanted[sensor.service].insert(sensor.id);

    std::map<std::string, std::map<std::string, DeviceReading>> readings;
    bool anyRead = false;
    for (auto& [serviceId, ids] : wanted) {
        auto source = service(serviceId);
        if (!takesCommands(source)) continue;
        // A source that cannot be read contributes nothing but why.
        try {
            // Assigned only once the read has succeeded, so a failed source leaves no entry in
            // readings. The sources are read one after another.
            readings[serviceId] = co_await source->read(ids);
            anyRead = true;
        } catch (const std::exception& failure) {
            read.unread.failures[serviceId] = failure.what();
        } catch (...) {
            read.unread.failures[serviceId] = kReadFailed;
        }
    }
    // One successful read is enough to make this half count, even if it returned no devices.
    if (!anyRead) co_return std::nullopt;

    // The pointer refers into readings, which is not changed after this point. Null covers a
    // source that was not read, an unknown device, and the empty id of a sensor-only link.
    auto readingOf = [&](const std::string& serviceId, const std::string& id) -> const DeviceReading* {
        auto source = readings.find(serviceId);
        if (source == readings.end()) return nullptr;
        auto found = source->second.find(id);
        return found == source->second.end() ? nullptr : &found->second;
    };
    auto temperatureOf = [&](const Sensor& sensor) -> std::optional<double> {
        const DeviceReading* reading = readingOf(sensor.service, sensor.id);
        return reading ? reading->temperature : std::nullopt;
    };

    Json part = emptyPollPart();
    Json& lights = part["lights"];
    Json& acs = part["acs"];
    Json& features = part["features"];
    // Uses the links as they are after the waits; a link added in the meantime simply finds no
    // reading.
    for (const auto& [appId, link] : serviceLinks_) {
        const DeviceReading* reading = readingOf(link.service, link.id);
        if (reading && !reading->online) read.unread.offline.insert(appId);
        if (link.kind == DeviceKind::light) {
            if (reading && reading->online && reading->light) lights[appId] = *reading->light;
        } else if (link.kind == DeviceKind::ac) {
            Json state = Json::object();
            // An offline air conditioner loses its own state but keeps its features and its
            // separate sensor: with a sensor at 21.5 it still yields {"roomTemp": 21.5}.
            if (reading && reading->online && reading->ac && reading->ac->is_object()) state = *reading->ac;
            if (link.sensor) {
                if (auto temperature = temperatureOf(*link.sensor)) json::setNumber(state, "roomTemp", *temperature);
            }
            if (!state.empty()) acs[appId] = std::move(state);
            if (reading && reading->features) features[appId] = *reading->features;
        }
    }
    // These devices get their state from the cloud half, so this adds only the room temperature,
    // and the merge in readAll places it over the cloud's fields.
    for (const auto& [appId, sensor] : tuyaSensors_) {
        if (auto temperature = temperatureOf(sensor)) {
            Json only = Json::object();
            json::setNumber(only, "roomTemp", *temperature);
            if (!only.empty()) acs[appId] = std::move(only);
        }
    }
    co_return part;
}

// ---------------------------------------------------------------------------
// Device lists

Task<std::vector<Json>> DeviceHub::listDevices() {
    auto active = cloud();
    if (!active) throw SmartLifeService::Failure("Connect Smart Life first");
    co_return co_await active->listDevices();
}

Task<DeviceHub::DeviceList> DeviceHub::allDevices() {
    auto self = shared_from_this();
    DeviceList list;
    auto active = cloud();
    list.sources[kCloudSource] = Source{kCloudTitle, active != nullptr};
    // Each service is listed even if it is not connected; its flag turns true below just before it
    // is asked for devices.
    for (const auto& source : services()) list.sources[source->id()] = Source{source->title(), false};
    if (active) {
        // Errors are caught per source, so one that fails does not hide the devices of the others.
        try {
            auto records = co_await active->listDevices();
            for (const auto& record : records) list.devices.push_back(smartLifeDevice(record));
        } catch (...) {
            list.errors[kCloudSource] = sentenceOf(std::current_exception());
        }
    }
    for (const auto& source : services()) {
        // Being connected is enough to be listed; unlike takesCommands, this does not require that
        // the service controls devices.
        if (!source->isConnected()) continue;
        list.sources[source->id()].asked = true;
        try {
            auto devices = co_await source->devices();
            for (const auto& device : devices) list.devices.push_back(device.dictionary(source->id()));
        } catch (...) {
            list.errors[source->id()] = sentenceOf(std::current_exception());
        }
    }
    co_return list;
}

Json DeviceHub::smartLifeDevice(const Json& raw) { return TuyaMapper::deviceRecord(raw, kCloudSource); }

// ---------------------------------------------------------------------------
// Connection information, Smart Life sign-in, Tuya credentials, hand-over

Json DeviceHub::servicesInfo() const {
    Json info = Json::object();
    Json smartLife = smartLifeInfo();
    // Both clouds share one source id, so the entry counts as connected when either is configured,
    // replacing any value Smart Life's own information gave.
    smartLife["connected"] = isSmartLifeConnected() || tuya_->isConfigured();
    info[kCloudSource] = std::move(smartLife);
    for (const auto& source : services()) info[source->id()] = source->info();
    return info;
}

Json DeviceHub::smartLifeInfo() const { return smartLife_->publicInfo(); }
bool DeviceHub::isSmartLifeConnected() const { return smartLife_->isConfigured(); }

// An empty string stands for no session, as in smartLifeAccount.
std::string DeviceHub::smartLifeUserCode() const {
    auto session = smartLife_->session();
    return session ? session->userCode : std::string();
}

std::string DeviceHub::smartLifeAccount() const {
    auto session = smartLife_->session();
    return session ? session->username : std::string();
}

Task<SmartLifeService::LoginStart> DeviceHub::beginLogin(std::string userCode) {
    // The local pointer keeps the service alive while the request waits, as this task does not
    // hold the hub. finishLogin and diagnostics do the same.
    auto account = smartLife_;
    co_return co_await account->beginLogin(std::move(userCode));
}

Task<bool> DeviceHub::finishLogin(std::string token, std::string userCode) {
    auto account = smartLife_;
    co_return co_await account->finishLogin(std::move(token), std::move(userCode));
}

void DeviceHub::signOut() { smartLife_->signOut(); }

Task<Json> DeviceHub::diagnostics(std::vector<std::string> ids) {
    auto account = smartLife_;
    co_return co_await account->diagnostics(std::move(ids));
}

Json DeviceHub::tuyaInfo() const { return tuya_->publicInfo(); }

// An empty secret means keep the stored one, so the id or region can be changed without entering
// it again: " abc " with an empty secret saves "abc" with the held secret. An id that is empty
// after trimming removes the credentials altogether.
void DeviceHub::saveTuya(const std::string& accessId, const std::string& accessSecret, const std::string& region) {
    std::string id = trimmed(accessId);
    std::string secret;
    if (accessSecret.empty()) {
        if (auto held = tuya_->credentials()) secret = held->accessSecret;
    } else {
        secret = trimmed(accessSecret);
    }
    if (id.empty()) {
        tuya_->save(std::nullopt);
        return;
    }
    tuya_->save(TuyaService::Credentials{id, secret, region});
}

// A service with nothing to share is left out instead of being written as null. The keys must
// match those adoptConnections reads.
Json DeviceHub::shareableConnections() const {
    Json connections = Json::object();
    if (auto record = homeAssistant_->shareable()) connections["homeassistant"] = *record;
    if (auto record = hue_->shareable()) connections["hue"] = *record;
    return connections;
}

void DeviceHub::adoptConnections(const Json& connections) {
    // An entry that is missing or not an object becomes no value, and adopt is still called with
    // it, so both services are told in either case.
    auto entry = [&](const char* key) -> std::optional<Json> {
        const Json* value = json::object(connections, key);
        return value ? std::optional<Json>(*value) : std::nullopt;
    };
    homeAssistant_->adopt(entry("homeassistant"));
    hue_->adopt(entry("hue"));
}

}  // namespace brindle
