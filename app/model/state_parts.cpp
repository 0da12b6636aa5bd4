// The change ledger's side of the model: what touches which part of the
// pages' state, the moments the clock alone changes a record, and the
// snapshot's parts made one by one for a host that makes only those that
// changed.
#include <algorithm>
#include <iterator>
#include <string_view>

#include "app/model/home_model.h"

namespace orvello {

using brindle::Json;

namespace {

// The members small enough to be made again at every push.
constexpr std::string_view kMadeAtEveryPush[] = {
    "savedAccessNeedsApproval", "services", "warnings", "actionsBegun", "unreadSources",
    "helperReadFailure",        "platform", "version"};

// The text id a record is listed under, or nullptr.
const std::string* listedIdOf(const Json& record) {
    const Json* id = brindle::json::member(record, "id");
    return id && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
}

bool sameConfirmedState(const ConfirmedState& one, const ConfirmedState& other) {
    return one.sampledAt == other.sampledAt && one.expiresAt == other.expiresAt && one.state == other.state;
}

// The home document's settings by device id when every entry is an object
// (else none), and whether one of them renames its record.
const Json* usableSettingsOf(const Json& home, bool& renames) {
    renames = false;
    const Json* metadata = brindle::json::object(home, "metadata");
    if (!metadata) return nullptr;
    for (const auto& [id, settings] : metadata->items()) {
        // One malformed entry withdraws every device's settings.
        if (!settings.is_object()) {
            renames = false;
            return nullptr;
        }
        if (settings.contains("id")) renames = true;
    }
    return metadata;
}

}  // namespace

void HomeModel::replaceHome(Json document) {
    Json before = std::exchange(home_, std::move(document));
    bool renamedBefore = false;
    const Json* settingsBefore = usableSettingsOf(before, renamedBefore);
    settings_ = usableSettingsOf(home_, renames_);
    touch("home");
    if (renamedBefore || renames_ || !settingsBefore != !settings_) {
        touchRecords();
        return;
    }
    if (!settings_) return;
    // Both sorted by id: the entries one lacks or that differ.
    auto old = settingsBefore->items();
    auto now = settings_->items();
    auto oldEntry = old.begin();
    auto newEntry = now.begin();
    while (oldEntry != old.end() || newEntry != now.end()) {
        if (newEntry == now.end() || (oldEntry != old.end() && oldEntry.key() < newEntry.key())) {
            touchRecord(oldEntry.key());
            ++oldEntry;
        } else if (oldEntry == old.end() || newEntry.key() < oldEntry.key()) {
            touchRecord(newEntry.key());
            ++newEntry;
        } else {
            if (oldEntry.value() != newEntry.value()) touchRecord(newEntry.key());
            ++oldEntry;
            ++newEntry;
        }
    }
}

void HomeModel::touch(std::string_view member) {
    ledger_.touch(member);
    if (member == "activity") activity_.reset();
    if (member == "devices") deviceIndex_.made = false;
    if (member == "cameras") cameraIndex_.made = false;
}

void HomeModel::touchRecords() {
    touch("devices");
    touch("cameras");
}

void HomeModel::touchReplaced(std::string_view list, const std::vector<Json>& before) {
    const std::vector<Json>* now = listNamed(list);
    if (!now) return;
    const bool deviceList = list == "devices";
    auto whole = [&] {
        touch(list);
        if (deviceList) touch("connections");
    };
    if (before.size() != now->size()) return whole();
    std::vector<const std::string*> changed;
    for (std::size_t place = 0; place < now->size(); ++place) {
        const std::string* id = listedIdOf((*now)[place]);
        const std::string* was = listedIdOf(before[place]);
        if (!id || !was || *id != *was) return whole();
        if ((*now)[place] != before[place]) changed.push_back(id);
    }
    // The same ids in the same places: the index still tells where they are.
    RecordIndex& index = deviceList ? deviceIndex_ : cameraIndex_;
    if (index.made && index.data == before.data() && index.size == before.size()) index.data = now->data();
    if (changed.empty()) return;
    if (changed.size() * 2 > now->size()) return whole();
    for (const std::string* id : changed) touchRecord(*id);
    if (deviceList) touch("connections");
}

void HomeModel::feedbackReplaced(const std::map<std::string, ConfirmedState>& before) {
    for (const auto& [id, state] : alexaFeedback)
        if (auto old = before.find(id); old == before.end() || !sameConfirmedState(old->second, state)) touchRecord(id);
    for (const auto& [id, state] : before)
        if (!alexaFeedback.contains(id)) touchRecord(id);
    // Every state, also one that expired already: an expiry no push has
    // told yet is told at the next.
    feedbackExpiring_.clear();
    for (const auto& [id, state] : alexaFeedback) feedbackExpiring_.emplace(state.expiresAt, id);
}

void HomeModel::touchSent(const std::string& requestId) {
    ledger_.touchEntry(requestId);
    if (auto found = sent_.find(requestId); found != sent_.end() && !found->second.deviceId.empty())
        touchRecord(found->second.deviceId);
}

void HomeModel::noteSettled(const std::string& deviceId, brindle::Clock::time_point settledAt) {
    if (!deviceId.empty()) commandsLeaving_.emplace(settledAt + kFeedbackLimit, deviceId);
}

void HomeModel::touchTimedRecords() {
    // A settled command leaves its record once its kFeedbackLimit has
    // passed (settledRecently()); a confirmed state shows until it expires
    // (decorate()).
    auto now = brindle::Clock::now();
    while (!commandsLeaving_.empty() && commandsLeaving_.begin()->first <= now) {
        touchRecord(commandsLeaving_.begin()->second);
        commandsLeaving_.erase(commandsLeaving_.begin());
    }
    auto wallNow = brindle::Clock::wallNow();
    while (!feedbackExpiring_.empty() && feedbackExpiring_.begin()->first <= wallNow) {
        touchRecord(feedbackExpiring_.begin()->second);
        feedbackExpiring_.erase(feedbackExpiring_.begin());
    }
}

std::optional<StateTouches> HomeModel::touchedSince(std::uint64_t version) {
    touchTimedRecords();
    auto touches = ledger_.since(version);
    if (!touches) return std::nullopt;
    touches->members.insert(std::begin(kMadeAtEveryPush), std::end(kMadeAtEveryPush));
    if (!underWay_.empty()) {
        touches->members.insert("actionsUnderWay");
        // An action that pairs, connects or signs in changes its hub card
        // across its own waits (a bridge's record is taken before its name
        // is looked up), before its end touches the card.
        touches->members.insert("connections");
    }
    return touches;
}

std::optional<Json> HomeModel::snapshotMember(std::string_view key) const {
    auto decoratedList = [this](const std::vector<Json>& list, bool camera) {
        auto now = brindle::Clock::wallNow();
        Json decorated = Json::array();
        for (const auto& record : list) decorated.push_back(decorate(record, settings_, now, camera));
        return decorated;
    };
    if (key == "home") return home_;
    if (key == "savedAccessNeedsApproval") return savedAccessNeedsApproval_();
    if (key == "devices") return decoratedList(devices, false);
    if (key == "cameras") return decoratedList(cameras, true);
    if (key == "recordings") return allRecordings();
    if (key == "services") return runtime_->statuses();
    if (key == "connections") return connectionInfo();
    if (key == "warnings") return warnings;
    if (key == "activity") return activity();
    if (key == "sentCommands") return sentCommands();
    if (key == "actionsUnderWay") return actionsUnderWay();
    if (key == "actionsBegun") return actionsBegun_;
    if (key == "unreadSources") return unreadSources_;
    if (key == "helperReadFailure") {
        if (helperReadFailure.empty()) return std::nullopt;
        return helperReadFailure;
    }
    if (key == "platform") return kPlatform;
    if (key == "version") return kVersion;
    return std::nullopt;
}

const std::vector<Json>* HomeModel::listNamed(std::string_view list) const {
    if (list == "devices") return &devices;
    if (list == "cameras") return &cameras;
    return nullptr;
}

std::size_t HomeModel::recordCount(std::string_view list) const {
    const std::vector<Json>* records = listNamed(list);
    return records ? records->size() : 0;
}

Json HomeModel::decoratedRecord(std::string_view list, std::size_t place) const {
    const std::vector<Json>* records = listNamed(list);
    if (!records || place >= records->size()) return nullptr;
    return decorate((*records)[place], settings_, brindle::Clock::wallNow(), list == "cameras");
}

const HomeModel::RecordIndex& HomeModel::indexOf(const std::vector<Json>& list, RecordIndex& index) const {
    if (index.made && index.data == list.data() && index.size == list.size()) return index;
    index.first.clear();
    index.twice.clear();
    for (std::size_t place = 0; place < list.size(); ++place) {
        if (!list[place].is_object()) continue;
        if (const std::string* id = listedIdOf(list[place]))
            if (!index.first.emplace(*id, place).second) index.twice.insert(*id);
    }
    index.data = list.data();
    index.size = list.size();
    index.made = true;
    return index;
}

std::optional<std::vector<std::size_t>> HomeModel::recordPlaces(std::string_view list, const std::string& id) const {
    // A renamed record is listed under one id and shown under another.
    if (renames_) return std::nullopt;
    const std::vector<Json>* records = listNamed(list);
    if (!records) return std::vector<std::size_t>{};
    RecordIndex& index = list == "devices" ? deviceIndex_ : cameraIndex_;
    // Twice at most: a record found in another place than the index says
    // (a list changed in place since it was indexed) has it made again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const RecordIndex& found = indexOf(*records, index);
        if (found.twice.contains(id)) return std::nullopt;
        auto place = found.first.find(id);
        if (place == found.first.end()) return std::vector<std::size_t>{};
        const std::string* listed = listedIdOf((*records)[place->second]);
        if (listed && *listed == id) return std::vector<std::size_t>{place->second};
        index.made = false;
    }
    return std::nullopt;
}

}  // namespace orvello
