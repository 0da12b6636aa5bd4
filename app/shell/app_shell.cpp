/*
 * Runs the application from launch to quit and owns its windows, page hosts, model and home lock.
 * launch() fills the members in a fixed order and hooks model changes to update(), which pushes to
 * the hosts; the observers lead to updateVisibility() or update(). The open and show methods
 * create or front windows through the platform, and windowWillClose() is the counterpart that
 * quiets a page or player and drops camera and playback entries. Members may still be null, before
 * or after a failed launch, so most methods test them first.
 */
#include "app/shell/app_shell.h"

#include <exception>

#include "app/storage/home_directory.h"
#include "app/storage/home_error.h"

namespace orvello {

namespace {

// The folder as a person writes it (no trailing separator).
std::string shownFolder(const std::filesystem::path& folder) {
    // A path ending in a separator has no filename, and its parent is the same folder without the
    // separator: "/home/a/" gives "/home/a".
    return (folder.has_filename() ? folder : folder.parent_path()).string();
}

}  // namespace

std::string AppShell::unusableFolderSentence(const std::filesystem::path& folder) {
    return "The home folder \u201c" + shownFolder(folder) +
           "\u201d could not be opened. Check that it is a folder you can write to.";
}

// An empty `folder` means that choosing it failed; otherwise locking it or opening the model did.
// The user sees `sentence`, while `cause` goes to the error stream with the technical detail.
void AppShell::startFailed(const std::optional<std::filesystem::path>& folder, const std::exception& error) {
    std::string sentence, cause;
    if (const auto* sentenceError = dynamic_cast<const brindle::SentenceError*>(&error)) {
        sentence = sentenceError->what();
        const auto* homeError = dynamic_cast<const HomeError*>(&error);
        cause = homeError && !homeError->cause().empty() ? homeError->cause() : sentence;
    } else {
        // A library's own text is no sentence for the alert.
        sentence = folder ? unusableFolderSentence(*folder) : "Orvello could not choose a home folder.";
        const auto* fileError = dynamic_cast<const std::filesystem::filesystem_error*>(&error);
        if (!fileError) {
            cause = error.what();
        } else {
            // Built from path and code instead of what(), whose wording depends on the library. An
            // error without a path gives the system's message alone.
            cause = fileError->path1().empty() ? fileError->code().message()
                                               : fileError->path1().string() + ": " + fileError->code().message();
        }
    }
    std::string line = folder ? "orvello: could not open the home folder " + shownFolder(*folder) + ": " + cause + "\n"
                              : "orvello: could not choose the home folder: " + cause + "\n";
    errors_.write(line.data(), static_cast<std::streamsize>(line.size()));
    // Flushed before the alert, which is modal, so the line can be read while the alert is still
    // waiting.
    errors_.flush();
    platform_.runAlert(kStartFailure, sentence, {});
    platform_.terminate();
}

bool AppShell::launch() {
    std::optional<std::filesystem::path> folder;
    try {
        folder = HomeDirectory::resolve();
        homeLock_ = std::make_shared<const HomeLock>(*folder);
        model_ = platform_.openModel(folder->string());
    } catch (const std::exception& error) {
        // The model goes before the lock, so the home stays locked while the model is torn down.
        // Both go before startFailed(), so the lock is not held by the shell while the alert
        // waits.
        model_.reset();
        homeLock_.reset();
        startFailed(folder, error);
        return false;
    }
    // Reached only once the folder has been locked and opened, so a folder that failed is not
    // remembered.
    HomeDirectory::rememberExplicitSelectionIfRequested();
    mainHost_ = platform_.createMainHost();
    mainWindow_ = platform_.createMainWindow({"Orvello", 1280, 820, 940, 640}, *mainHost_);
    quickPanelHost_ = platform_.installMenuBar();
    platform_.installAppMenu();
    // The shell must already be owned by a shared_ptr, or this pointer is empty and the callbacks
    // below do nothing. It is weak because the shell owns the model: a strong one in the model's
    // callback would keep both alive for good.
    std::weak_ptr<AppShell> weak = weak_from_this();
    auto later = [weak](void (AppShell::*operation)()) {
        return [weak, operation] {
            // The locked pointer keeps the shell alive until the operation returns.
            if (auto self = weak.lock()) ((*self).*operation)();
        };
    };
    // Hooked before start(), so changes made while the model starts already reach the hosts.
    model_->setOnChange(later(&AppShell::update));
    update();
    model_->start();
    show("overview");
    platform_.installObservers(later(&AppShell::updateVisibility), later(&AppShell::update));
    return true;
}

// Each call pushes at once to the hosts that exist. The floor-plan host and the Discovery page get
// nothing from here.
void AppShell::update() {
    if (quickPanelHost_) quickPanelHost_->push();
    if (mainHost_) mainHost_->push();
    if (roomViewHost_) roomViewHost_->push();
    for (auto& [window, host] : cameraWindows_) {
        if (host) host->push();
    }
}

// A null window counts as not visible, which is how a host without a window is told false.
bool AppShell::windowVisible(const std::shared_ptr<ShellWindow>& window) const {
    return window && window->isVisible() && !window->isMiniaturized() && !platform_.applicationHidden();
}

void AppShell::updateVisibility() {
    if (mainHost_) mainHost_->setVisible(windowVisible(mainWindow_));
    if (roomViewHost_) roomViewHost_->setVisible(windowVisible(roomViewWindow_));
    for (auto& [window, host] : cameraWindows_) {
        if (host) host->setVisible(windowVisible(window));
    }
}

bool AppShell::recordingRuns() const {
    if (!model_) return false;
    for (const brindle::Json& recording : model_->allRecordings()) {
        // Each test guards the next step: find() needs an object and get_ref() throws on anything
        // but text. A malformed record is skipped, not taken as running.
        if (!recording.is_object()) continue;
        auto status = recording.find("status");
        if (status == recording.end() || !status->is_string()) continue;
        const auto& text = status->get_ref<const std::string&>();
        if (text == "capturing" || text == "stopping" || text == "uploading") return true;
    }
    // The count still catches a running recording that no record's status shows.
    return model_->activeRecordings() > 0;
}

bool AppShell::shouldTerminate() {
    if (!recordingRuns()) return true;
    int answer = platform_.runAlert(kRecordingMessage, kRecordingInformation, {kKeepRecording, kQuitAndStop});
    // The answer is an index into the button list above, so the order matters: 0 is "Keep
    // Recording" and 1 is "Quit and Stop".
    return answer != 0;
}

void AppShell::willTerminate() {
    // After a failed launch the model is null and the termination path still runs, so the test is
    // needed.
    if (model_) model_->stop();
}

bool AppShell::reopen() {
    show("overview");
    return true;
}

void AppShell::show(const std::string& section) {
    platform_.closeQuickPanel();
    platform_.activate();
    if (mainWindow_) mainWindow_->front();
    if (mainHost_) {
        // Told true directly, without asking windowVisible(), as the window has just been brought
        // to the front. updateVisibility() later announces the actual state.
        mainHost_->setVisible(true);
        mainHost_->navigate(section);
    }
}

void AppShell::showDevice(const std::string& id) {
    // The section is requested before the device is selected, so the page gets the two requests in
    // that order.
    show("devices");
    if (mainHost_) mainHost_->selectDevice(id);
}

void AppShell::editDevice(const std::string& id) {
    show("overview");
    if (mainHost_) mainHost_->editDevice(id);
}

void AppShell::openRooms(const std::optional<brindle::Json>& seedPlan) {
    platform_.closeQuickPanel();
    // Closing the floor plan does not clear these members, so a later call fronts the same window
    // and ignores its seed.
    if (!roomsWindow_) {
        roomsHost_ = platform_.createHost(WindowKind::floorPlan, seedPlan);
        roomsWindow_ = platform_.createWindow(WindowKind::floorPlan,
                                              {"Orvello \u2014 Floor plan", 1320, 840, 1000, 680}, *roomsHost_);
    }
    platform_.activate();
    roomsWindow_->front();
}

void AppShell::openRoomView() {
    platform_.closeQuickPanel();
    // Closed while the members still name the old pair, so a windowWillClose() call made during
    // close() finds the match and tells the old host it is hidden.
    if (roomViewWindow_) roomViewWindow_->close();
    roomViewHost_ = platform_.createHost(WindowKind::roomView, std::nullopt);
    roomViewWindow_ =
        platform_.createWindow(WindowKind::roomView, {"Orvello \u2014 Room view", 1100, 760, 800, 580}, *roomViewHost_);
    platform_.activate();
    roomViewWindow_->front();
}

void AppShell::openCameraWindow() {
    if (cameraWindows_.size() >= kMaximumCameraWindows) {
        // New windows are added at the end, so back() is the latest one.
        cameraWindows_.back().first->front();
        return;
    }
    auto host = platform_.createHost(WindowKind::camera, std::nullopt);
    auto window = platform_.createWindow(WindowKind::camera, {"Orvello \u2014 Cameras", 1180, 760, 940, 640}, *host);
    cameraWindows_.emplace_back(window, host);
    window->front();
}

void AppShell::playRecording(const PlaybackClip& clip, const std::string& title) {
    if (playbackWindows_.size() >= kMaximumPlaybackWindows) {
        // The pair is copied, not referenced, so window and player outlive the erase below.
        // Erasing before close() means that a windowWillClose() call made from it finds no entry
        // and leaves the list alone. With three open, the list drops to two and the new clip makes
        // it three again.
        auto [window, player] = playbackWindows_.front();
        playbackWindows_.erase(playbackWindows_.begin());
        player->pause();
        window->close();
    }
    auto [window, player] = platform_.createPlayback({title, 960, 560, 480, 300}, clip);
    playbackWindows_.emplace_back(window, player);
    window->front();
    player->play();
}

void AppShell::openDiscovery(const std::vector<std::string>& ids) {
    auto page = platform_.createDiscovery(ids);  // a refusal changes nothing
    // The old window closes before the page is replaced, so that windowWillClose() can still match
    // it and stop the old page, not the new one.
    if (discoveryWindow_) discoveryWindow_->close();
    discoveryHost_ = page;
    discoveryWindow_ =
        platform_.createDiscoveryWindow({"Orvello \u2014 Discovery", 1240, 850, 800, 600}, *discoveryHost_);
    discoveryWindow_->front();
}

// Windows are matched by address, and one that matches nothing, such as the floor plan, is
// ignored. Main, room-view and Discovery members stay set after closing; only the two lists
// shrink.
void AppShell::windowWillClose(const ShellWindow& window) {
    if (mainWindow_.get() == &window && mainHost_) mainHost_->setVisible(false);
    if (roomViewWindow_.get() == &window && roomViewHost_) roomViewHost_->setVisible(false);
    if (discoveryWindow_.get() == &window && discoveryHost_) discoveryHost_->stop();
    std::erase_if(cameraWindows_, [&](const auto& entry) {
        if (entry.first.get() != &window) return false;
        // The predicate also does the closing work: the host hears that it is hidden before its
        // entry, perhaps the last owner, is erased. The playback list below pauses its player in
        // the same way.
        entry.second->setVisible(false);
        return true;
    });
    std::erase_if(playbackWindows_, [&](const auto& entry) {
        if (entry.first.get() != &window) return false;
        entry.second->pause();
        return true;
    });
}

}  // namespace orvello
