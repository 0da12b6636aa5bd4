#include "app/model/home_model.h"

#include "core/discovery/service_discovery.h"

#include <algorithm>
#include <boost/system/system_error.hpp>
#include <system_error>
#include <utility>

#include "app/companions/companion_supervisor.h"
#include "app/vault/vault_handle.h"
#include "core/runtime/files.h"

namespace orvello {

namespace fs = std::filesystem;
using brindle::Json;
using brindle::Task;

namespace {

// A list value of a stored record, when it is a list of objects.
std::vector<Json> objectList(const Json& record, std::string_view key) {
    const Json* list = brindle::json::array(record, key);
    if (!list) return {};
    for (const auto& item : *list)
        if (!item.is_object()) return {};
    return std::vector<Json>(list->begin(), list->end());
}

}  // namespace

Json HomeModel::defaultHome() {
    return Json{{"name", "My home"},
                {"metadata", Json::object()},
                {"groups", Json::array()},
                {"preferences", Json{{"appearance", "system"}, {"density", "comfortable"}}}};
}

std::shared_ptr<HomeModel> HomeModel::create(brindle::Executor executor, const fs::path& directory, Builders builders) {
    std::shared_ptr<HomeModel> model(new HomeModel(std::move(executor), directory, std::move(builders)));
    model->installHooks();
    return model;
}

HomeModel::HomeModel(brindle::Executor executor, fs::path directory, Builders builders)
    : executor_(std::move(executor)),
      directory_(std::move(directory)),
      savedAccessNeedsApproval_(std::move(builders.savedAccessNeedsApproval)),
      refresh_(std::move(builders.refresh)),
      runSchedules_(std::move(builders.runSchedules)),
      hubCommand_(std::move(builders.hubCommand)),
      discover_(std::move(builders.discover)),
      runEnded_(executor_),
      sentTimer_(executor_) {
    runEnded_.expires_at(brindle::Clock::time_point::max());
    if (!runSchedules_) runSchedules_ = [](HomeModel& model) { return model.runDueSchedules(); };
    if (!savedAccessNeedsApproval_) savedAccessNeedsApproval_ = [] { return VaultHandle::needsApproval(); };

    database_ = std::make_shared<HomeDatabase>(directory_ / kStoreFile);
    writer_ = builders.recordWriter ? builders.recordWriter(directory_ / kStoreFile)
                                    : std::make_shared<RecordWriter>(directory_ / kStoreFile);

    auto stored = database_->read("home");
    replaceHome(stored ? std::move(*stored) : defaultHome());

    fs::path runtimeFolder = directory_ / kRuntimeFolder;
    if (builders.runtime) {
        runtime_ = builders.runtime(executor_, runtimeFolder);
    } else {
        RuntimeSettings settings;
        settings.resources = CompanionSupervisor::installedResources();
        runtime_ = std::make_shared<CompanionSupervisor>(executor_, runtimeFolder, std::move(settings));
    }

    cloud_ = builders.cloud ? builders.cloud(executor_, database_) : std::make_shared<DisconnectedCloud>();

    fs::path providers = directory_ / kProvidersFolder;
    if (auto error = brindle::files::ensurePrivateFolder(providers, brindle::files::ExistingFolder::keep))
        throw fs::filesystem_error("create the providers folder", providers, error);

    auto vault = std::move(builders.vault);
    if (!vault) vault = [](const std::string& account) { return std::make_shared<VaultHandle>(account); };
    brindle::DeviceHub::SecretFactory stores = [vault](const std::string& name) {
        return vault(std::string(kVaultPrefix) + name);
    };
    hub_ = builders.hub ? builders.hub(executor_, providers, std::move(stores))
                        : brindle::DeviceHub::create(executor_, providers, std::move(stores), nullptr);
    if (!hubCommand_)
        hubCommand_ = [hub = hub_](const Json& message, brindle::DeviceHub::Reply reply) {
            hub->command(message, std::move(reply));
        };

    loadCachedLists();
    loadSettledCommands();
}

HomeModel::~HomeModel() {
    // The timers end with their objects; a started runtime is told to end its
    // companions, so they never outlive the model that supervised them.
    if (phase_ == Phase::started) runtime_->stop();
}

void HomeModel::loadCachedLists() {
    auto cached = database_->read("snapshot");
    if (!cached) return;
    devices = objectList(*cached, "devices");
    cameras = objectList(*cached, "cameras");
    // Nothing is known to be reachable until a refresh says so; until then
    // the pages are told whose sources have not been read.
    for (auto& device : devices) {
        device["available"] = false;
        unreadSources_.insert(brindle::json::text(device, "provider").value_or(""));
    }
    touchRecords();
}

void HomeModel::installHooks() {
    std::weak_ptr<HomeModel> weak = weak_from_this();
    auto executor = executor_;
    hub_->onStale = [weak, executor] { queueRefresh(executor, weak); };
    runtime_->onChange = [weak, executor] {
        auto self = weak.lock();
        if (!self) return;
        // The supervisor also tells a status set again unchanged (at every
        // tick for a companion that is not packaged): that is no change, and
        // neither the pages nor a refresh have anything to do for it.
        if (self->runtime_->statuses() == self->runtimeStatuses_) return;
        self->runtimeStatuses_ = self->runtime_->statuses();
        // A companion's status may tell why its devices are unavailable.
        self->touchRecords();
        self->notifyChange();
        for (const auto& [component, status] : self->runtime_->statuses()) {
            if (status == "Ready") {
                queueRefresh(executor, weak);
                break;
            }
        }
    };
    cloud_->onChange = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->touch("recordings");
        self->touch("connections");
        self->notifyChange();
    };
}

void HomeModel::start() {
    if (phase_ != Phase::built) return;
    phase_ = Phase::started;
    runtime_->start();
    brindle::spawn(executor_, refreshHolding(shared_from_this()));

    std::weak_ptr<HomeModel> weak = weak_from_this();
    auto executor = executor_;
    scheduleTimer_ = std::make_unique<brindle::RepeatingTimer>(executor_);
    scheduleTimer_->start(kScheduleInterval, [weak, executor] { brindle::spawn(executor, runSchedulesLater(weak)); });
    timer_ = std::make_unique<brindle::RepeatingTimer>(executor_);
    timer_->start(kRefreshInterval, [weak, executor] {
        brindle::spawn(executor, refreshLater(weak));
        brindle::spawn(executor, refreshCloudLater(weak));
    });
}

void HomeModel::stop() {
    if (timer_) timer_->stop();
    if (scheduleTimer_) scheduleTimer_->stop();
    if (recordingWatch_.timer) recordingWatch_.timer->stop();
    runtime_->stop();
    phase_ = Phase::stopped;
}

void HomeModel::notifyChange() const {
    // A copy: the callback may replace itself.
    auto callback = onChange;
    if (callback) callback();
}

Task<void> HomeModel::refresh() {
    if (refresh_) co_await refresh_(*this);
}

Task<void> HomeModel::refreshed() {
    // The first run that begins after this call.
    const std::uint64_t first = runsBegun_ + 1;
    co_await refresh();
    auto over = [&] { return lastRunKept_ >= first || lastRunEnded_ > first; };
    while (!over() && (refreshing || rerunQueued_)) {
        try {
            co_await runEnded_.async_wait(boost::asio::use_awaitable);
        } catch (const boost::system::system_error& error) {
            // The end of a run cancels the wait; anything else is the task's.
            if (error.code() != boost::asio::error::operation_aborted) throw;
        }
        auto state = co_await boost::asio::this_coro::cancellation_state;
        if (state.cancelled() != boost::asio::cancellation_type::none)
            throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
}

std::uint64_t HomeModel::awaitRun() { return runsBegun_ + 1; }

Task<std::uint64_t> HomeModel::refreshShowing() {
    const std::uint64_t run = awaitRun();
    co_await refresh();
    co_return run;
}

void HomeModel::refreshBegins() {
    ++runsBegun_;
    rerunQueued_ = false;
}

void HomeModel::refreshEnds(bool kept, bool again) {
    // Runs never overlap: the one ending is the last one begun.
    lastRunEnded_ = runsBegun_;
    if (kept) lastRunKept_ = runsBegun_;
    rerunQueued_ = again;
    runEnded_.cancel();
    // The actions whose run this is end in the state it tells.
    pruneActions();
    // However the run ended, its reads no longer keep a command from the
    // timer: one they did not judge is settled when its time has run out.
    endReads();
}

bool HomeModel::isNativeAppliance(const std::string& provider) {
    return provider == "wiz" || provider == "lg" || provider == "firetv";
}

std::string HomeModel::companionOf(const std::string& provider) {
    if (isNativeAppliance(provider)) return "cameras";
    if (provider == "alexa") return "alexa";
    return {};
}

void HomeModel::sourcesRead(CompanionReach cameraHelper, CompanionReach voiceBridge) {
    bool changed = false;
    for (auto [component, reach] : {std::pair{"cameras", cameraHelper}, std::pair{"alexa", voiceBridge}}) {
        if (reach == CompanionReach::asked)
            changed |= unaskable_.erase(component) > 0;
        else if (reach == CompanionReach::cannotBeAsked)
            changed |= unaskable_.insert(component).second;
    }
    changed |= std::erase_if(unreadSources_, [&](const std::string& provider) {
                   auto component = companionOf(provider);
                   if (component.empty()) return true;
                   auto reach = component == "cameras" ? cameraHelper : voiceBridge;
                   return reach != CompanionReach::startingFirst;
               }) > 0;
    // Whether a device's source was read, or its companion can be asked,
    // tells why it is unavailable.
    if (changed) touchRecords();
}

Task<void> HomeModel::runSchedules() {
    if (runSchedules_) co_await runSchedules_(*this);
}

Task<std::vector<Json>> HomeModel::discover(bool hue) {
    if (discover_) co_return co_await discover_(hue);
    if (hue) co_return co_await brindle::ServiceDiscovery::hueBridges();
    co_return co_await brindle::ServiceDiscovery::homeAssistants();
}

void HomeModel::queueRefresh(brindle::Executor executor, std::weak_ptr<HomeModel> weak) {
    brindle::spawn(std::move(executor), refreshLater(std::move(weak)));
}

Task<void> HomeModel::refreshLater(std::weak_ptr<HomeModel> weak) {
    // Held from here on, so the model outlives the refresh it runs.
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->refresh();
}

Task<void> HomeModel::refreshHolding(std::shared_ptr<HomeModel> model) { co_await model->refresh(); }

Task<void> HomeModel::runSchedulesLater(std::weak_ptr<HomeModel> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->runSchedules();
}

Task<void> HomeModel::refreshCloudLater(std::weak_ptr<HomeModel> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->cloud_->refresh(self->runtime_, false);
}

}  // namespace orvello
