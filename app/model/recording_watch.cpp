// The recording watch: while a clip of the camera helper records, the model
// asks the helper each second how many recordings it runs, and reads the
// list again as soon as that count is no longer the list's, so the pages
// hear that a clip has ended within a second or so of its end instead of at
// the next timed refresh.
#include <algorithm>
#include <exception>

#include "app/model/home_model.h"

namespace orvello {

using brindle::Json;
using brindle::Task;

namespace {

bool running(const Json& recording) {
    auto status = brindle::json::text(recording, "status");
    return status == "capturing" || status == "stopping";
}

}  // namespace

void HomeModel::followRecordings(std::optional<std::int64_t> count, std::optional<std::int64_t> readAt) {
    auto& watch = recordingWatch_;
    watch.count = count;
    watch.readAt = readAt;
    watch.refreshAsked = false;
    bool follow = count && phase_ != Phase::stopped && std::any_of(recordings.begin(), recordings.end(), running);
    if (!follow) {
        if (watch.timer) watch.timer->stop();
        return;
    }
    if (watch.timer && watch.timer->running()) return;
    if (!watch.timer) watch.timer = std::make_unique<brindle::RepeatingTimer>(executor_);
    std::weak_ptr<HomeModel> weak = weak_from_this();
    auto executor = executor_;
    watch.timer->start(kRecordingWatchInterval,
                       [weak, executor] { brindle::spawn(executor, watchRecordingsOnce(weak)); });
}

Task<void> HomeModel::watchRecordingsOnce(std::weak_ptr<HomeModel> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    auto& watch = self->recordingWatch_;
    // A refresh that runs brings a list of its own, which the next question
    // is compared with.
    if (self->phase_ == Phase::stopped || watch.asking || watch.refreshAsked || self->refreshing || !watch.count)
        co_return;
    watch.asking = true;
    std::optional<Json> health;
    try {
        RuntimeRequest question;
        question.component = "cameras";
        question.path = "/health";
        question.timeout = kRecordingWatchTimeout;
        health = co_await self->runtime_->request(std::move(question));
    } catch (const std::exception&) {
        // No answer this time; the next tick asks again.
    }
    watch.asking = false;
    if (!health) co_return;
    auto count = brindle::json::integer(*health, "activeRecordings");
    if (!count) co_return;
    auto readAt = brindle::json::integer(*health, "recordingsReadAt");
    self->runtime_->noteActiveRecordings(*count, readAt);
    // Counted before the list that is held now: it says nothing about it.
    if (readAt && watch.readAt && *readAt <= *watch.readAt) co_return;
    if (!watch.count || *count == *watch.count || watch.refreshAsked || self->phase_ == Phase::stopped) co_return;
    watch.refreshAsked = true;
    co_await self->refresh();
}

}  // namespace orvello
