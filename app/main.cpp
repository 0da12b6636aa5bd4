// Process entry of Orvello: the check commands, one copy per session, then the
// application (app/shell/process_entry.h has the order).
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/checks/self_checks.h"
#include "app/checks/vault_checks.h"
#include "app/shell/process_entry.h"

#ifdef ORVELLO_DESKTOP
#include "app/desktop/desktop_application.h"
#endif

namespace {

// Serves two builds behind one interface: with the desktop, hand-off and run go to a
// DesktopApplication; without it they answer fixed values. The check commands do not touch the
// desktop object in either build.
class ApplicationEntry : public orvello::EntryServices {
public:
    void runVaultCheck(const std::string& action) override {
        orvello::VaultChecks::run(action);
        // Pushes out what the check printed before control goes back to runProcessEntry.
        std::cout.flush();
    }
    void runSelfTest() override { orvello::SelfChecks::run(); }
#ifdef ORVELLO_DESKTOP
    bool handOffToRunningCopy(const std::optional<std::string>& authCallback) override {
        return desktop().handOff(authCallback);
    }
    int runApplication(const std::optional<std::string>& authCallback) override { return desktop().run(authCallback); }

private:
    orvello::DesktopApplication& desktop() {
        // Created at first use, so a run that only checks does not build it; handing off and
        // running share the one object.
        if (!desktop_) desktop_ = std::make_unique<orvello::DesktopApplication>();
        return *desktop_;
    }
    std::unique_ptr<orvello::DesktopApplication> desktop_;
#else
    // False lets the entry tell that no other copy took the request.
    bool handOffToRunningCopy(const std::optional<std::string>&) override { return false; }
    int runApplication(const std::optional<std::string>&) override {
        std::cerr << "orvello: this build has no desktop (install the GTK, WebKitGTK and GStreamer libraries)\n";
        return 1;
    }
#endif
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    ApplicationEntry entry;
    return orvello::runProcessEntry(arguments, entry, std::cerr);
}
