#include "app/shell/app_shell.h"

#include <exception>

#include "app/storage/home_directory.h"

namespace orvello {

bool AppShell::launch() {
    try {
        std::filesystem::path folder = HomeDirectory::resolve();
        model_ = platform_.openModel(folder.string());
    } catch (const std::exception& error) {
        model_.reset();
        platform_.runAlert(kStartFailure, error.what(), {});
        platform_.terminate();
        return false;
    }
    HomeDirectory::rememberExplicitSelectionIfRequested();
    mainHost_ = platform_.createMainHost();
    mainWindow_ = platform_.createMainWindow({"Orvello", 1280, 820, 940, 640}, *mainHost_);
    quickPanelHost_ = platform_.installMenuBar();
    platform_.installAppMenu();
    std::weak_ptr<AppShell> weak = weak_from_this();
    auto later = [weak](void (AppShell::*operation)()) {
        return [weak, operation] {
            if (auto self = weak.lock()) ((*self).*operation)();
        };
    };
    model_->setOnChange(later(&AppShell::update));
    update();
    model_->start();
    platform_.show("overview");
    platform_.installObservers(later(&AppShell::updateVisibility), later(&AppShell::update));
    return true;
}

void AppShell::update() {
    if (quickPanelHost_) quickPanelHost_->push();
    if (mainHost_) mainHost_->push();
    if (roomViewHost_) roomViewHost_->push();
    for (auto& [window, host] : cameraWindows_) {
        if (host) host->push();
    }
}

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
        if (!recording.is_object()) continue;
        auto status = recording.find("status");
        if (status == recording.end() || !status->is_string()) continue;
        const auto& text = status->get_ref<const std::string&>();
        if (text == "capturing" || text == "stopping" || text == "uploading") return true;
    }
    return model_->activeRecordings() > 0;
}

bool AppShell::shouldTerminate() {
    if (!recordingRuns()) return true;
    int answer = platform_.runAlert(kRecordingMessage, kRecordingInformation, {kKeepRecording, kQuitAndStop});
    return answer != 0;
}

void AppShell::willTerminate() {
    if (model_) model_->stop();
}

bool AppShell::reopen() {
    platform_.show("overview");
    return true;
}

void AppShell::setRoomView(std::shared_ptr<ShellWindow> window, std::shared_ptr<ShellHost> host) {
    roomViewWindow_ = std::move(window);
    roomViewHost_ = std::move(host);
}

void AppShell::setCameraWindows(
    std::vector<std::pair<std::shared_ptr<ShellWindow>, std::shared_ptr<ShellHost>>> windows) {
    cameraWindows_ = std::move(windows);
}

}  // namespace orvello
