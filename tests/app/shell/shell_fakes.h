/*
 * Lets tests drive an AppShell without any windows or toolkit. FakePlatform is the factory: the
 * shell asks it for a model, hosts, windows and players, and it returns fakes that write to its
 * own log. Tests steer the shell through the platform's public fields, such as an error for
 * opening the model, the answer to an alert or the stored observer callbacks. They then compare
 * the log's text with the steps they expect.
 */
#pragma once
// Fakes of the shell's toolkit side: a platform, hosts, windows, players,
// Discovery pages and a model that write what happens to them into one
// shared log, so a test reads the shell's steps in order.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/app_shell.h"
#include "app/storage/home_error.h"

namespace shellfakes {

using brindle::Json;
using orvello::AppShell;
using orvello::ShellHost;
using orvello::ShellModel;
using orvello::ShellWindow;
using orvello::WindowSpec;

// Every fake writes what happens to it into one shared log.
struct Log {
    std::string text;
    // The semicolon ends an entry instead of separating two, so "main.push;main.visible;" can be
    // extended or compared without a special case for the first or last one.
    void add(const std::string& entry) { text += entry + ";"; }
};

class FakeHost : public ShellHost {
public:
    FakeHost(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
    void push() override { log_.add(name_ + ".push"); }
    void setVisible(bool visible) override { log_.add(name_ + (visible ? ".visible" : ".hidden")); }
    void navigate(const std::string& section) override { log_.add(name_ + ".navigate " + section); }
    void selectDevice(const std::string& id) override { log_.add(name_ + ".select " + id); }
    void editDevice(const std::string& id) override { log_.add(name_ + ".edit " + id); }

private:
    Log& log_;
    std::string name_;
};

// Closing reaches the shell as the window delegate's notification would.
class FakeWindow : public ShellWindow {
public:
    FakeWindow(Log& log, std::string name, std::weak_ptr<AppShell> shell = {})
        : log_(log), name_(std::move(name)), shell_(std::move(shell)) {}
    bool isVisible() const override { return visible; }
    bool isMiniaturized() const override { return miniaturized; }
    // Leaves miniaturized alone, so a test that needs a restored window resets that field itself.
    void front() override {
        visible = true;
        log_.add(name_ + ".front");
    }
    void close() override {
        // The window is already invisible and its entry written when the shell is told, so
        // whatever the shell logs in response follows the close, and a shell that asks isVisible()
        // gets false.
        visible = false;
        log_.add(name_ + ".close");
        if (auto shell = shell_.lock()) shell->windowWillClose(*this);
    }
    bool visible = true, miniaturized = false;

private:
    Log& log_;
    std::string name_;
    // Weak, so that a window does not keep the shell alive. With no shell set, or one already
    // destroyed, closing is merely logged.
    std::weak_ptr<AppShell> shell_;
};

class FakePlayer : public orvello::ShellPlayer {
public:
    FakePlayer(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
    void play() override { log_.add(name_ + ".play"); }
    void pause() override { log_.add(name_ + ".pause"); }

private:
    Log& log_;
    std::string name_;
};

class FakeDiscovery : public orvello::ShellDiscovery {
public:
    FakeDiscovery(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
    void stop() override { log_.add(name_ + ".stop"); }

private:
    Log& log_;
    std::string name_;
};

class FakeModel : public ShellModel {
public:
    explicit FakeModel(Log& log) : log_(log) {}
    // The callback is stored and not called here. Changing recordings or active notifies nobody,
    // so a test that wants the shell to react calls onChange itself.
    void setOnChange(std::function<void()> callback) override { onChange = std::move(callback); }
    void start() override { log_.add("model.start"); }
    void stop() override { log_.add("model.stop"); }
    std::vector<Json> allRecordings() const override { return recordings; }
    std::int64_t activeRecordings() const override { return active; }

    std::function<void()> onChange;
    std::vector<Json> recordings;
    std::int64_t active = 0;

private:
    Log& log_;
};

class FakePlatform : public orvello::ShellPlatform {
public:
    std::shared_ptr<ShellModel> openModel(const std::string& folder) override {
        log.add("open " + folder);
        // Thrown after the attempt is logged and before a model is made, so a failed open shows in
        // the log and leaves the model field as it was.
        if (openError) std::rethrow_exception(openError);
        model = std::make_shared<FakeModel>(log);
        return model;
    }
    std::shared_ptr<ShellHost> createMainHost() override {
        log.add("mainHost");
        return std::make_shared<FakeHost>(log, "main");
    }
    std::shared_ptr<ShellWindow> createMainWindow(const WindowSpec& spec, ShellHost&) override {
        log.add("window " + spec.title + " " + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                " min " + std::to_string(spec.minimumWidth) + "x" + std::to_string(spec.minimumHeight));
        mainWindow = std::make_shared<FakeWindow>(log, "mainWindow", shell);
        return mainWindow;
    }
    std::shared_ptr<ShellHost> createHost(orvello::WindowKind kind, const std::optional<Json>& seed) override {
        // One counter numbers hosts, players and Discovery pages alike, so a name also shows the
        // order of creation: a camera host followed by a clip gives cam1 and clip2. The main host
        // and the menu bar's host have fixed names and do not use it up.
        std::string name = kindName(kind) + std::to_string(++created);
        log.add("host " + name + (seed ? " seed " + seed->dump() : ""));
        return std::make_shared<FakeHost>(log, name);
    }
    std::shared_ptr<ShellWindow> createWindow(orvello::WindowKind kind, const WindowSpec& spec, ShellHost&) override {
        log.add("window " + spec.title + " " + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                " min " + std::to_string(spec.minimumWidth) + "x" + std::to_string(spec.minimumHeight));
        // Reuses the current number without raising it, so the window carries the number of the
        // host made just before: cam1 belongs to camWindow1. This holds only while the shell
        // creates the host first and its window directly after.
        auto window = std::make_shared<FakeWindow>(log, kindName(kind) + "Window" + std::to_string(created), shell);
        windows.push_back(window);
        return window;
    }
    std::pair<std::shared_ptr<ShellWindow>, std::shared_ptr<orvello::ShellPlayer>> createPlayback(
        const WindowSpec& spec, const orvello::PlaybackClip& clip) override {
        std::string name = "clip" + std::to_string(++created);
        // An address wins over an open file. The placeholders keep the log the same between runs,
        // where a file handle would not be.
        std::string source = !clip.address.empty() ? clip.address : clip.file ? "<open file>" : "<nothing>";
        log.add("playback " + spec.title + " " + source + " " + std::to_string(spec.width) + "x" +
                std::to_string(spec.height) + " min " + std::to_string(spec.minimumWidth) + "x" +
                std::to_string(spec.minimumHeight));
        auto window = std::make_shared<FakeWindow>(log, name + "Window", shell);
        windows.push_back(window);
        return {window, std::make_shared<FakePlayer>(log, name)};
    }
    std::shared_ptr<orvello::ShellDiscovery> createDiscovery(const std::vector<std::string>& ids) override {
        std::string name = "discovery" + std::to_string(++created);
        std::string entry = "page " + name;
        for (const auto& id : ids) entry += " " + id;
        log.add(entry);
        // The request is logged and numbered before the refusal, so a test can see that the shell
        // asked, and the next page gets a higher number.
        if (ids.empty()) throw orvello::HomeError("Select public broadcasts.");
        return std::make_shared<FakeDiscovery>(log, name);
    }
    std::shared_ptr<ShellWindow> createDiscoveryWindow(const WindowSpec& spec, orvello::ShellDiscovery&) override {
        log.add("window " + spec.title + " " + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                " min " + std::to_string(spec.minimumWidth) + "x" + std::to_string(spec.minimumHeight));
        auto window = std::make_shared<FakeWindow>(log, "discoveryWindow" + std::to_string(created), shell);
        windows.push_back(window);
        return window;
    }
    void closeQuickPanel() override { log.add("closePanel"); }
    void activate() override { log.add("activate"); }
    static std::string kindName(orvello::WindowKind kind) {
        // The switch has no default, which lets a compiler point out a kind added later. The "?"
        // covers a value outside the listed ones.
        switch (kind) {
            case orvello::WindowKind::floorPlan: return "rooms";
            case orvello::WindowKind::roomView: return "room";
            case orvello::WindowKind::camera: return "cam";
            case orvello::WindowKind::playback: return "clip";
        }
        return "?";
    }
    std::shared_ptr<ShellHost> installMenuBar() override {
        log.add("menuBar");
        return std::make_shared<FakeHost>(log, "panel");
    }
    void installAppMenu() override { log.add("appMenu"); }
    void installObservers(std::function<void()> visibility, std::function<void()> accessibility) override {
        log.add("observers");
        // Kept for the test to call. Setting hidden does not run visibilityChanged, so a test
        // changes the field first and then calls it, as a toolkit notification would.
        visibilityChanged = std::move(visibility);
        accessibilityChanged = std::move(accessibility);
    }
    bool applicationHidden() const override { return hidden; }
    int runAlert(const std::string& message, const std::string& information,
                 const std::vector<std::string>& buttons) override {
        std::string entry = "alert " + message + " / " + information;
        for (const auto& button : buttons) entry += " [" + button + "]";
        log.add(entry);
        // Returns at once with the value chosen beforehand; 0 unless a test sets another.
        return answer;
    }
    void terminate() override { log.add("terminate"); }

    // The fakes hold references to this log, so the platform must outlive them. It is declared
    // ahead of the model and windows because members are destroyed in reverse order.
    Log log;
    std::exception_ptr openError;
    bool hidden = false;
    int answer = 0;
    std::shared_ptr<FakeModel> model;
    std::shared_ptr<FakeWindow> mainWindow;
    std::vector<std::shared_ptr<FakeWindow>> windows;
    // Copied into each window as it is made. A test has to set it before the shell creates
    // windows, or their closing never reaches the shell.
    std::weak_ptr<AppShell> shell;
    int created = 0;
    std::function<void()> visibilityChanged, accessibilityChanged;
};

}  // namespace shellfakes
