// Guarded, journaled device commands: the checks, the command journal, the
// busy set, the three routes (camera helper, voice-assistant bridge, device
// hub) and what follows a result.
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/model/confirmed_state.h"
#include "app/model/home_model.h"
#include "app/rules/lighting_rules.h"
#include "app/storage/home_error.h"
#include "core/runtime/crypto.h"

namespace orvello {

using brindle::Json;
using brindle::Task;
namespace json = brindle::json;

namespace {

constexpr const char* kUnavailable = "Enable an available device with that supported control first.";
constexpr const char* kOutOfRange = "This value is outside the device’s supported range.";
constexpr const char* kConfirmFirst = "Confirm this appliance operation before sending it.";
constexpr const char* kInvalidIdentifier = "Invalid command identifier.";
constexpr const char* kIdentifierInUse = "This command identifier is already in use.";
constexpr const char* kBusy = "Wait for the current device request.";
constexpr const char* kNoAlexaControl = "Alexa does not expose that control for this device.";
constexpr const char* kSentChecking = "Request sent; checking device feedback.";
constexpr const char* kJournalPrefix = "command.";

Json pendingResult() {
    return Json{{"status", "outcome_unknown"}, {"message", "Check the device before sending another request."}};
}

// A UUID in its 36-character form: 8-4-4-4-12 hexadecimal digits, either case.
bool isUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// SHA-256 of the compact, key-sorted JSON of what the command changes; the
// request id and "confirmed" are not part of it.
std::string fingerprint(const std::string& deviceId, const std::string& action, const Json& value) {
    Json content{{"action", action}, {"id", deviceId}, {"value", value}};
    return brindle::crypto::hex(brindle::crypto::sha256(json::dump(content)));
}

// Capabilities usable for a command: an object whose every value is an object.
const Json* usableCapabilities(const Json& device) {
    const Json* capabilities = json::object(device, "capabilities");
    if (!capabilities) return nullptr;
    for (const auto& [key, descriptor] : capabilities->items())
        if (!descriptor.is_object()) return nullptr;
    return capabilities;
}

// The change in the hub's vocabulary.
Json hubPatch(const std::string& action, const Json& value) {
    if (action == "power") return Json{{"on", value}};
    if (action == "brightness" && value.is_number()) return Json{{"brightness", value.get<double>() / 100}};
    if (action == "kelvin") return Json{{"temp", value}};
    return Json{{action, value}};
}

// The device's whole state after the change, in the hub's vocabulary.
Json hubState(const Json& device, const Json& patch) {
    const Json* stored = json::object(device, "state");
    Json state = stored ? *stored : Json::object();
    auto rename = [&state](const char* from, const char* to) {
        auto found = state.find(from);
        if (found == state.end()) {
            state.erase(to);
            return;
        }
        Json value = std::move(*found);
        state.erase(from);
        state[to] = std::move(value);
    };
    rename("power", "on");
    rename("kelvin", "temp");
    // The device list keeps brightness in percent; the hub works in fractions.
    if (auto brightness = state.find("brightness"); brightness != state.end() && brightness->is_number_float())
        *brightness = brightness->get<double>() / 100;
    for (const auto& [key, value] : patch.items()) state[key] = value;
    return state;
}

Json hubResult(const Json& reply) {
    Json message = kSentChecking;
    if (const Json* error = json::member(reply, "error")) message = *error;
    bool acknowledged = json::truth(reply, "ok") == true;
    return Json{{"status", acknowledged ? "adapter_acknowledged" : "failed"}, {"message", std::move(message)}};
}

// One hub reply, awaited with a time limit.
struct HubWait {
    explicit HubWait(const brindle::Executor& executor) : timer(executor) {}
    std::optional<Json> reply;
    brindle::Timer timer;
};

}  // namespace

std::optional<Json> HomeModel::decoratedById(const std::string& deviceId, const Json* settings,
                                             std::chrono::system_clock::time_point now) const {
    // Without settings that rename a record, a record is shown under the id
    // it is listed under: the index finds it (and is made again when it no
    // longer holds the id where it says, or lacks it).
    if (!renames_) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const RecordIndex& index = indexOf(devices, deviceIndex_);
            auto place = index.first.find(deviceId);
            if (place != index.first.end() && json::text(devices[place->second], "id") == deviceId)
                return decorate(devices[place->second], settings, now);
            deviceIndex_.made = false;
        }
        return std::nullopt;
    }
    // The first record whose decorated "id" is the device id. Only the
    // settings can rename a record, so just the match is decorated.
    for (const auto& record : devices) {
        if (!record.is_object()) continue;
        const Json* shownId = json::member(record, "id");
        if (settings) {
            auto entry = settings->find(shownId && shownId->is_string() ? shownId->get_ref<const std::string&>() : "");
            if (entry != settings->end())
                if (const Json* renamed = json::member(*entry, "id")) shownId = renamed;
        }
        if (shownId && shownId->is_string() && shownId->get_ref<const std::string&>() == deviceId)
            return decorate(record, settings, now);
    }
    return std::nullopt;
}

void HomeModel::validate(const Json& descriptor, const Json& value) {
    if (!NativeLightingRules::validValue(descriptor, value)) throw HomeError(kOutOfRange);
}

Task<Json> HomeModel::command(Json request) {
    auto deviceId = json::text(request, "deviceId");
    auto action = json::text(request, "action");
    const Json* given = json::member(request, "value");
    if (!deviceId || !action || !given) throw HomeError(kUnavailable);
    const Json value = *given;

    std::optional<Json> device = decoratedById(*deviceId, deviceSettings(), brindle::Clock::wallNow());
    if (!device || json::truth(*device, "enabled") != true || json::truth(*device, "excluded") == true ||
        json::truth(*device, "available") != true)
        throw HomeError(kUnavailable);
    const Json* capabilities = usableCapabilities(*device);
    const Json* descriptor = capabilities ? json::member(*capabilities, *action) : nullptr;
    if (!descriptor) throw HomeError(kUnavailable);

    validate(*descriptor, value);
    // A press of a control its device never reports (a remote's key): its
    // answer is all there will be to tell.
    const bool settlesAtAnswer = json::truth(*descriptor, "reported") == false;
    if (json::truth(*descriptor, "requiresConfirmation") == true && json::truth(request, "confirmed") != true)
        throw HomeError(kConfirmFirst);

    auto requestId = json::text(request, "requestId");
    if (!requestId || !isUuid(*requestId)) throw HomeError(kInvalidIdentifier);

    std::string print = fingerprint(*deviceId, *action, value);
    std::string journalId = kJournalPrefix + *requestId;
    if (auto journaled = database_->read(journalId)) {
        // The same request again, finished or still in flight: its stored
        // result, and nothing else happens.
        if (json::text(*journaled, "fingerprint") != print) throw HomeError(kIdentifierInUse);
        const Json* stored = json::object(*journaled, "result");
        co_return stored ? *stored : Json::object();
    }
    if (auto inFlight = commandsInFlight_.find(*requestId); inFlight != commandsInFlight_.end()) {
        // Its pending record is still on its way to the disk.
        if (inFlight->second != print) throw HomeError(kIdentifierInUse);
        co_return pendingResult();
    }
    if (busy.count(*deviceId) || devicesClaimed_.count(*deviceId)) throw HomeError(kBusy);

    std::string provider = json::text(*device, "provider").value_or("");
    std::optional<std::string> operation;
    if (provider == "alexa") {
        // Nothing may reach the bridge without an operation to name.
        operation = NativeLightingRules::operation(*action, value);
        if (!operation) throw HomeError(kNoAlexaControl);
    }

    // From here the command holds its request id and its device until it
    // ends, however it ends.
    commandsInFlight_.emplace(*requestId, print);
    devicesClaimed_.insert(*deviceId);
    struct Release {
        HomeModel& model;
        std::string requestId, deviceId;
        ~Release() {
            model.commandsInFlight_.erase(requestId);
            model.devicesClaimed_.erase(deviceId);
        }
    } release{*this, *requestId, *deviceId};

    // The pending record is on disk before the device can be asked.
    auto writePending = [journalId, record = Json{{"fingerprint", print}, {"result", pendingResult()}}](
                            HomeDatabase& database) { database.write(journalId, record); };
    co_await writer_->run(std::move(writePending));
    busy.insert(*deviceId);
    // Every page shows it being sent from here, with the value asked.
    const std::uint64_t order = beginSending(*deviceId, *requestId, *action, value);
    notifyChange();

    bool told = false;
    auto cleanUp = [this, id = *deviceId, requestId = *requestId, &told] {
        if (!told) endSending(id, requestId, false, nullptr);
        busy.erase(id);
        touchRecord(id);
        notifyChange();
    };
    Json result = pendingResult();
    try {
        try {
            if (isNativeAppliance(provider)) {
                Json body{{"requestId", *requestId},
                          {"deviceId", *deviceId},
                          {"action", *action},
                          {"value", value},
                          {"confirmed", json::truth(request, "confirmed") == true}};
                RuntimeRequest route{
                    .component = "cameras", .path = "/native/commands", .method = "POST", .body = body};
                Json answer = co_await runtime_->request(std::move(route));
                result = answer.is_object() ? std::move(answer) : Json::object();
            } else if (provider == "alexa") {
                Json body{{"id", *deviceId}, {"action", *operation}, {"value", value}, {"requestId", *requestId}};
                RuntimeRequest route{.component = "alexa", .path = "/control", .method = "POST", .body = body};
                Json answer = co_await runtime_->request(std::move(route));
                result = answer.is_object() ? std::move(answer) : Json::object();
                if (auto sample = freshAlexaFeedback(result, brindle::Clock::wallNow())) {
                    feedbackExpiring_.emplace(sample->expiresAt, *deviceId);
                    alexaFeedback[*deviceId] = std::move(*sample);
                } else {
                    alexaFeedback.erase(*deviceId);
                }
                touchRecord(*deviceId);
            } else {
                Json patch = hubPatch(*action, value);
                Json message{{"id", *deviceId},
                             {"kind", json::text(*device, "kind") == "climate" ? "ac" : "light"},
                             {"state", hubState(*device, patch)},
                             {"patch", patch}};
                result = hubResult(co_await hubReply(std::move(message)));
            }
        } catch (...) {
            // A route that failed (or never answered) may still have reached
            // the device: the pending result stands.
        }
        const bool sent = json::text(result, "status") == "adapter_acknowledged";
        Json record{{"fingerprint", print}, {"result", result}};
        if (sent && settlesAtAnswer) record["settled"] = Json{{"outcome", kAnswered}};
        auto writeOutcome = [journalId, record = std::move(record),
                             entry = activityEntry(*requestId, *device, *action, result)](HomeDatabase& database) {
            recordOutcome(database, journalId, record, entry);
        };
        // Its line of Activity is in the store once the commit has run,
        // whether or not it could be added.
        try {
            co_await writer_->run(std::move(writeOutcome));
        } catch (...) {
            touch("activity");
            throw;
        }
        touch("activity");
        endSending(*deviceId, *requestId, sent, &result);
        told = true;
        if (sent) {
            // Judged from here on by the reads that begin after this answer,
            // or settled by it.
            SentCommand asked{.deviceId = *deviceId,
                              .action = *action,
                              .value = value,
                              .answeredAt = brindle::Clock::now(),
                              .answeredWall = brindle::Clock::wallNow(),
                              .readsBefore = readsBegun_,
                              .readByHub = !isNativeAppliance(provider) && provider != "alexa",
                              .order = order,
                              .message = json::member(result, "message") ? result["message"] : Json()};
            if (settlesAtAnswer) asked.outcome = kAnswered;
            rememberSent(*requestId, std::move(asked));
        }
    } catch (...) {
        cleanUp();
        throw;
    }
    notifyChange();
    brindle::spawn(executor_, refreshHolding(shared_from_this()));
    cleanUp();
    co_return result;
}

void HomeModel::recordOutcome(HomeDatabase& database, const std::string& journalId, const Json& record,
                              const Json& entry) {
    // The journal's final record and the activity entry land in one commit.
    // An activity entry that cannot be saved still leaves the final record
    // committed; a final record that cannot be written leaves the pending one
    // and adds no entry.
    std::exception_ptr activityFailure;
    try {
        database.transaction([&] {
            database.write(journalId, record);
            try {
                saveActivity(database, entry);
            } catch (...) {
                activityFailure = std::current_exception();
            }
        });
    } catch (...) {
        if (!activityFailure) throw;
        // The failed entry took the whole transaction with it: the final
        // record alone.
        database.write(journalId, record);
    }
    if (activityFailure) std::rethrow_exception(activityFailure);
}

Task<Json> HomeModel::hubReply(Json message) {
    auto wait = std::make_shared<HubWait>(executor_);
    hubCommand_(message, [wait](Json reply) {
        if (wait->reply) return;
        wait->reply = std::move(reply);
        wait->timer.cancel();
    });
    auto deadline = brindle::Clock::now() + kHubReplyLimit;
    while (!wait->reply && brindle::Clock::now() < deadline) {
        wait->timer.expires_at(deadline);
        try {
            co_await wait->timer.async_wait(boost::asio::use_awaitable);
        } catch (...) {
            // The reply cancels the wait; any other end of it is the route's.
            if (!wait->reply) throw;
        }
    }
    if (!wait->reply) throw HomeError("The device hub did not answer in time.");
    co_return std::move(*wait->reply);
}

}  // namespace orvello
