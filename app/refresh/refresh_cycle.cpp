#include "app/refresh/refresh_cycle.h"

#include <exception>
#include <memory>
#include <utility>

#include "app/refresh/refresh_steps.h"

namespace orvello {

using brindle::Json;
using brindle::Task;

namespace {

// One companion GET; every failure is no answer, its sentence put in
// `failure` when one is given.
Task<std::optional<Json>> readRuntime(std::shared_ptr<CompanionRuntime> runtime, std::string component,
                                      std::string path, double timeout, std::string* failure) {
    RuntimeRequest request;
    request.component = std::move(component);
    request.path = std::move(path);
    request.method = "GET";
    request.timeout = timeout;
    try {
        co_return co_await runtime->request(std::move(request));
    } catch (const std::exception& error) {
        if (failure) *failure = error.what();
        co_return std::nullopt;
    }
}

Task<void> runHolding(std::shared_ptr<HomeModel> model) { co_await model->refresh(); }

// Whether the run reads the component: once it has been ready, and while it
// is packaged. One still starting for the first time has nothing to read yet
// and nothing of it is missing: a read of it would only fail, and warn of a
// reconnection that is not one. Its first "Ready" queues a refresh that reads it.
bool asked(const CompanionRuntime& runtime, const char* component) {
    if (!runtime.hasBeenReady(component)) return false;
    auto status = runtime.statuses().find(component);
    return status == runtime.statuses().end() || status->second != kRuntimeNotPackaged;
}

// How the run stands with the component: asked, or why not.
HomeModel::CompanionReach reachOf(const CompanionRuntime& runtime, const char* component) {
    if (asked(runtime, component)) return HomeModel::CompanionReach::asked;
    return runtime.startingFirst(component) ? HomeModel::CompanionReach::startingFirst
                                            : HomeModel::CompanionReach::cannotBeAsked;
}

// What happens after the reads, while the run may still suspend (the poll).
// The devices it replaced are handed back, to be freed after the push;
// nothing when the inventory changed during the poll and the device list
// was left as it is.
Task<std::optional<std::vector<Json>>> rebuild(HomeModel& model, CompanionAnswers answers,
                                               HomeModel::CompanionReach camerasReach,
                                               HomeModel::CompanionReach alexaReach,
                                               brindle::DeviceHub::DeviceList inventory, std::int64_t revision,
                                               HomeModel::Reads& reads) {
    CompanionState state;
    const auto feedbackBefore = model.alexaFeedback;
    state.cameras = std::move(model.cameras);
    state.recordings = std::move(model.recordings);
    state.connections = std::move(model.localConnections);
    state.feedback = std::move(model.alexaFeedback);
    state.applianceFailure = std::move(model.helperReadFailure);
    refresh::applyCompanionAnswers(answers, inventory.errors, state, brindle::Clock::wallNow());
    // One uninterrupted step: the fields change together.
    model.cameras = std::move(state.cameras);
    model.recordings = std::move(state.recordings);
    model.localConnections = std::move(state.connections);
    model.alexaFeedback = std::move(state.feedback);
    model.helperReadFailure = std::move(state.applianceFailure);
    // This run's warnings take the place of the last run's only now: until
    // its reads have ended, what the last run found is still the truth. That
    // a command's outcome is not saved yet is the model's own, and stays.
    model.warnings = std::move(state.warnings);
    if (!model.outcomeWarning().empty()) model.warnings.push_back(model.outcomeWarning());
    model.touch("cameras");
    model.touch("recordings");
    model.touch("connections");
    model.feedbackReplaced(feedbackBefore);
    // The camera helper counted its running recordings with the list just
    // taken: the quit guard reads them together, and while one runs the
    // model follows the count to hear when it ends.
    if (answers.appliances) {
        auto count = brindle::json::integer(*answers.appliances, "activeRecordings");
        auto readAt = brindle::json::integer(*answers.appliances, "recordingsReadAt");
        if (count) model.runtime()->noteActiveRecordings(*count, readAt);
        model.followRecordings(count, readAt);
    }

    auto hub = model.hub();
    hub->setLinks(refresh::linksDocument(inventory.devices));
    // What the poll reads of the hub's devices is taken from now on, after
    // the commands answered while the lists were read.
    model.beginHubReads(reads);
    auto readings = co_await hub->readAll();
    // A device removed or relinked during the poll: this run's device list
    // was read before, and would bring the removed one back.
    if (model.inventoryRevision != revision) co_return std::nullopt;

    auto devices = std::move(state.devices);
    for (auto& record : refresh::providerRecords(inventory.devices, readings.readings, model.devices, inventory.sources,
                                                 readings.unread))
        devices.push_back(std::move(record));
    auto gone = refresh::vanishedReasons(answers, inventory);
    auto replaced = std::exchange(model.devices, refresh::withVanished(std::move(devices), model.devices, gone));
    model.touchReplaced("devices", replaced);
    model.sourcesRead(camerasReach, alexaReach);
    co_return replaced;
}

// The "snapshot" record of the devices and cameras as they are now (nothing
// is written when it holds them so already); a failed write is a warning,
// told at once.
void writeSnapshot(HomeModel& model) {
    try {
        model.storeSnapshot(refresh::encodedSnapshotRecord(model.devices, model.cameras));
    } catch (const std::exception&) {
        model.warnings.push_back(refresh::kSnapshotWarning);
        model.notifyChange();
    }
}

}  // namespace

Task<void> refreshHome(HomeModel& model) {
    if (model.refreshing) {
        model.refreshAgain = true;
        co_return;
    }
    model.refreshing = true;
    model.refreshBegins();
    // Held for the whole run, so the closing steps always have their model.
    auto self = model.shared_from_this();
    // Both wait until the change is told: a large home's record takes longer
    // to write, and its old devices to free, than the page takes to hear it.
    bool rebuilt = false;
    std::vector<Json> replaced;
    try {
        std::int64_t revision = model.inventoryRevision;
        // What the reads bring was reported after this moment, and after
        // every command answered before it.
        auto begun = model.beginReads();

        auto runtime = model.runtime();
        CompanionAnswers companion;
        const auto camerasReach = reachOf(*runtime, "cameras");
        const auto alexaReach = reachOf(*runtime, "alexa");
        companion.camerasAsked = camerasReach == HomeModel::CompanionReach::asked;
        companion.alexaAsked = alexaReach == HomeModel::CompanionReach::asked;
        std::vector<Task<std::optional<Json>>> reads;
        std::vector<std::optional<Json>*> into;
        auto read = [&](const char* component, const char* path, double timeout, std::optional<Json>& answer,
                        std::string* failure = nullptr) {
            reads.push_back(readRuntime(runtime, component, path, timeout, failure));
            into.push_back(&answer);
        };
        if (companion.camerasAsked) {
            read("cameras", "/v1/cameras", refresh::kCameraTimeout, companion.cameras);
            read("cameras", "/native/snapshot", refresh::kApplianceTimeout, companion.appliances,
                 &companion.appliancesFailure);
        }
        if (companion.alexaAsked)
            read("alexa", "/status", refresh::kAlexaTimeout, companion.alexa, &companion.alexaFailure);
        if (companion.camerasAsked) read("cameras", "/v1/tapo/status", refresh::kTapoTimeout, companion.tapo);
        auto [answers, inventory] = co_await brindle::both(brindle::allOf(std::move(reads)), model.hub()->allDevices());

        if (model.inventoryRevision != revision) {
            model.refreshAgain = true;
        } else {
            for (std::size_t i = 0; i < into.size(); ++i) *into[i] = std::move(answers[i]);
            auto done = co_await rebuild(model, std::move(companion), camerasReach, alexaReach, std::move(inventory),
                                         revision, begun);
            rebuilt = done.has_value();
            if (done) {
                replaced = std::move(*done);
                // The device states this run read judge the commands
                // answered before its reads (or the hub's readings) began.
                model.settleSentCommands(begun);
            } else {
                model.refreshAgain = true;
            }
        }
    } catch (const std::exception&) {
        // Nothing above is meant to throw; the closing steps run regardless.
    }

    model.refreshing = false;
    const bool again = model.refreshAgain;
    if (again) {
        model.refreshAgain = false;
        brindle::spawn(model.executor(), runHolding(self));
    }
    // Told before the change, which then tells how far the refresh has come.
    model.refreshEnds(rebuilt, again);
    // The hub's cards may have changed with what it read.
    model.touch("connections");
    model.notifyChange();
    if (rebuilt) writeSnapshot(model);
    replaced.clear();
}

}  // namespace orvello
