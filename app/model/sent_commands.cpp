// The outcomes of the commands that were sent: judged on what their devices
// report after each was answered, kept once settled, and read back from the
// command journal when the model is built again.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/model/home_model.h"

namespace orvello {

using brindle::Json;
namespace json = brindle::json;

namespace {

constexpr const char* kJournal = "command.";
constexpr const char* kChecking = "checking";
constexpr const char* kConfirmed = "confirmed";
constexpr const char* kUnconfirmed = "unconfirmed";

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Whether `reported` is the value asked for, by the control's own measure:
// a number within half the control's step, a colour in either letter case.
bool sameValue(const Json& descriptor, const Json& reported, const Json& asked) {
    auto number = [](const Json& value) { return value.is_number() && std::isfinite(value.get<double>()); };
    if (number(reported) && number(asked)) {
        double step = 1;
        if (const Json* given = json::member(descriptor, "step"); given && number(*given) && given->get<double>() > 0)
            step = given->get<double>();
        return std::abs(reported.get<double>() - asked.get<double>()) <= step / 2;
    }
    if (json::text(descriptor, "type") == "color" && reported.is_string() && asked.is_string())
        return lowered(reported.get<std::string>()) == lowered(asked.get<std::string>());
    return reported == asked;
}

}  // namespace

void HomeModel::rememberSent(const std::string& requestId, SentCommand sent) {
    sent_[requestId] = std::move(sent);
    sentOrder_.push_back(requestId);
    while (sentOrder_.size() > kActivityLimit) {
        sent_.erase(sentOrder_.front());
        sentOrder_.pop_front();
    }
}

void HomeModel::settleSentCommands(brindle::Clock::time_point readAt) {
    const Json* settings = deviceSettings();
    auto wallNow = brindle::Clock::wallNow();
    // Per device: the state the last judged command left to the next one, and
    // whether the next one must wait for a later report.
    struct Turn {
        std::optional<Json> device;
        bool waits = false;
        std::optional<Json> settledBy;
    };
    std::map<std::string, Turn> turns;
    std::vector<std::string> settled;
    for (const auto& requestId : sentOrder_) {
        auto& sent = sent_.at(requestId);
        if (sent.outcome != kChecking || sent.deviceId.empty()) continue;
        // A read taken before the command was answered tells nothing of it,
        // nor of any later one.
        if (sent.answeredAt >= readAt) continue;
        auto [found, first] = turns.try_emplace(sent.deviceId);
        Turn& turn = found->second;
        if (first) turn.device = decoratedById(sent.deviceId, settings, wallNow);
        if (turn.waits) {
            // The report settled an earlier command: this one is judged on the
            // next, against the state that settled the earlier one.
            if (turn.settledBy) sent.before = *turn.settledBy;
            continue;
        }
        const Json* state = turn.device ? json::object(*turn.device, "state") : nullptr;
        const Json* reported = state ? json::member(*state, sent.action) : nullptr;
        const Json* capabilities = turn.device ? json::object(*turn.device, "capabilities") : nullptr;
        const Json* descriptor = capabilities ? json::member(*capabilities, sent.action) : nullptr;
        const Json noDescriptor = Json::object();
        if (reported && sameValue(descriptor ? *descriptor : noDescriptor, *reported, sent.value)) {
            sent.outcome = kConfirmed;
            sent.reported = *reported;
        } else if (reported && *state != sent.before) {
            sent.outcome = kUnconfirmed;
            sent.reported = *reported;
        } else if (readAt >= sent.answeredAt + kFeedbackLimit) {
            // No report settled it: the next command may be judged on this
            // same one.
            sent.outcome = kUnconfirmed;
            settled.push_back(requestId);
            continue;
        }
        turn.waits = true;
        if (sent.outcome == kChecking) continue;
        turn.settledBy = *state;
        settled.push_back(requestId);
    }
    if (settled.empty()) return;
    try {
        database_->transaction([&] {
            for (const auto& requestId : settled) {
                auto record = database_->read(kJournal + requestId);
                if (!record || !record->is_object()) continue;
                const auto& sent = sent_.at(requestId);
                Json outcome{{"outcome", sent.outcome}};
                if (sent.reported) outcome["reported"] = *sent.reported;
                (*record)["settled"] = std::move(outcome);
                database_->write(kJournal + requestId, *record);
            }
        });
    } catch (const std::exception&) {
        // The outcome still holds while the application runs; only a restart
        // reads it as never settled.
    }
}

Json HomeModel::sentCommands() const {
    Json all = Json::object();
    for (const auto& [requestId, sent] : sent_) {
        Json entry{{"outcome", sent.outcome}};
        if (sent.reported) entry["reported"] = *sent.reported;
        if (!sent.deviceId.empty()) {
            entry["deviceId"] = sent.deviceId;
            entry["action"] = sent.action;
            entry["value"] = sent.value;
            entry["before"] = sent.before;
        }
        all[requestId] = std::move(entry);
    }
    return all;
}

void HomeModel::loadSettledCommands() {
    auto record = database_->read("activity");
    const Json* items = record ? json::array(*record, "items") : nullptr;
    if (!items) return;
    // The list is newest first; the memory keeps the oldest first.
    for (auto item = items->rbegin(); item != items->rend(); ++item) {
        auto requestId = json::text(*item, "id");
        if (!requestId || json::text(*item, "status") != "adapter_acknowledged" || sent_.count(*requestId)) continue;
        SentCommand sent;
        sent.outcome = kUnconfirmed;
        auto journaled = database_->read(kJournal + *requestId);
        const Json* settled = journaled ? json::object(*journaled, "settled") : nullptr;
        if (settled && json::text(*settled, "outcome") == kConfirmed) sent.outcome = kConfirmed;
        if (const Json* reported = settled ? json::member(*settled, "reported") : nullptr) sent.reported = *reported;
        rememberSent(*requestId, std::move(sent));
    }
}

}  // namespace orvello
