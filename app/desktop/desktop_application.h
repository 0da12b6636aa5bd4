#pragma once
// The application on the desktop: one copy per user session, the GTK main
// loop with the io_context on the main thread, and the shell on top.
//
// handOff() registers the application identifier (the one the vault shares)
// on the session bus. When another copy holds it, that copy is activated (it
// shows its main window with the overview, as reopening does) or, when an
// "orvello-auth:" callback address is given, handed that address for its
// cloud sign-in and nothing else; handOff() then answers true and this
// process starts nothing. Without a session bus every copy runs on its own.
//
// run() runs the application until it ends and answers the exit status: the
// launch on the first activation (AppShell::launch), reopen on each later
// one, the callback addresses of later launches delivered to the cloud
// sign-in, and the end of the run through the termination path (the
// recording guard, then the model's stop) when asked by the shell, a menu,
// SIGTERM or SIGINT. A signal while the recording guard's prompt is open
// ends the prompt and quits as "Quit and Stop" does (a logout or shutdown
// does not wait for an answer). Closing every window leaves it running. A callback
// address given to the first copy is delivered once the home is open.
// A start that fails (the alert "Orvello could not open your home", its
// cause on standard error) ends the run when the alert is dismissed, or at
// once on SIGTERM or SIGINT, which close the alert; run() then answers 1.
// The home's lock (AppShell::homeLock) is held until this object ends.
// Without a display to open, run() writes "orvello: the desktop's display
// could not be opened." to standard error and answers 1. run() turns off the
// C allocator's fast bins for the process (see there).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/desktop/gtk_shell_platform.h"
#include "app/model/home_model.h"

namespace orvello {

class DesktopApplication {
public:
    // `seams`: the parts other pieces of the application plug in (see
    // GtkShellPlatform::Builders); an unset openModel opens the home model
    // with the cloud account and `model`'s builders (HomeModel::Builders:
    // for example its companion runtime). `resources`: the application's
    // resources folder (the pages, the broadcast catalogue); none given, the
    // installation's, else "share/orvello" beside the executable's folder.
    explicit DesktopApplication(GtkShellPlatform::Builders seams = {}, HomeModel::Builders model = {},
                                std::optional<std::filesystem::path> resources = std::nullopt);
    ~DesktopApplication();
    DesktopApplication(const DesktopApplication&) = delete;
    DesktopApplication& operator=(const DesktopApplication&) = delete;

    bool handOff(const std::optional<std::string>& authCallback);
    int run(const std::optional<std::string>& authCallback);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvello
