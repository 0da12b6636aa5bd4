// The outcomes of the commands that were sent: confirmed by the first report
// of their device, after each was answered and within its time, that shows
// the value asked for, or not confirmed by a timer when that time runs out
// and no refresh under way can still tell of them, else when that refresh
// ends (a command to a control its device never reports is settled by its
// answer); kept once settled, and read back from the command journal when
// the model is built again (an outcome the journal could not take is warned
// of and written again until it can). The same timer forgets, as their time
// ends, the settled commands beyond the latest ones that no run holds. Each
// device's record tells its commands from the moment one is accepted, so
// every page shows the value asked and how it stands from the state alone;
// a settled command whose note names a state its device has since left is
// told there no more.
#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/home_model.h"
#include "core/devices/conversions.h"
#include "core/runtime/dates.h"

namespace orvello {

using brindle::Json;
namespace json = brindle::json;

namespace {

constexpr const char* kJournal = "command.";
constexpr const char* kChecking = "checking";
constexpr const char* kConfirmed = "confirmed";
constexpr const char* kUnconfirmed = "unconfirmed";

// Whether `reported` is the value asked for, by the control's own measure:
// a number within half the control's step, a colour as the light holds it,
// its brightness aside.
bool sameValue(const Json& descriptor, const Json& reported, const Json& asked) {
    auto number = [](const Json& value) { return value.is_number() && std::isfinite(value.get<double>()); };
    if (number(reported) && number(asked)) {
        double step = 1;
        if (const Json* given = json::member(descriptor, "step"); given && number(*given) && given->get<double>() > 0)
            step = given->get<double>();
        return std::abs(reported.get<double>() - asked.get<double>()) <= step / 2;
    }
    if (json::text(descriptor, "type") == "color" && reported.is_string() && asked.is_string())
        return brindle::ColorMath::holdsColor(asked.get_ref<const std::string&>(),
                                              reported.get_ref<const std::string&>());
    return reported == asked;
}

// Whether a report that carries the time its state was taken (a
// voice-assistant sample) was taken after the command's answer and within
// its time; any other report was taken as its reads began, which tellsOf()
// judges.
bool takenInTime(const Json& device, std::chrono::system_clock::time_point answered) {
    const Json* observed = json::member(device, "stateObservedAt");
    if (!observed) return true;
    if (!observed->is_number() || !std::isfinite(observed->get<double>())) return false;
    double takenAt = observed->get<double>();
    double answeredAt = brindle::dates::unixSeconds(answered);
    return takenAt > answeredAt &&
           takenAt < answeredAt + std::chrono::duration<double>(HomeModel::kFeedbackLimit).count();
}

}  // namespace

void HomeModel::rememberSent(const std::string& requestId, SentCommand sent) {
    // One settled by its answer counts as settled now.
    if (sent.outcome != kChecking && !sent.deviceId.empty()) {
        sent.settledAt = brindle::Clock::now();
        noteSettled(sent.deviceId, sent.settledAt);
    }
    if (!sent.deviceId.empty()) sentByDevice_[sent.deviceId].push_back(requestId);
    sent_[requestId] = std::move(sent);
    sentOrder_.push_back(requestId);
    touchSent(requestId);
    forgetOldSent();
    planSentTimer();
}

bool HomeModel::settledRecently(const SentCommand& sent, brindle::Clock::time_point now) {
    return sent.outcome != kChecking && !sent.deviceId.empty() && now < sent.settledAt + kFeedbackLimit;
}

void HomeModel::forgetOldSent() {
    if (sentOrder_.size() <= kActivityLimit) return;
    // Beyond the latest kActivityLimit: every command settled, and told so
    // for kFeedbackLimit, however the host gathers its pushes meanwhile.
    auto now = brindle::Clock::now();
    std::size_t older = sentOrder_.size() - kActivityLimit;
    std::deque<std::string> kept;
    for (std::size_t index = 0; index < sentOrder_.size(); ++index) {
        std::string& requestId = sentOrder_[index];
        auto found = sent_.find(requestId);
        const SentCommand& sent = found->second;
        bool forgotten = index < older && sent.outcome != kChecking && !settledRecently(sent, now) &&
                         now >= sent.keptUntil && !sentHolds_.count(requestId) && !unsavedOutcomes_.count(requestId);
        if (!forgotten) {
            kept.push_back(std::move(requestId));
            continue;
        }
        touchSent(requestId);
        if (auto device = sentByDevice_.find(sent.deviceId); device != sentByDevice_.end()) {
            std::erase(device->second, requestId);
            if (device->second.empty()) sentByDevice_.erase(device);
        }
        sent_.erase(found);
    }
    sentOrder_ = std::move(kept);
}

HomeModel::Reads HomeModel::beginReads() {
    Reads reads{.round = ++readsBegun_, .at = brindle::Clock::now()};
    readsUnderWay_ = reads;
    planSentTimer();
    return reads;
}

void HomeModel::beginHubReads(Reads& reads) {
    reads.hubRound = ++readsBegun_;
    reads.hubAt = brindle::Clock::now();
    if (readsUnderWay_ && readsUnderWay_->round == reads.round) readsUnderWay_ = reads;
    planSentTimer();
}

bool HomeModel::tellsOf(const Reads& reads, const SentCommand& sent) {
    // A report taken after the answer and before the command's time ran
    // out: when the reads began, or, for a device the hub reads, when its
    // readings began.
    auto deadline = sent.answeredAt + kFeedbackLimit;
    if (reads.round > sent.readsBefore && reads.at < deadline) return true;
    return sent.readByHub && reads.hubRound > sent.readsBefore && reads.hubAt < deadline;
}

bool HomeModel::awaitingReads(const SentCommand& sent) const {
    return readsUnderWay_ && tellsOf(*readsUnderWay_, sent);
}

std::vector<std::string> HomeModel::timedOut() {
    auto now = brindle::Clock::now();
    std::vector<std::string> ids;
    for (const auto& requestId : sentOrder_) {
        auto& sent = sent_.at(requestId);
        if (sent.outcome != kChecking || sent.deviceId.empty() || now < sent.answeredAt + kFeedbackLimit) continue;
        // A refresh under way whose reads tell of it decides as it ends.
        if (awaitingReads(sent)) continue;
        // Not confirmed, with what the device last reported after the answer.
        sent.outcome = kUnconfirmed;
        touchSent(requestId);
        ids.push_back(requestId);
    }
    return ids;
}

void HomeModel::settleSentCommands(const Reads& reads) {
    const Json* settings = deviceSettings();
    auto wallNow = brindle::Clock::wallNow();
    // Each device is decorated once, however many of its commands are judged.
    std::map<std::string, std::optional<Json>> reported;
    std::vector<std::string> confirmed;
    for (const auto& requestId : sentOrder_) {
        auto& sent = sent_.at(requestId);
        if (sent.outcome != kChecking || sent.deviceId.empty()) continue;
        // Only reads of its device begun after the answer tell of the
        // command, and only those begun within its time.
        if (!tellsOf(reads, sent)) continue;
        auto [found, first] = reported.try_emplace(sent.deviceId);
        if (first) found->second = decoratedById(sent.deviceId, settings, wallNow);
        const std::optional<Json>& device = found->second;
        if (!device || json::truth(*device, "available") != true) continue;
        if (!takenInTime(*device, sent.answeredWall)) continue;
        const Json* state = json::object(*device, "state");
        const Json* value = state ? json::member(*state, sent.action) : nullptr;
        if (!value) continue;
        sent.reported = *value;
        touchSent(requestId);
        const Json* capabilities = json::object(*device, "capabilities");
        const Json* descriptor = capabilities ? json::member(*capabilities, sent.action) : nullptr;
        const Json noDescriptor = Json::object();
        if (!sameValue(descriptor ? *descriptor : noDescriptor, *value, sent.value)) continue;
        sent.outcome = kConfirmed;
        confirmed.push_back(requestId);
    }
    // These reads are over: a command they kept from the timer and did not
    // confirm is not confirmed.
    if (readsUnderWay_ && readsUnderWay_->round == reads.round) readsUnderWay_.reset();
    auto ended = timedOut();
    confirmed.insert(confirmed.end(), ended.begin(), ended.end());
    if (confirmed.empty()) {
        // Outcomes the journal could not take yet are tried again.
        saveOutcomes();
        planSentTimer();
    } else {
        settled(confirmed);
    }
    outliveNotes(settings, wallNow);
}

void HomeModel::outliveNotes(const Json* settings, std::chrono::system_clock::time_point now) {
    for (const auto& [deviceId, requestIds] : sentByDevice_) {
        // The device's newest settled command told in its record: the one
        // whose note a tile shows once no newer command is under way.
        const SentCommand* newest = nullptr;
        for (const auto& requestId : requestIds) {
            const SentCommand& sent = sent_.at(requestId);
            if (sent.outlived || sent.outcome == kChecking) continue;
            if (!newest || sent.order > newest->order) newest = &sent;
        }
        if (!newest || newest->outcome == kAnswered) continue;
        // What its note says the device reported: a confirmed command names
        // the value asked when it has no report.
        const Json* named = newest->reported                ? &*newest->reported
                            : newest->outcome == kConfirmed ? &newest->value
                                                            : nullptr;
        if (!named) continue;
        auto device = decoratedById(deviceId, settings, now);
        if (!device || !leftState(*device, newest->action, *named)) continue;
        // Every settled note before it tells of a moment older still.
        const std::uint64_t upTo = newest->order;
        for (const auto& requestId : requestIds) {
            SentCommand& sent = sent_.at(requestId);
            if (sent.outcome != kChecking && sent.order <= upTo) sent.outlived = true;
        }
        touchRecord(deviceId);
    }
}

bool HomeModel::leftState(const Json& device, const std::string& action, const Json& named) {
    // An unavailable device, or one that reports no state at all (a
    // voice-assistant device without a recent sample), tells nothing of it.
    if (json::truth(device, "available") != true) return false;
    const Json* state = json::object(device, "state");
    if (!state || state->empty()) return false;
    const Json* value = json::member(*state, action);
    if (!value) return true;
    const Json* capabilities = json::object(device, "capabilities");
    const Json* descriptor = capabilities ? json::member(*capabilities, action) : nullptr;
    const Json noDescriptor = Json::object();
    return !sameValue(descriptor ? *descriptor : noDescriptor, *value, named);
}

void HomeModel::endReads() {
    if (!readsUnderWay_) return;
    readsUnderWay_.reset();
    // The commands they kept from the timer are due now, or when their own
    // time runs out.
    planSentTimer();
}

void HomeModel::settled(const std::vector<std::string>& requestIds) {
    auto now = brindle::Clock::now();
    for (const auto& requestId : requestIds) {
        auto& sent = sent_.at(requestId);
        sent.settledAt = now;
        noteSettled(sent.deviceId, now);
        touchSent(requestId);
    }
    unsavedOutcomes_.insert(requestIds.begin(), requestIds.end());
    saveOutcomes();
    planSentTimer();
}

void HomeModel::saveOutcomes() {
    if (unsavedOutcomes_.empty()) return;
    std::string warning;
    try {
        auto writeOutcomes = [&] {
            for (const auto& requestId : unsavedOutcomes_) {
                auto record = database_->read(kJournal + requestId);
                if (!record || !record->is_object()) continue;
                const auto& sent = sent_.at(requestId);
                Json outcome{{"outcome", sent.outcome}};
                if (sent.reported) outcome["reported"] = *sent.reported;
                (*record)["settled"] = std::move(outcome);
                database_->write(kJournal + requestId, *record);
            }
        };
        database_->transaction(writeOutcomes, kOutcomesNotCommitted);
        unsavedOutcomes_.clear();
    } catch (const std::exception& failure) {
        // The outcome holds while the application runs, but a restart would
        // read it as never settled: the person is told until it is saved.
        warning = kOutcomeWarning + std::string(failure.what());
    }
    if (warning == outcomeWarning_) return;
    if (!outcomeWarning_.empty()) std::erase(warnings, outcomeWarning_);
    outcomeWarning_ = std::move(warning);
    if (!outcomeWarning_.empty()) warnings.push_back(outcomeWarning_);
}

void HomeModel::planSentTimer() {
    auto now = brindle::Clock::now();
    std::optional<brindle::Clock::time_point> due;
    auto consider = [&](brindle::Clock::time_point at) {
        if (!due || at < *due) due = at;
    };
    for (const auto& [requestId, sent] : sent_) {
        if (sent.deviceId.empty()) continue;
        if (sent.outcome == kChecking) {
            // One the reads under way can tell of waits for their end.
            if (!awaitingReads(sent)) consider(sent.answeredAt + kFeedbackLimit);
        } else if (settledRecently(sent, now))
            consider(sent.settledAt + kFeedbackLimit);
        if (now < sent.keptUntil) consider(sent.keptUntil);
    }
    if (due == sentDue_) return;
    sentDue_ = due;
    if (!due) {
        sentTimer_.cancel();
        return;
    }
    sentTimer_.expires_at(*due);
    sentTimer_.async_wait([weak = weak_from_this(), at = *due](const boost::system::error_code& error) {
        if (error) return;
        auto self = weak.lock();
        // A timer planned again since then has its own wait.
        if (!self || self->sentDue_ != at) return;
        self->sentDue_.reset();
        self->sentTimerRang();
    });
}

void HomeModel::sentTimerRang() {
    // The settled commands whose time in their records ended now leave them.
    touchTimedRecords();
    if (auto ended = timedOut(); !ended.empty()) settled(ended);
    // The timer rings only when something ends: a command runs out of time,
    // or a settled one leaves its device's record and may be forgotten.
    forgetOldSent();
    planSentTimer();
    notifyChange();
}

void HomeModel::releaseSent(const std::vector<std::string>& requestIds) {
    auto until = brindle::Clock::now() + kFeedbackLimit;
    for (const auto& requestId : requestIds) {
        auto held = sentHolds_.find(requestId);
        if (held == sentHolds_.end()) continue;
        if (--held->second == 0) sentHolds_.erase(held);
        if (auto found = sent_.find(requestId); found != sent_.end())
            found->second.keptUntil = std::max(found->second.keptUntil, until);
    }
    planSentTimer();
}

HomeModel::SentHold::~SentHold() {
    if (auto model = model_.lock()) model->releaseSent(requestIds_);
}

void HomeModel::SentHold::add(const std::string& requestId) {
    auto model = model_.lock();
    if (!model) return;
    ++model->sentHolds_[requestId];
    requestIds_.push_back(requestId);
}

std::uint64_t HomeModel::beginSending(const std::string& deviceId, const std::string& requestId,
                                      const std::string& action, const Json& value) {
    std::uint64_t order = ++commandsAccepted_;
    // It takes the place of the device's latest command that was not sent.
    unsent_[deviceId] = UnsentCommand{.requestId = requestId, .action = action, .value = value, .order = order};
    touchRecord(deviceId);
    return order;
}

void HomeModel::endSending(const std::string& deviceId, const std::string& requestId, bool sent, const Json* result) {
    auto found = unsent_.find(deviceId);
    if (found == unsent_.end() || found->second.requestId != requestId) return;
    touchRecord(deviceId);
    if (sent || !result) {
        unsent_.erase(found);
        return;
    }
    const Json* status = json::member(*result, "status");
    found->second.status = status && status->is_string() ? *status : Json("outcome_unknown");
    if (const Json* message = json::member(*result, "message")) found->second.message = *message;
}

std::optional<Json> HomeModel::deviceCommands(const std::string& deviceId) const {
    Json commands = Json::object();
    auto entry = [](std::uint64_t order, const std::string& action, const Json& value, const char* outcome) {
        return Json{{"order", order}, {"action", action}, {"value", value}, {"outcome", outcome}};
    };
    if (auto unsent = unsent_.find(deviceId); unsent != unsent_.end()) {
        const UnsentCommand& command = unsent->second;
        bool sending = command.status.is_null();
        Json told = entry(command.order, command.action, command.value, sending ? "sending" : "failed");
        if (!sending) told["status"] = command.status;
        if (!sending && command.message.is_string()) told["message"] = command.message;
        commands[command.requestId] = std::move(told);
    }
    if (auto found = sentByDevice_.find(deviceId); found != sentByDevice_.end()) {
        // The latest to each action, whatever its outcome; then those being
        // checked, and each settled one for its kFeedbackLimit, so that
        // commands settling together all reach the pages.
        std::map<std::string, const std::string*> latest;
        for (const auto& requestId : found->second) latest[sent_.at(requestId).action] = &requestId;
        auto now = brindle::Clock::now();
        for (const auto& requestId : found->second) {
            const auto& sent = sent_.at(requestId);
            if (sent.outlived) continue;
            if (sent.outcome != kChecking && !settledRecently(sent, now) && latest[sent.action] != &requestId) continue;
            Json told = entry(sent.order, sent.action, sent.value, sent.outcome.c_str());
            if (sent.reported && sent.outcome != kChecking) told["reported"] = *sent.reported;
            if ((sent.outcome == kChecking || sent.outcome == kAnswered) && sent.message.is_string())
                told["message"] = sent.message;
            commands[requestId] = std::move(told);
        }
    }
    if (commands.empty()) return std::nullopt;
    return commands;
}

Json HomeModel::sentEntry(const SentCommand& sent) {
    Json entry{{"outcome", sent.outcome}};
    if (sent.reported && sent.outcome != kChecking) entry["reported"] = *sent.reported;
    if (!sent.deviceId.empty()) {
        entry["deviceId"] = sent.deviceId;
        entry["action"] = sent.action;
        entry["value"] = sent.value;
    }
    return entry;
}

Json HomeModel::sentCommands() const {
    Json all = Json::object();
    for (const auto& [requestId, sent] : sent_) all[requestId] = sentEntry(sent);
    return all;
}

std::optional<Json> HomeModel::sentCommand(const std::string& requestId) const {
    auto found = sent_.find(requestId);
    if (found == sent_.end()) return std::nullopt;
    return sentEntry(found->second);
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
        auto outcome = settled ? json::text(*settled, "outcome") : std::nullopt;
        if (outcome == kConfirmed || outcome == kAnswered) sent.outcome = *outcome;
        if (const Json* reported = settled ? json::member(*settled, "reported") : nullptr) sent.reported = *reported;
        rememberSent(*requestId, std::move(sent));
    }
}

}  // namespace orvello
