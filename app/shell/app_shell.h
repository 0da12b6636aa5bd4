#pragma once
// The application's delegate without the toolkit: the launch sequence, the
// state pushes, the visibility announcements and the end of the run. The
// windows, hosts, alerts and the model come through the small interfaces
// below; the GTK binding implements them, tests use fakes.
//
// Launch, in this order: choose the home folder (HomeDirectory::resolve),
// open the model on it, remember an explicit folder when asked, create the
// main host (section "overview"), the main window ("Orvello", 1280 x 820,
// at least 940 x 640), the status item with the quick panel, the application
// menu, hook the model's changes to update(), update() once, start the
// model, show("overview"), then install the hide, unhide and accessibility
// observers. Between choosing the folder and opening the model the shell
// takes the home's lock (HomeLock) and holds it as long as it lives, so a
// second copy on the same home stops before it touches the record store.
//
// A failure to choose the folder, to lock it or to open the model shows the
// alert "Orvello could not open your home" with the error's sentence (a
// SentenceError's own; for any other error, such as the file system's, a
// sentence naming the home folder instead of the library's text), writes
// one line with the folder and the cause (the path and the system's error,
// or a HomeError's cause(), else the sentence) to `errors`, then asks the
// application to quit; nothing else has been created or written, and the
// lock is let go. The process then ends with status 1.
//
// update() pushes into the quick panel's, the main, the room view's (also
// when its window is closed) and every camera window's host, oldest camera
// first, each only when it exists, visible or not, with no coalescing.
// updateVisibility() tells the main, room-view and camera hosts whether
// their window is visible, not miniaturised and the application not hidden;
// a room-view host without a window is told false. Every call announces
// again, changed or not.
//
// shouldTerminate() asks before quitting while a camera records (a recording
// whose text "status" is "capturing", "stopping" or "uploading", else an
// active-recording count above zero): "A camera is recording" with the
// buttons "Keep Recording" (default, cancels) and "Quit and Stop". Without a
// model it always quits. willTerminate() stops the model. reopen() shows the
// overview. Closing the last window never quits.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/storage/home_lock.h"
#include "app/web/playback_clip.h"
#include "core/runtime/json.h"

namespace orvello {

// A page host as the shell sees it.
class ShellHost {
public:
    virtual ~ShellHost() = default;
    virtual void push() = 0;
    virtual void setVisible(bool visible) = 0;
    // Asks the page for one of its sections.
    virtual void navigate(const std::string& section) = 0;
    // Asks the page to select a device, or to open a device's editor.
    virtual void selectDevice(const std::string& id) = 0;
    virtual void editDevice(const std::string& id) = 0;
};

// A window as the shell sees it.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    virtual bool isVisible() const = 0;
    virtual bool isMiniaturized() const = 0;
    // Makes the window key and orders it to the front.
    virtual void front() = 0;
    virtual void close() = 0;
};

// A clip player of a playback window.
class ShellPlayer {
public:
    virtual ~ShellPlayer() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
};

// The page object of a Discovery window.
class ShellDiscovery {
public:
    virtual ~ShellDiscovery() = default;
    // Ends the page (its players stop; the view is left blank).
    virtual void stop() = 0;
};

// The kinds of window besides the main window and the quick panel.
enum class WindowKind { floorPlan, roomView, camera, playback };

// The home model as the shell sees it.
class ShellModel {
public:
    virtual ~ShellModel() = default;
    virtual void setOnChange(std::function<void()> onChange) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual std::vector<brindle::Json> allRecordings() const = 0;
    // The runtime supervisor's count of running recordings.
    virtual std::int64_t activeRecordings() const = 0;
};

struct WindowSpec {
    std::string title;
    int width = 0, height = 0;
    int minimumWidth = 0, minimumHeight = 0;
};

// The toolkit side of the delegate.
class ShellPlatform {
public:
    virtual ~ShellPlatform() = default;
    // Opens the home model on `folder`; throws HomeError (or another
    // SentenceError) when it cannot.
    virtual std::shared_ptr<ShellModel> openModel(const std::string& folder) = 0;
    // The main window's host, its page loading with the model's cached
    // state; its callbacks open the other windows.
    virtual std::shared_ptr<ShellHost> createMainHost() = 0;
    virtual std::shared_ptr<ShellWindow> createMainWindow(const WindowSpec& spec, ShellHost& content) = 0;
    // The status item and the quick panel; answers the quick panel's host.
    virtual std::shared_ptr<ShellHost> installMenuBar() = 0;
    virtual void installAppMenu() = 0;
    // The host of a floor-plan editor (with its seed plan, when given), a
    // room view or a camera window, its callbacks set for its kind.
    virtual std::shared_ptr<ShellHost> createHost(WindowKind kind, const std::optional<brindle::Json>& seedPlan) = 0;
    // A new, centred, hidden window showing `content` (the host's web view).
    virtual std::shared_ptr<ShellWindow> createWindow(WindowKind kind, const WindowSpec& spec, ShellHost& content) = 0;
    // A playback window with its player for `clip` (which the player keeps
    // for its life), not yet playing.
    virtual std::pair<std::shared_ptr<ShellWindow>, std::shared_ptr<ShellPlayer>> createPlayback(
        const WindowSpec& spec, const PlaybackClip& clip) = 0;
    // The page object of a Discovery window for the broadcast `ids`; throws
    // its sentence when it refuses them.
    virtual std::shared_ptr<ShellDiscovery> createDiscovery(const std::vector<std::string>& ids) = 0;
    // A new, centred, hidden window showing the page object's view.
    virtual std::shared_ptr<ShellWindow> createDiscoveryWindow(const WindowSpec& spec, ShellDiscovery& content) = 0;
    virtual void closeQuickPanel() = 0;
    // Brings the application to the front, ignoring other applications.
    virtual void activate() = 0;
    // Hide, unhide and accessibility-change observers; each runs its
    // callback in a later turn of the main loop.
    virtual void installObservers(std::function<void()> visibilityChanged,
                                  std::function<void()> accessibilityChanged) = 0;
    virtual bool applicationHidden() const = 0;
    // Runs a modal alert; answers the index of the chosen button (the first
    // button is the default; no buttons means one "OK").
    virtual int runAlert(const std::string& message, const std::string& information,
                         const std::vector<std::string>& buttons) = 0;
    // Asks the application to end (the termination path runs).
    virtual void terminate() = 0;
};

class AppShell : public std::enable_shared_from_this<AppShell> {
public:
    static constexpr const char* kStartFailure = "Orvello could not open your home";
    static constexpr const char* kRecordingMessage = "A camera is recording";
    static constexpr const char* kRecordingInformation =
        "Keep Orvello open until the recording finishes, or quit and interrupt the capture.";
    static constexpr const char* kKeepRecording = "Keep Recording";
    static constexpr const char* kQuitAndStop = "Quit and Stop";

    // `errors` receives the start-up failure's line (standard error).
    explicit AppShell(ShellPlatform& platform, std::ostream& errors = std::cerr)
        : platform_(platform), errors_(errors) {}

    // The launch sequence. Answers false after a start-up failure (the alert
    // was shown and termination asked for).
    bool launch();

    // The sentence shown for a start-up failure that is no SentenceError.
    static std::string unusableFolderSentence(const std::filesystem::path& folder);
    // The home's lock after a successful launch; whoever shares it keeps the
    // home locked until the last holder lets go.
    const std::shared_ptr<const HomeLock>& homeLock() const { return homeLock_; }

    void update();
    void updateVisibility();
    // True: quit now; false: keep running.
    bool shouldTerminate();
    void willTerminate();
    // The application opened again while it runs.
    bool reopen();
    static constexpr bool shouldTerminateAfterLastWindowClosed() { return false; }

    // The windows. show(): closes the quick panel, fronts the application
    // and the main window, tells its page it is visible and asks it for
    // `section`. openRooms(): one floor-plan editor for the whole run, a
    // seed applied only when it is first created. openRoomView(): closes the
    // previous room view and opens a fresh one. openCameraWindow(): at most
    // four; a fifth request fronts the latest. playRecording(): at most
    // three; a fourth pauses and closes the oldest first. openDiscovery():
    // passes the page object's refusal on with nothing changed, else closes
    // the previous Discovery window and opens a new one (no quick panel
    // closing, no activation).
    static constexpr std::size_t kMaximumCameraWindows = 4;
    static constexpr std::size_t kMaximumPlaybackWindows = 3;
    void show(const std::string& section);
    void openRooms(const std::optional<brindle::Json>& seedPlan);
    void openRoomView();
    void openCameraWindow();
    void playRecording(const PlaybackClip& clip, const std::string& title);
    void openDiscovery(const std::vector<std::string>& ids);
    // A device from a page: showDevice() shows "devices" and has the main
    // page select the device; editDevice() shows "overview" and has the main
    // page open the device's editor.
    void showDevice(const std::string& id);
    void editDevice(const std::string& id);
    // A window with the shell as its delegate closes: its page is told it is
    // hidden (main, room view, cameras; the latter dropped), the Discovery
    // page is stopped (kept until the next one replaces it), or its player
    // is paused and dropped.
    void windowWillClose(const ShellWindow& window);
    // Key, miniaturised and restored windows re-announce the visibility.
    void windowStateChanged() { updateVisibility(); }

    std::size_t cameraWindowCount() const { return cameraWindows_.size(); }
    std::size_t playbackWindowCount() const { return playbackWindows_.size(); }

    const std::shared_ptr<ShellModel>& model() const { return model_; }

private:
    bool windowVisible(const std::shared_ptr<ShellWindow>& window) const;
    bool recordingRuns() const;

    void startFailed(const std::optional<std::filesystem::path>& folder, const std::exception& error);

    ShellPlatform& platform_;
    std::ostream& errors_;
    // Declared before the model, so the model goes first.
    std::shared_ptr<const HomeLock> homeLock_;
    std::shared_ptr<ShellModel> model_;
    std::shared_ptr<ShellHost> mainHost_;
    std::shared_ptr<ShellWindow> mainWindow_;
    std::shared_ptr<ShellHost> quickPanelHost_;
    std::shared_ptr<ShellWindow> roomViewWindow_;
    std::shared_ptr<ShellHost> roomViewHost_;
    std::vector<std::pair<std::shared_ptr<ShellWindow>, std::shared_ptr<ShellHost>>> cameraWindows_;
    std::shared_ptr<ShellWindow> roomsWindow_;
    std::shared_ptr<ShellHost> roomsHost_;
    std::vector<std::pair<std::shared_ptr<ShellWindow>, std::shared_ptr<ShellPlayer>>> playbackWindows_;
    std::shared_ptr<ShellWindow> discoveryWindow_;
    std::shared_ptr<ShellDiscovery> discoveryHost_;
};

}  // namespace orvello
