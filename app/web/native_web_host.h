#pragma once
// NativeWebHost: the content of one window, or of the quick panel: one web
// view showing one of the application's local pages, its boot data, its two
// page bridges, its calls into the page and its navigation policy. Every rule
// lives here, over values; the web view itself sits behind PageView (the
// GTK/WebKit binding in app/web/gtk, a recording fake in tests).
//
// Kinds, told apart by HostOptions (rooms is stored as rooms || roomView):
//   main window   section "overview"  "index.html"        __ORVELLO_BOOT__
//   quick panel   menu                "menu/index.html"   __ORVELLO_BOOT__  no surface
//   floor plan    rooms (+seed plan)  "rooms/index.html"  __QUARROW_BOOT__  "quarrow" bridge
//   room view     roomView            "rooms/view.html"   __QUARROW_BOOT__  "quarrow" bridge
//   camera window section "cameras"   "index.html"        __ORVELLO_BOOT__
// The page path is chosen menu first, then roomView, then rooms. The start
// page is "orvello://app/" and the path.
//
// create() builds in this order: the fields (every callback unset, not
// visible); the material update (appearance from the home's "preferences"
// "appearance": "dark" or "light", else the system's; the surface configured
// unless it is the quick panel; onMaterialChange, unset at this point); the
// reply bridge "orvello" for every kind; the room-page bridge "quarrow" for
// rooms hosts only; the watch of the page's loads and web process
// (watchPage); the boot script at document start in the main frame; the
// start page, which is stopped if it has not finished loading after
// kLoadTimeout. Construction cannot fail.
//
// Boot data: main window, quick panel and camera window boot with the
// snapshot plus "accessibility", "nativeMaterial", "section" and (quick panel
// only) "roomPlan"; rooms hosts boot with exactly "platform" "macos", "mode"
// ("viewer" or "editor"), "plan" "custom", "hasCustomPlan" true, "config" (the
// seed plan, else the model's floor plan), "orvello" true, "services"
// {"orvello": {"connected": true}} and "snapshot" (the bare snapshot). A
// page that loads again (the host's own load after its web process ended,
// or any other navigation of the main frame to the application's pages)
// boots with the home as it is then: the boot data is made at each load
// and set as the view's boot script in place of the one before, before
// that load goes ahead (the host's own load sets it just before it loads;
// any other is given it when its navigation is decided, which the view
// does before the page's document exists). A load after the page's web
// process ended also carries "notice" (kRestartedNotice), once, which the
// page shows where it shows its notes. Every load drops the state held for
// pushes, so the first push to the new page goes out whole.
//
// The page's web process. When it ends (crashed, out of memory or ended
// from outside: processEnded), the host loads the start page again by
// itself, in a later turn, with the notice above; unless the process ended
// kRestartLimit times within kRestartSpan (read from brindle::Clock): then
// the page is not loaded again and the view shows, in place of the page,
// the native sentence kStoppedSentence with a button that tries again
// (tryAgain: the ends counted afresh, the page shown and loaded again).
// While the view shows that sentence no push is evaluated.
//
// Navigation (decideNavigation): the main frame may go only to the
// application's pages (navigationAllowed), never back or forward in the
// view's history (the pages keep none of their own: an entry there is a
// page of an earlier load, its state of then); a frame never loads.
//
// Bridges (see page_bridge.h for the rules): the reply bridge refuses an
// untrusted or invalid message at once with kUntrustedRequest; an accepted one
// becomes its own task on the executor that runs the page-method handler
// (Handlers::pageMethods; standard: the model's page actions) and answers the
// page with its value or the sentence of its error; the reply is called
// exactly once on every path. A room-page message is dropped unless the host
// is a rooms host and the message is trusted and valid; an accepted one
// becomes a task that runs Handlers::roomMessages. The web view reaches the
// host only through the weak forwarders, so a closed window's reply-bridge
// message is answered kWindowClosed and its room-page message dropped.
//
// Calls into the page: push() (not for the floor-plan editor, which neither
// updates its material nor evaluates anything) sends the snapshot with
// "accessibility", "nativeMaterial" and, for the quick panel, "roomPlan";
// setVisible, navigate, selectDevice and editDevice as page_scripts.h says.
//
// The order of states. Whatever reaches the page, and however late (an
// answer travels after a small script's round trip, webkit_web_host.cpp,
// and a busy page takes everything late), the page can put the states it is
// handed in order: each is stamped from one counter of the host.
//  - A push takes the next number, in the order pushes are evaluated. A
//    whole state (window.<object>?.update) carries it as "stateStamp"; a
//    change (window.orvello?.change?., state_change.h) as "stamp", with
//    "base", the stamp of the push it was made against: the host keeps the
//    state it pushed last, and a change is the difference from it.
//  - An answer that carries "home" carries "stateStamp": the stamp of the
//    last push when its request began. Its state is made after that push,
//    and perhaps before a push made while the request ran (a page action
//    makes its state a turn of the executor before its answer is stamped,
//    app/dispatch/page_actions.h), so such a push outranks it; whatever
//    change made the answer's state newer than that push is pushed after it.
//  - The answer of an action that tells of what it changed in the state
//    (HostModel::answerTellsOfState: a Fire TV added, say, with "The Fire
//    TV is connected.") goes after the state that holds the change: a push
//    that waits when the answer is ready is sent at once, before it, so the
//    page never reads such a sentence beside a state without its device.
// The page (web/src/state/store.ts) keeps the chain of pushes: a whole push
// starts it, and a change is laid only onto the push its "base" names (on
// any other it asks "ready"); it shows the chain's state or the newest
// answer's, whichever is stamped later, the answer's when they are equal.
//
// What a push sends: the first push of the page goes out whole, and so does
// the first after the page asked "ready" (it loaded again, or met a change
// it could not lay), even one made while that answer is on its way. After
// it, a page of the store (every kind but the room view) is sent the change
// from the state pushed last; the room view is sent every state whole. The
// very state pushed last is not sent again, unless an answer that carries a
// state went out since (a state stamped like that push, which the page
// shows in its place): then the page of the store is sent a change with
// nothing in it and the room view the state whole, so that the pushed state
// outranks the answer.
//
// How a change is made: the whole state (stateDocument(), every device
// decorated) is made only for a push that goes out whole (the first, the
// first after "ready", the room view's) and for the boot data. For a page of
// the store the host keeps the state it pushed last (HeldState,
// held_state.h) and the model's state version it holds; a push asks the
// model what its change ledger names as touched since that version
// (HostModel::touchedSince, app/model/state_ledger.h), makes only those
// parts again (a member, a record by id, an entry of "sentCommands" by
// request id) with "accessibility", "nativeMaterial" and, for the quick
// panel when the floor plan was touched, "roomPlan", compares them with the
// parts held, updates the held state in place and sends the change: the
// very change stateChange makes between the two whole states (state_change.h),
// at a cost in proportion to what changed rather than to the home. A model
// without a ledger, or whose ledger no longer reaches back to the held
// version (a quick panel hidden for long), gets the whole state made and
// compared instead. In the checking mode (Dependencies::checkChanges) every
// change so made is also checked against the whole comparison.
//
// Pushes are gathered: the state goes out kPushGathering after the first
// push() of a burst, as it is then, once for the whole burst (a command
// marks its device busy, records its outcome and frees the device within
// moments: one push, not three, and the command's answer reaches the page
// before it). When the model is refreshing at that time, the push waits for
// the refresh's end (the push() it makes sends it at once), at most
// kRefreshWait more: a command's refresh brings the device's new state
// moments later, in the same push. A large home's state is some 400 bytes a
// device: a change of one device sends what changed in that device's record,
// a command that is accepted, answered or settles its entries of
// "sentCommands" (its record's, and once sent the snapshot's) besides, and
// one that is answered its line of "activity" too, however many commands are
// kept (state_change.h). The quick
// panel, while hidden, gets no push; the state that came meanwhile is pushed
// when it is shown. A page that is shown (setVisible(true)) gets a waiting
// push at once, before it hears so.
//
// Everything runs on the main executor; nothing here is thread-safe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/state_ledger.h"
#include "app/web/held_state.h"
#include "app/web/page_bridge.h"
#include "app/web/page_scripts.h"
#include "app/web/playback_clip.h"
#include "core/runtime/clock.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace orvello {

// What a host reads of the home, and where page actions go.
class HostModel {
public:
    virtual ~HostModel() = default;
    // The state snapshot for the pages; changes nothing, cannot fail.
    virtual brindle::Json snapshot() const = 0;
    // The home document (its "preferences" shape the window's look).
    virtual brindle::Json home() const = 0;
    // Its "preferences" object (an empty one when there is none). Standard:
    // read from home().
    virtual brindle::Json preferences() const;
    // Whether the model is reading the home now: it tells its change when
    // the reading ends. Standard: never.
    virtual bool refreshing() const { return false; }
    // The floor-plan document (stored, else the default one).
    virtual brindle::Json floorPlan() const = 0;
    // One page action by name with its parameter object; throws its error.
    virtual brindle::Task<brindle::Json> handle(std::string method, brindle::Json params) = 0;
    // Whether the answer of the page action `method` tells of what it
    // changed in the state (a device it added or connected), which the page
    // must hold before it reads the answer. Standard: none.
    virtual bool answerTellsOfState(const std::string& method) const {
        (void)method;
        return false;
    }
    // The model's current device and camera lists (records with a text
    // "id"), as they are now. Standard: none.
    virtual std::vector<brindle::Json> devices() const { return {}; }
    virtual std::vector<brindle::Json> cameras() const { return {}; }
    // Restores a settings backup document (checked whole first; nothing
    // changes when it is refused); throws its sentence.
    virtual void restoreHome(const brindle::Json& backup) = 0;

    // --- The parts of the state, for a push that makes only those that
    // changed (see "What a push sends" above) ---

    // The parts of snapshot() touched since `version` (and "floorPlan" when
    // the floor plan changed), as the model's change ledger tells them
    // (app/model/state_ledger.h; HomeModel's contract says what touches
    // what); nothing when the model keeps no ledger or it no longer reaches
    // back to `version`. Standard: nothing.
    virtual std::optional<StateTouches> touchedSince(std::uint64_t version) {
        (void)version;
        return std::nullopt;
    }
    // The version of the state now (what a state made whole now holds).
    // Standard: 0.
    virtual std::uint64_t stateVersion() const { return 0; }
    // One member of snapshot() (nothing when it lacks it); the number of
    // records of the list `list` ("devices" or "cameras"), the record at
    // `place` and the places of the records listed under `id` (nothing when
    // that is not to be told by id); one entry of "sentCommands" (nothing
    // when it lacks it; a model whose "sentCommands" is no object names that
    // member whole). Standard: read from a snapshot() made for each call.
    virtual std::optional<brindle::Json> stateMember(const std::string& key) const;
    virtual std::size_t recordCount(const std::string& list) const;
    virtual brindle::Json record(const std::string& list, std::size_t place) const;
    virtual std::optional<std::vector<std::size_t>> recordPlaces(const std::string& list, const std::string& id) const;
    virtual std::optional<brindle::Json> sentCommand(const std::string& requestId) const;
    // Stores the floor-plan document (checked first; nothing is stored when
    // it is refused) and tells the shell to push; throws its sentence.
    // Standard: refused as an action the application does not offer.
    virtual void saveFloorPlan(const brindle::Json& plan);
};

enum class Appearance { system, light, dark };

class NativeWebHost;

// Forwards reply-bridge messages to a host it does not keep alive. `body` is
// nothing when the message could not be read as JSON.
class WeakNativeReplies {
public:
    explicit WeakNativeReplies(std::weak_ptr<NativeWebHost> host) : host_(std::move(host)) {}
    void receive(const std::optional<brindle::Json>& body, Reply reply) const;

private:
    std::weak_ptr<NativeWebHost> host_;
};

// How a navigation came about, as the view tells it.
enum class NavigationKind { link, form, backForward, reload, other };

// Why the page's web process ended.
enum class ProcessEnd { crashed, outOfMemory, ended };

// Forwards what the view tells of its page's loads and web process to a host
// it does not keep alive. With the host gone, a navigation is decided by the
// same rule (no history, the application's pages only) and the rest
// dropped.
class WeakPageEvents {
public:
    explicit WeakPageEvents(std::weak_ptr<NativeWebHost> host) : host_(std::move(host)) {}
    // Whether the navigation may go ahead.
    bool navigation(const std::optional<std::string>& url, NavigationTarget target, NavigationKind kind) const;
    void processEnded(ProcessEnd reason) const;

private:
    std::weak_ptr<NativeWebHost> host_;
};

// Forwards room-page messages to a host it does not keep alive.
class WeakRoomMessages {
public:
    explicit WeakRoomMessages(std::weak_ptr<NativeWebHost> host) : host_(std::move(host)) {}
    void receive(const std::optional<brindle::Json>& body) const;

private:
    std::weak_ptr<NativeWebHost> host_;
};

// The web view a host drives.
class PageView {
public:
    virtual ~PageView() = default;
    virtual void setAppearance(Appearance appearance) = 0;
    virtual void installReplyBridge(WeakNativeReplies forwarder) = 0;
    virtual void installRoomBridge(WeakRoomMessages forwarder) = 0;
    // Tells `events` of every navigation to decide and of the end of the
    // page's web process.
    virtual void watchPage(WeakPageEvents events) = 0;
    // Sets `script` at document start, main frame only, in place of the one
    // set before; a load whose navigation is decided after this runs it.
    virtual void setBootScript(const std::string& script) = 0;
    virtual void load(const std::string& url) = 0;
    virtual bool loading() const = 0;
    virtual void stopLoading() = 0;
    // Evaluates `script` in the page; the result and any error are dropped.
    virtual void evaluate(const std::string& script) = 0;
    // The address of the page the view last committed to ("" before any).
    virtual std::string committedUri() const = 0;
    // Shows `sentence` with a button that calls `tryAgain` in place of the
    // page, until showPage().
    virtual void showStopped(const std::string& sentence, std::function<void()> tryAgain) = 0;
    virtual void showPage() = 0;
};

// The surface behind the page.
class MaterialSurface {
public:
    virtual ~MaterialSurface() = default;
    virtual void configure(const brindle::Json& preferences, bool supported) = 0;
};

struct AccessibilityOptions {
    bool reduceTransparency = false;
    bool reduceMotion = false;
};

struct HostOptions {
    bool rooms = false;
    bool roomView = false;
    bool menu = false;
    std::string section = "overview";
    std::optional<brindle::Json> seedPlan;
};

class NativeWebHost : public std::enable_shared_from_this<NativeWebHost> {
public:
    static constexpr std::chrono::seconds kLoadTimeout{60};
    static constexpr std::chrono::milliseconds kPushGathering{50};
    static constexpr std::chrono::milliseconds kRefreshWait{500};
    static constexpr const char* kAppOrigin = "orvello://app/";
    // A page whose web process ends this many times within the span is not
    // loaded again by itself.
    static constexpr std::size_t kRestartLimit = 3;
    static constexpr std::chrono::seconds kRestartSpan{60};
    static constexpr const char* kRestartedNotice = "This view stopped unexpectedly and was started again.";
    static constexpr const char* kOutOfMemoryNotice = "This view ran out of memory and was started again.";
    static constexpr const char* kStoppedSentence =
        "This view stopped unexpectedly several times in a minute, so it was not started again.";
    static constexpr const char* kTryAgain = "Try Again";

    using PageMethodHandler =
        std::function<brindle::Task<brindle::Json>(NativeWebHost&, std::string method, brindle::Json params)>;
    using RoomMessageHandler = std::function<brindle::Task<void>(NativeWebHost&, std::string type, brindle::Json body)>;

    struct Dependencies {
        brindle::Executor executor;
        std::shared_ptr<HostModel> model;
        std::shared_ptr<PageView> view;
        // The surface behind the page; none for the quick panel.
        std::shared_ptr<MaterialSurface> surface;
        // The material description for a page ("requested", "rendered",
        // "liquidGlassAvailable", "interactiveGlassAvailable").
        std::function<brindle::Json(const brindle::Json& preferences, bool supported)> describeMaterial;
        // The desktop's accessibility display options, read at every call.
        std::function<AccessibilityOptions()> accessibility;
        // What an accepted reply-bridge request runs. Standard: the model's
        // page action of that name.
        PageMethodHandler pageMethods;
        // What an accepted room-page message runs. Standard: nothing.
        RoomMessageHandler roomMessages;
        // The checking mode of the change road: after every change made
        // from the model's ledger, the host also makes the state whole and
        // calls this with a sentence when the change is not the one
        // stateChange makes between the state held before and that whole
        // state, or the state then held is not that whole state (a touch
        // missed, or a part made wrong). Standard: unset, nothing made
        // whole; the tests' fixtures set it.
        std::function<void(const std::string& fault)> checkChanges;
    };

    static std::shared_ptr<NativeWebHost> create(HostOptions options, Dependencies dependencies);
    NativeWebHost(const NativeWebHost&) = delete;
    NativeWebHost& operator=(const NativeWebHost&) = delete;

    // --- The kind ---
    bool rooms() const { return rooms_; }
    bool roomView() const { return roomView_; }
    bool menu() const { return menu_; }
    bool visible() const { return visible_; }
    HostModel& model() const { return *model_; }
    PageView& view() const { return *view_; }
    const std::string& startPage() const { return startPage_; }
    const char* bootVariable() const { return rooms_ ? "__QUARROW_BOOT__" : "__ORVELLO_BOOT__"; }

    // --- Callbacks the shell sets; an unset one is not called (callIfSet) ---
    std::function<void()> onCloseMenu;
    std::function<void()> onMaterialChange;
    std::function<void(double width, double height)> onResizeMenu;
    std::function<void(const std::string& section)> onOpenSection;
    std::function<void()> onOpenRooms;
    std::function<void(const brindle::Json& plan)> onOpenSeededRooms;
    std::function<void()> onOpenRoomView;
    std::function<void()> onOpenCameraWindow;
    std::function<void(const std::string& deviceId)> onOpenDevice;
    std::function<void(const std::string& deviceId)> onEditDevice;
    std::function<void(const PlaybackClip& clip, const std::string& title)> onPlayRecording;
    // May throw; its error goes back to the page.
    std::function<void(const std::vector<std::string>& broadcastIds)> onOpenDiscovery;

    // --- Values for the page ---
    brindle::Json bootData() const;
    brindle::Json accessibilitySettings() const;
    brindle::Json materialSettings() const;
    // The snapshot with "accessibility", "nativeMaterial" and, for the quick
    // panel, "roomPlan": what pushes and answers carry.
    brindle::Json stateDocument() const;
    // Applies appearance and surface preferences, then onMaterialChange.
    void updateMaterial();

    // --- Bridge entries (through the forwarders) ---
    void receiveReply(const std::optional<brindle::Json>& body, Reply reply);
    void receiveRoomMessage(const std::optional<brindle::Json>& body);

    // --- Calls into the page ---
    void push();
    void setVisible(bool visible);
    void navigate(const std::string& section);
    void selectDevice(const std::string& id);
    void editDevice(const std::string& id);

    // --- The page's loads and its web process (see above) ---
    // Whether a navigation may go ahead; one of the main frame also gets
    // the boot data of now (unless the host's own load just set it).
    bool decideNavigation(const std::optional<std::string>& url, NavigationTarget target, NavigationKind kind);
    // The rule alone, for a view whose host is gone.
    static bool navigationPolicy(const std::optional<std::string>& url, NavigationTarget target, NavigationKind kind) {
        return kind != NavigationKind::backForward && navigationAllowed(url, target);
    }
    void processEnded(ProcessEnd reason);
    void tryAgain();
    // Whether the view shows the native sentence in place of the page.
    bool stopped() const { return stopped_; }

private:
    NativeWebHost(HostOptions options, Dependencies dependencies);
    void build();
    brindle::Json preferences() const;
    bool trusted() const;
    static brindle::Task<void> runReply(std::shared_ptr<NativeWebHost> host, PageRequest request, ReplyOnce reply);
    static brindle::Task<void> runRoomMessage(std::shared_ptr<NativeWebHost> host, RoomMessage message);
    static brindle::Task<void> stopSlowLoad(std::weak_ptr<NativeWebHost> weak);
    static brindle::Task<void> pushLater(std::weak_ptr<NativeWebHost> weak, std::uint64_t turn);
    void pushNow();
    // Makes the boot data now and sets it as the view's boot script.
    void setBoot();
    // Loads the start page with boot data of now.
    void loadPage();
    static brindle::Task<void> restart(std::weak_ptr<NativeWebHost> weak);
    // Brings the held state to the model's of now and gives the change
    // (nothing when nothing changed).
    std::optional<brindle::Json> changeOfHeld();
    // The host's own members of the state document, made at every push
    // ("roomPlan" of the quick panel when `planChanged`).
    brindle::Json ownMembers(bool planChanged) const;
    // The checking mode's comparison with the whole state.
    void checkChange(const brindle::Json& before, const std::optional<brindle::Json>& change);

    brindle::Executor executor_;
    std::shared_ptr<HostModel> model_;
    std::shared_ptr<PageView> view_;
    std::shared_ptr<MaterialSurface> surface_;
    std::function<brindle::Json(const brindle::Json&, bool)> describeMaterial_;
    std::function<AccessibilityOptions()> accessibility_;
    PageMethodHandler pageMethods_;
    RoomMessageHandler roomMessages_;
    std::function<void(const std::string&)> checkChanges_;
    bool rooms_;
    bool roomView_;
    bool menu_;
    bool visible_ = false;
    // The stamp of the last push (0: none yet), the state it carried (none:
    // the next push goes out whole) and the model's state version that
    // state holds.
    std::uint64_t stamp_ = 0;
    std::optional<HeldState> held_;
    std::uint64_t heldVersion_ = 0;
    // An answer stamped like the last push went out since it.
    bool answeredSincePush_ = false;
    // A push waits for the end of its burst (and then for the model's
    // refresh); a state came while the quick panel was hidden.
    bool pushQueued_ = false;
    bool awaitingRefresh_ = false;
    std::uint64_t pushTurn_ = 0;
    bool stale_ = false;
    std::string section_;
    std::optional<brindle::Json> seedPlan_;
    std::string startPage_;
    // The boot script was set for the host's own load, whose navigation is
    // still to be decided.
    bool bootSet_ = false;
    // The note the next boot data carries (after the web process ended).
    std::optional<std::string> notice_;
    // When the web process ended, within the last kRestartSpan.
    std::vector<brindle::Clock::time_point> ends_;
    bool stopped_ = false;
};

// Calls one of a host's callbacks when the shell has set it.
template <typename Callback, typename... Args>
void callIfSet(const Callback& callback, Args&&... args) {
    if (callback) callback(std::forward<Args>(args)...);
}

}  // namespace orvello
