// The state the pages see: the snapshot, the decoration of device and camera
// records, the recordings of both sources and the connection cards.
#include <algorithm>
#include <chrono>

#include "app/model/home_model.h"
#include "core/runtime/dates.h"

namespace orvello {

using brindle::Json;

namespace {

constexpr const char* kAlexa = "alexa";

bool isProvider(const Json& record, const char* provider) {
    const Json* given = brindle::json::member(record, "provider");
    return given && given->is_string() && given->get_ref<const std::string&>() == provider;
}

// The "firetv" and "lg" cards as `devices` has them now (connectionInfo()).
// The run of the refresh that wrote them read the camera helper at some
// moment; the list is what the pages are shown beside them.
void followDeviceList(Json& cards, const std::vector<Json>& devices) {
    bool fireTvListed = false, fireTvAvailable = false, televisionListed = false;
    for (const auto& record : devices) {
        if (isProvider(record, "firetv")) {
            fireTvListed = true;
            if (brindle::json::truth(record, "available") == true) fireTvAvailable = true;
        } else if (isProvider(record, "lg")) {
            televisionListed = true;
        }
    }
    if (auto card = cards.find("firetv"); card != cards.end() && card->is_object()) {
        (*card)["configured"] = fireTvListed;
        (*card)["connected"] = fireTvAvailable;
        (*card)["message"] = fireTvListed ? "Local remote connection" : "Local Wi-Fi connection";
    }
    if (auto card = cards.find("lg"); card != cards.end() && card->is_object() && !televisionListed) {
        (*card)["connected"] = false;
        (*card)["attention"] = false;
    }
}

}  // namespace

Json HomeModel::decorate(const Json& record) const {
    return decorate(record, deviceSettings(), brindle::Clock::wallNow());
}

Json HomeModel::decorate(const Json& record, const Json* settings, std::chrono::system_clock::time_point now,
                         bool camera) const {
    if (!record.is_object()) return record;
    Json decorated = record;
    // Every test reads `record`, so settings never change which device is
    // meant, whether it is a voice-assistant device or whether it is available.
    std::string id = brindle::json::text(record, "id").value_or("");
    if (settings) {
        if (auto entry = settings->find(id); entry != settings->end())
            for (const auto& [key, value] : entry->items()) decorated[key] = value;
    }
    if (brindle::json::text(record, "provider") == kAlexa) {
        auto confirmed = alexaFeedback.find(id);
        if (brindle::json::truth(record, "available") == true && confirmed != alexaFeedback.end() &&
            confirmed->second.expiresAt > now) {
            decorated["state"] = confirmed->second.state;
            decorated["stateStatus"] = "confirmed";
            decorated["stateObservedAt"] = brindle::dates::unixSeconds(confirmed->second.sampledAt);
        } else {
            decorated["state"] = Json::object();
            decorated["stateStatus"] = brindle::json::text(record, "stateStatus") == "offline" ? "offline" : "unknown";
            decorated.erase("stateObservedAt");
        }
    }
    if (camera) {
        // A camera is watched and recorded through the camera helper: while
        // the helper is not ready, it cannot be used, and says why.
        auto status = runtime_->statuses().find("cameras");
        if (status != runtime_->statuses().end() && status->second != kRuntimeReady)
            decorated["message"] = companionSentence("cameras", status->second);
    } else if (!unaskable_.empty() && brindle::json::truth(record, "available") != true) {
        auto component = companionOf(brindle::json::text(record, "provider").value_or(""));
        if (unaskable_.count(component)) {
            // Ready again, its read is on its way: the run its "Ready" queued
            // reads it.
            auto status = runtime_->statuses().find(component);
            decorated["message"] = status == runtime_->statuses().end() || status->second == kRuntimeReady
                                       ? companionReading(component)
                                       : companionSentence(component, status->second);
        }
    }
    decorated["busy"] = busy.count(id) > 0;
    // Its commands as every page shows them, under the id the pages address
    // it by.
    if (!sentByDevice_.empty() || !unsent_.empty())
        if (auto shown = brindle::json::text(decorated, "id"))
            if (auto commands = deviceCommands(*shown)) decorated["sentCommands"] = std::move(*commands);
    return decorated;
}

std::vector<Json> HomeModel::allRecordings() const {
    std::vector<Json> all = recordings;
    auto cloudRecordings = cloud_->recordings();
    all.insert(all.end(), std::make_move_iterator(cloudRecordings.begin()),
               std::make_move_iterator(cloudRecordings.end()));
    return all;
}

Json HomeModel::connectionInfo() const {
    Json cards = hub_->servicesInfo();
    if (!cards.is_object()) cards = Json::object();
    if (localConnections.is_object())
        for (const auto& [id, card] : localConnections.items()) cards[id] = card;
    followDeviceList(cards, devices);
    cards["orvello"] = Json{{"connected", true}, {"name", "Orvello devices"}};
    cards["cloud"] = cloud_->info();
    return cards;
}

Json HomeModel::activity() const {
    // Read once a touch: the record writer's thread commits a command's
    // line, and the state tells it from the touch that follows on this
    // thread (the ledger and every state made meanwhile agree).
    if (!activity_) {
        auto record = database_->read("activity");
        // Whatever the list holds goes to the pages as it is stored.
        Json list = Json::array();
        if (record)
            if (auto items = record->find("items"); items != record->end()) list = std::move(*items);
        activity_ = std::move(list);
    }
    return *activity_;
}

Json HomeModel::snapshot() const {
    Json state = Json::object();
    for (std::string_view key : {"home", "savedAccessNeedsApproval", "devices", "cameras", "recordings", "services",
                                 "connections", "warnings", "activity", "sentCommands", "actionsUnderWay",
                                 "actionsBegun", "unreadSources", "helperReadFailure", "platform", "version"})
        if (auto member = snapshotMember(key)) state[std::string(key)] = std::move(*member);
    return state;
}

}  // namespace orvello
