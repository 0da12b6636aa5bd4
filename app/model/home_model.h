#pragma once
// The home model: the application's one central object for one home folder.
//
// It owns the home's record store ("home.sqlite"), the companion runtime (on
// "RuntimeData"), the cloud client and the device hub (on "Providers", whose
// integrations keep their secrets in the vault accounts "provider.<name>"),
// and holds what the pages show: the home document, the device, camera and
// recording lists, the warnings, the companion connection cards and the
// confirmed voice-assistant state. The pages never see these fields: they
// get snapshot().
//
// Lifecycle: create() builds everything in a fixed order (store, home
// document, runtime, cloud client, "Providers", hub, cached lists, the
// settled outcomes of the commands in the activity list) and installs
// three hooks: a hub change and a runtime status change that leaves a
// companion "Ready" queue a refresh; runtime and cloud changes call onChange.
// start() starts the runtime, queues the first refresh and starts two timers:
// every 5 s the schedule runner, every 12 s a refresh and an unforced cloud
// refresh; while a clip of the camera helper records, a refresh starts the
// recording watch (followRecordings). stop() ends the timers and the runtime
// for good; the model stays readable. start() runs at most once and never
// after stop(); destroying the model ends its timers and stops a started
// runtime.
//
// Hooks and ticks never run work inline: each queues a task on the main
// executor that holds the model only weakly until it begins (a model that is
// gone by then makes it end at once). The first refresh, queued by start(),
// keeps the model alive until it ends.
//
// Failures: create() throws the first error of its steps and builds nothing
// after it: the store's errors (HomeError, std::filesystem::filesystem_error
// for the home folder or the store's file modes), filesystem_error when
// "Providers" cannot be made, and the runtime's HomeError. Reading the
// stored "home", "snapshot", "activity" and command journal never fails
// (anything unusable counts as missing). The saves throw the store's errors
// and then change nothing.
//
// Everything belongs to the main executor; nothing here takes a lock. Only
// the commits of device commands run elsewhere, on the record writer's
// worker, with the values they need copied to it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/companions/companion_runtime.h"
#include "app/model/cloud_client.h"
#include "app/model/confirmed_state.h"
#include "app/model/state_ledger.h"
#include "app/storage/home_database.h"
#include "app/storage/record_writer.h"
#include "core/hub/device_hub.h"
#include "core/platform/secrets/secret_store.h"
#include "core/runtime/clock.h"
#include "core/runtime/crypto.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace orvello {

class HomeModel : public std::enable_shared_from_this<HomeModel> {
public:
    static constexpr const char* kStoreFile = "home.sqlite";
    static constexpr const char* kRuntimeFolder = "RuntimeData";
    static constexpr const char* kProvidersFolder = "Providers";
    static constexpr const char* kVaultPrefix = "provider.";
    static constexpr std::chrono::seconds kScheduleInterval{5};
    static constexpr std::chrono::seconds kRefreshInterval{12};
    // The activity list keeps this many entries, newest first.
    static constexpr std::size_t kActivityLimit = 200;
    static constexpr const char* kPlatform = "macos";
    static constexpr const char* kVersion = "0.2.0";

    // How the model builds what it owns and what its timers run. An empty
    // member selects the standard one (refresh has none, see there).
    struct Builders {
        // The runtime on the "RuntimeData" folder. Standard: a
        // CompanionSupervisor on the installed resources.
        std::function<std::shared_ptr<CompanionRuntime>(brindle::Executor, const std::filesystem::path&)> runtime;
        // The cloud client on the record store. Standard: DisconnectedCloud.
        std::function<std::shared_ptr<CloudClient>(brindle::Executor, std::shared_ptr<HomeDatabase>)> cloud;
        // The secret store of one vault account ("provider.hue"); it must
        // not touch the vault before it is read or written. Standard: a
        // VaultHandle.
        std::function<std::shared_ptr<brindle::SecretStore>(const std::string& account)> vault;
        // The hub on the "Providers" folder with the model's store factory
        // (store name to the account "provider.<name>"). Standard: a
        // DeviceHub with its own Apple Home catalogue.
        std::function<std::shared_ptr<brindle::DeviceHub>(brindle::Executor, const std::filesystem::path&,
                                                          brindle::DeviceHub::SecretFactory)>
            hub;
        // Whether a saved vault access waits for the user's approval.
        // Standard: VaultHandle::needsApproval.
        std::function<bool()> savedAccessNeedsApproval;
        // What refresh() runs; empty: refresh() does nothing. The
        // application gives the home refresh (refreshHome, app/refresh,
        // which HomeModelShell::open puts here), so the model itself never
        // depends on the refresh that works on it.
        std::function<brindle::Task<void>(HomeModel&)> refresh;
        // What runSchedules() runs. Standard: runDueSchedules().
        std::function<brindle::Task<void>(HomeModel&)> runSchedules;
        // How a device command message reaches the hub; `reply` is called
        // at most once, on the main executor. Standard: DeviceHub::command.
        std::function<void(const brindle::Json& message, brindle::DeviceHub::Reply reply)> hubCommand;
        // What discover() runs. Standard: ServiceDiscovery on the local
        // network (and the Hue cloud discovery service).
        std::function<brindle::Task<std::vector<brindle::Json>>(bool hue)> discover;
        // The writer of the commits a device command waits for (its journal
        // records and its activity entry), on the store file `store`.
        // Standard: a RecordWriter on a thread of its own, so the main loop
        // goes on while the disk syncs.
        std::function<std::shared_ptr<RecordWriter>(const std::filesystem::path& store)> recordWriter;
    };

    // Builds the model on the home folder `directory` (created owner-only
    // when missing). Throws as the contract above says.
    static std::shared_ptr<HomeModel> create(brindle::Executor executor, const std::filesystem::path& directory,
                                             Builders builders = {});
    ~HomeModel();
    HomeModel(const HomeModel&) = delete;
    HomeModel& operator=(const HomeModel&) = delete;

    void start();
    void stop();

    // The home document when none is stored: kept in memory, never written
    // until the first save.
    static brindle::Json defaultHome();

    brindle::Executor executor() const { return executor_; }
    const std::filesystem::path& directory() const { return directory_; }
    const std::shared_ptr<HomeDatabase>& database() const { return database_; }
    const std::shared_ptr<CompanionRuntime>& runtime() const { return runtime_; }
    const std::shared_ptr<CloudClient>& cloud() const { return cloud_; }
    const std::shared_ptr<brindle::DeviceHub>& hub() const { return hub_; }

    // The current home document: "name", "metadata" (settings by device id),
    // "groups", "scenes", "preferences", "revision". Changed only by saves.
    const brindle::Json& home() const { return home_; }

    // --- What the pages see (never fails, changes nothing) ---

    // The state for the pages: "home", "savedAccessNeedsApproval", "devices"
    // and "cameras" (decorated), "recordings", "services" (runtime statuses),
    // "connections", "warnings", "activity" (the stored list, read again
    // once it was touched: after a command's commit and saveActivity()),
    // "sentCommands" (the recent commands that were sent, by request id; see
    // sentCommands()), "actionsUnderWay" and "actionsBegun" (the page actions
    // under way: see beginAction()), "unreadSources" (see sourcesRead()),
    // "platform", "version", and "helperReadFailure" while the camera
    // helper's latest read of its devices and clips failed
    // (helperReadFailure). Built afresh on every call.
    brindle::Json snapshot() const;
    // One device or camera record with its settings from the home's
    // "metadata" laid over it, then, for a voice-assistant device (provider
    // exactly "alexa"), its confirmed state or an empty "state" with
    // "stateStatus" "offline"/"unknown", then "busy", then, for a device
    // with commands since the model was built, "sentCommands" (see
    // deviceCommands()), so that every page showing the device shows each
    // control's asked value, its mark and the note of its last command from
    // that device's own record alone. Which device is meant, whether it is a
    // voice-assistant device and whether it is available are read from the
    // incoming record, never from its settings. A "metadata" that is not an
    // object of objects gives no device any settings.
    //
    // Why a device that is not available cannot be used is its "message"
    // (the pages show it on its tile, its row and its dialog). The record
    // carries it as its source or the refresh decided it (the camera
    // helper's sentence of a television that refuses this computer; what
    // the source reports, or why the latest run brought no record of it:
    // app/refresh/refresh_steps.h, vanishedReasons). Over it, a device of a
    // companion that the latest runs could not ask (sourcesRead(),
    // `unaskable_`) says that companion's status sentence as the runtime
    // tells it now (companionSentence(): "Camera helper: Saved access needs
    // approval."), or, while the companion is "Ready" again and the run its
    // "Ready" queued has still to read it, that the read is on its way
    // (companionReading(): "Reading the camera helper's devices…"). A camera
    // (a record of `cameras`), watched and recorded through the camera
    // helper, says the helper's status sentence in its "message" while the
    // helper is not "Ready". So a device's record reads, besides its own
    // record and settings: `alexaFeedback`, `busy`, the sent and unsent
    // commands, `unaskable_` and the runtime's statuses (whose change the
    // runtime hook tells by onChange).
    brindle::Json decorate(const brindle::Json& record) const;
    // The local recordings followed by the cloud's, each in its own order.
    std::vector<brindle::Json> allRecordings() const;
    // The connection cards: the hub's, then the companion cards over them,
    // then "orvello" and "cloud", which always win. The "firetv" and "lg"
    // cards, once a refresh has written them, tell what `devices` holds now,
    // whichever run wrote them last: "firetv" is "configured" while a record
    // of provider "firetv" is listed, "connected" while one of them is
    // "available" (true), with the "message" of "configured"; "lg" is
    // "connected" and needs "attention" only while a record of provider "lg"
    // is listed (and the camera helper said so). So a removal, an addition
    // or a run whose results were dropped changes the card with the list, in
    // the same snapshot.
    brindle::Json connectionInfo() const;

    // --- What changed in the state (the change ledger, state_ledger.h) ---
    //
    // The model keeps a ledger of what changed in the snapshot, part by part,
    // so that a web host makes only the parts that changed since its last
    // push (app/web/native_web_host.h) and a push costs what changed rather
    // than the whole home. Whatever changes what a part is made from touches
    // it (touch(), touchRecord(), touchRecords(); the model's own operations
    // do so themselves). What each member is made from, and who touches it:
    //  - "home": the home document. The saves, adoptStoredHome and
    //    restoreHome touch it, and the records whose settings ("metadata"
    //    entries) changed; every record when the settings as a whole come or
    //    go (one malformed entry withdraws them all) or rename a record (an
    //    entry with an "id").
    //  - "devices", "cameras": each record decorated (decorate()) from the
    //    record as listed, its settings, "busy", the voice-assistant
    //    device's confirmed state in alexaFeedback, which expires by the
    //    wall clock, and the device's commands (deviceCommands()), each of
    //    which leaves the record kFeedbackLimit after it settled. A change of
    //    one of these touches that record (touchRecord(), by the id the pages
    //    see or the id it is listed under); the moments the clock alone
    //    changes a record (a confirmed state expiring, a settled command
    //    leaving its record) are touched by touchedSince() as they pass. A
    //    list whose records come, go or move, or whose records are all
    //    replaced, touches the list whole (touch("devices")); a refresh that
    //    replaces the list tells touchReplaced(), which touches the list or
    //    only the records that differ. A model-wide input of the decoration
    //    (the companions' statuses and the sources not read yet, which tell
    //    why a device is unavailable; whatever decorate() comes to read that
    //    is not the record's own) touches every record (touchRecords()) when
    //    it changes, which is rare.
    //  - "recordings": `recordings` and the cloud's: the refresh, and the
    //    cloud's onChange, touch it.
    //  - "connections": the hub's cards, localConnections, the device list
    //    (the "firetv" and "lg" cards follow it) and the cloud's card: every
    //    refresh touches it as it sets localConnections and as it ends, and
    //    so do the cloud's onChange, a change of the device list whole, and
    //    the page actions that change the hub's integrations; it is made
    //    again at every push while an action is under way, as an action
    //    may change a card across its own waits before its end touches it.
    //  - "activity": the store's list, read again at the first use after a
    //    touch: touched once a command's commit that adds its line has run
    //    (the commit runs on the record writer's thread; a state made before
    //    that touch holds the list as read before it), and by
    //    saveActivity(). Whatever else writes the record touches it.
    //  - "sentCommands": touched entry by entry (a command remembered,
    //    settled, its report noted, forgotten).
    //  - "actionsUnderWay": touched as an action begins, answers or ends;
    //    made again at every push while one is under way (its end may show
    //    in the lists, or come with a run).
    //  - "savedAccessNeedsApproval", "services", "warnings", "actionsBegun",
    //    "unreadSources", "helperReadFailure", "platform", "version": small,
    //    and made again at every push (touchedSince() names them every time).
    //  - "floorPlan" (the quick panel's "roomPlan"): touched by whatever
    //    stores the floor plan (a save, a restore, a light relinked).
    void touch(std::string_view member);
    void touchRecord(std::string_view id) { ledger_.touchRecord(id); }
    void touchRecords();
    // Tells that a refresh replaced the list `list` ("devices" or "cameras")
    // whose records were `before`: touches the records that differ, the
    // list whole when records came, went or moved (or more than half of them
    // differ), and "connections" with a change of the device list. O(size
    // of the list).
    void touchReplaced(std::string_view list, const std::vector<brindle::Json>& before);
    // Tells that a refresh replaced alexaFeedback, which was `before`:
    // touches the records whose confirmed state changed.
    void feedbackReplaced(const std::map<std::string, ConfirmedState>& before);
    // The version the ledger is at.
    std::uint64_t stateVersion() const { return ledger_.version(); }
    // The parts touched since `version` (StateLedger::since), after touching
    // the records the clock alone has changed since the last call, with the
    // members made at every push named too; nothing when the ledger no
    // longer reaches back that far (the state must be made whole).
    std::optional<StateTouches> touchedSince(std::uint64_t version);
    // One member of snapshot(), made as snapshot() makes it; nothing when
    // the snapshot lacks it.
    std::optional<brindle::Json> snapshotMember(std::string_view key) const;
    // The number of records in `list` ("devices" or "cameras"; any other
    // name: none), the record at `place` decorated as snapshot() decorates
    // it (null past the end), and the places of the records a touch of `id`
    // concerns: those listed under `id` (each id a record is listed under
    // is the id the pages see unless settings rename it); nothing when that
    // cannot be told by id alone (settings rename a record, or more than
    // one record is listed under `id`). Found through an index of the list,
    // made again when the list was touched whole or is no longer the one
    // indexed; O(1) otherwise.
    std::size_t recordCount(std::string_view list) const;
    brindle::Json decoratedRecord(std::string_view list, std::size_t place) const;
    std::optional<std::vector<std::size_t>> recordPlaces(std::string_view list, const std::string& id) const;
    // The entry of "sentCommands" for `requestId`, as sentCommands() makes
    // it; nothing when the model does not remember that command.
    std::optional<brindle::Json> sentCommand(const std::string& requestId) const;

    // --- Saves ---

    // Stores `document` (an object) as the record "home" with "revision" set
    // to the current document's integer revision plus one (1 when it has
    // none, or one that is no integer or cannot be raised), makes it the
    // current document and calls onChange. A failed write changes nothing and
    // calls nothing.
    void saveHome(brindle::Json document);
    // Makes `document`, already stored as the record "home" by the caller,
    // the current document. Calls nothing.
    void adoptStoredHome(brindle::Json document) { replaceHome(std::move(document)); }
    // Puts `entry` first in the stored activity list (a missing or malformed
    // list starts afresh) and keeps kActivityLimit entries. Calls nothing.
    void saveActivity(const brindle::Json& entry);
    // The same on any connection to a home store (the command's writer).
    static void saveActivity(HomeDatabase& database, const brindle::Json& entry);
    // What a failed write of the "snapshot" record adds to the warnings.
    static constexpr const char* kSnapshotWarning = "Current device state could not be saved.";
    // Writes the "snapshot" record that the next start reads as `encoded`
    // (its stored form, HomeDatabase::encode), unless the body this model
    // last stored there is the same and nothing else wrote the record since:
    // a refresh that found the lists as they were writes nothing. Throws as
    // HomeDatabase::writeEncoded does; after a failure the next call writes.
    void storeSnapshot(const std::string& encoded);
    // Tells the model that the "snapshot" record was written by other means
    // (within a transaction of other records): the next storeSnapshot writes.
    void snapshotReplaced() { storedSnapshot_.clear(); }
    // Takes every device and camera record whose "id" is `id` out of the
    // lists, once its companion has let it go, so that nothing shows it
    // again: raises inventoryRevision (a refresh reading at this moment read
    // it before it went, and drops what it read), writes the "snapshot"
    // record that the next start reads, and calls onChange. A failed write
    // adds kSnapshotWarning (the next refresh writes the record again).
    void removeListed(const std::string& id);
    // The activity entry of a command that reached `result`: "id" (the
    // request id), "name" (the device's, or "Device"), "action", "at" (now, in
    // seconds since 1970) and "status" (the result's, or "outcome_unknown").
    static brindle::Json activityEntry(const std::string& requestId, const brindle::Json& device,
                                       const std::string& action, const brindle::Json& result);

    // --- Device commands (home_commands.cpp) ---

    // The longest a command waits for the hub's reply; a reply that has not
    // come by then counts as a failed route, so no device stays busy for ever.
    static constexpr std::chrono::seconds kHubReplyLimit{20};

    // The one road by which the application changes a device. `request`:
    // "deviceId", "action", "value" (any value, must be present), "requestId"
    // (a UUID text, either letter case) and optionally "confirmed" (only
    // true counts). Checks, in this order, and throws HomeError with:
    //  - "Enable an available device with that supported control first."
    //    (fields missing or of the wrong type; no such device; the decorated
    //    device not enabled, excluded, unavailable, or without a capability
    //    under the action);
    //  - "This value is outside the device’s supported range." (validate());
    //  - "Confirm this appliance operation before sending it.";
    //  - "Invalid command identifier.";
    //  - "This command identifier is already in use." (the journal record
    //    "command.<requestId>" holds other content); with the same content the
    //    stored result is returned and nothing else happens;
    //  - "Wait for the current device request." (the device is busy);
    //  - "Alexa does not expose that control for this device." (a
    //    voice-assistant device and an action without an operation name).
    // Then journals the pending result {"status": "outcome_unknown", ...}
    // (committed before anything is sent), marks the device busy (onChange),
    // sends on the provider's route ("wiz",
    // "lg", "firetv": the camera helper's "/native/commands"; "alexa": the
    // bridge's "/control", whose answer sets or clears the confirmed state;
    // else the hub, whose reply becomes "adapter_acknowledged" or "failed"),
    // journals the result and adds an activity entry (one commit), calls
    // onChange, queues a refresh and clears the busy mark (onChange). A
    // command that was sent ("adapter_acknowledged") is also remembered, to
    // be settled on what its device then reports or when its time runs out,
    // or by its answer itself (see the outcomes below). A failed
    // or unanswered route leaves the pending result as the result. A failed
    // final journal write (then no activity entry is added) or activity save
    // (the journal keeps the result) clears the busy mark and throws the
    // store's error; so does a failed pending write, before anything is sent.
    //
    // The commits run on the record writer, so the main loop is free while
    // the disk syncs. While its pending record is being committed, a command
    // already counts: a repeat of its request gets the pending result (or
    // "already in use" for other content) and another command to its device
    // is told to wait, although the device shows busy only once the record
    // is committed.
    brindle::Task<brindle::Json> command(brindle::Json request);
    // Throws HomeError "This value is outside the device’s supported range."
    // unless `value` fits the capability `descriptor` (NativeLightingRules).
    static void validate(const brindle::Json& descriptor, const brindle::Json& value);

    // --- Outcomes of the commands that were sent (sent_commands.cpp) ---
    //
    // The model alone decides how a command that was sent
    // ("adapter_acknowledged") turned out; the pages only show it. A command
    // to a control whose capability descriptor (the one it was checked
    // against) has "reported" exactly false, one its device never reports
    // (a remote's key press), is settled by its answer: "answered", at
    // once, with no time to wait for and no report. Any other command
    // is "confirmed" by the first report of its device that shows the value
    // asked for (a number within half its control's "step", 1 without one; a
    // "color" that the light holds, its brightness aside, as
    // brindle::ColorMath::holdsColor tells; anything else exactly), among the
    // reports taken after the command was answered and within kFeedbackLimit
    // of that answer. A report is the device's decorated record as a refresh
    // leaves it, counted only while the record is "available". It was taken
    // when that refresh's reads began (beginReads()), and, for a device the
    // hub reads (every route but the camera helper's and the voice bridge's),
    // also when the hub's readings of the linked devices began within that
    // refresh (beginHubReads()): a refresh whose reads began before the
    // answer still tells of the command when its hub readings began after
    // it. A record that also carries the time its state was taken
    // ("stateObservedAt", seconds since 1970: a voice-assistant device's
    // sample, which the bridge may have taken up to a minute before it is
    // read) tells of the command only when that time, too, is after the
    // answer and before kFeedbackLimit ended: a sample taken earlier neither
    // confirms it nor counts as what the device reported after it. A refresh
    // whose reads can tell of a command (begun after its answer and before
    // its kFeedbackLimit ended) judges it as it ends
    // (settleSentCommands()), however long it took: while it is under way
    // the command stays "checking", also past kFeedbackLimit. When
    // kFeedbackLimit ends without such a report and no refresh under way can
    // tell of the command, or when the refresh that could ends without
    // showing the value (its results dropped, or it ended otherwise:
    // refreshEnds()), the command is settled "unconfirmed" (by a timer on
    // brindle::Clock, at that moment or as that refresh ends), with the
    // value its device last reported after the answer ("reported"; none
    // without a report), and onChange is called. So a command is settled
    // within kFeedbackLimit plus one refresh, each of whose reads has its own
    // limit. Nothing else settles a command: another command to the
    // same device, earlier or later, never does. A settled outcome never
    // changes; it is kept in the journal record "command.<requestId>" under
    // "settled" ({"outcome", "reported" when there was a report}), the
    // record's "fingerprint" and "result" untouched (an "answered" one is
    // written with the result, in the command's own commit). A write that
    // fails loses nothing: the outcome holds, the model keeps the command
    // until it is saved, the warnings carry kOutcomeWarning followed by the
    // store's sentence (outcomeWarning(); a refresh's warnings keep it; a
    // failed commit's is kOutcomesNotCommitted), and
    // the write is tried again with the next command that settles and at
    // each refresh's settling, the warning taken away once it succeeds.
    //
    // The model remembers the latest kActivityLimit commands that were sent
    // (as many as the activity list holds), and besides them only every one
    // still being checked, every one that settled less than kFeedbackLimit
    // ago (one known only from the store counts as settled long ago) and
    // every one of a run that holds it (holdSent()), so that the pages,
    // however the host gathers its pushes, see each command settle before it
    // is forgotten. The timer that settles the commands whose time ran out
    // also forgets the others the moment their time ends, whether or not
    // anything is sent, and calls onChange then (as it does when a settled
    // command's time in its device's record ends): once kFeedbackLimit has
    // passed since the last command settled (twice kFeedbackLimit after its
    // answer, or later by the rest of a refresh that could tell of it), and
    // kFeedbackLimit since the last run answered, at most kActivityLimit
    // commands are kept.

    // How long a device has, from its command's answer, to report the value
    // it was asked for.
    static constexpr std::chrono::seconds kFeedbackLimit{30};

    // A refresh's reads: their place among all reads and when they began,
    // and the same of the hub's readings within them (none yet: round 0).
    struct Reads {
        std::uint64_t round = 0;
        brindle::Clock::time_point at{};
        std::uint64_t hubRound = 0;
        brindle::Clock::time_point hubAt{};
    };
    // Notes that a refresh's reads begin now: what it reports was taken after
    // every command answered before this call. They are the reads under way
    // until they are judged (settleSentCommands()) or their refresh ends.
    Reads beginReads();
    // Notes that the hub's readings of the linked devices begin now, within
    // `reads` (the reads under way): what they report of the hub's devices
    // was taken after every command answered before this call.
    void beginHubReads(Reads& reads);
    // Settles the commands that were sent on the device records as a refresh
    // whose reads are `reads` left them (see above), then every command whose
    // time has run out that no reads under way can tell of any more
    // ("unconfirmed"); then takes out of each device's record the settled
    // commands whose note the records now contradict (see deviceCommands()).
    // Calls nothing: the refresh tells the change as it ends.
    void settleSentCommands(const Reads& reads);
    // What a failed write of settled outcomes adds to the warnings, before
    // the store's sentence.
    static constexpr const char* kOutcomeWarning = "A command's outcome could not be saved: ";
    // The store's sentence when the commit of settled outcomes failed.
    static constexpr const char* kOutcomesNotCommitted = "The command journal could not be committed.";
    // That warning while settled outcomes wait to be saved, else empty.
    const std::string& outcomeWarning() const { return outcomeWarning_; }
    // A device record's "sentCommands": request id to an entry for each of
    // the device's commands the model tells (see below): "order" (a number
    // that grows with every command the model accepts, so a page finds each
    // control's latest command and the device's latest of all), "action",
    // "value" (the value asked), and "outcome": "sending" from the moment
    // the command is accepted (its pending record committed, the device
    // busy) until its answer; then, for one that was sent, "checking",
    // "confirmed", "unconfirmed" or "answered" as sentCommands() tells it
    // (with "reported" once settled, when there was a report), and for one
    // that was not (the route failed or the hub refused) "failed" with the
    // answer's "status" ("failed", "outcome_unknown"). "message" (the
    // answer's, when it is a text) goes with "checking", "answered" and
    // "failed", the outcomes a note tells it with. The record carries the
    // command being sent or last not sent, every command being checked, each
    // settled one for kFeedbackLimit (however many settled together), and the
    // latest command to each action whatever its outcome, until the model
    // forgets it; none for a command known only from the store. A settled
    // command's note tells what its device reported: once a refresh leaves
    // the device's record available and reporting another value of that
    // control, or none (leftState()), the note of its newest settled command
    // would contradict the state, so the record tells that command no more,
    // nor any settled command of the device accepted before it ("outlived",
    // for good: a note never comes back). A command that was not sent is told
    // until the device's next command, whatever the device reports. Only that
    // device's record changes as one of them is sent, answered, settled or
    // outlived, and as a settled one's time there ends.
    std::optional<brindle::Json> deviceCommands(const std::string& deviceId) const;
    // The snapshot's "sentCommands", the commands the model remembers (see
    // above): request id to "outcome" ("checking", "confirmed",
    // "unconfirmed", "answered") and, once settled, "reported" (the value
    // the device last reported after the command's answer, when there was a
    // report), and, for the commands sent since the model was built,
    // "deviceId", "action" and "value". A model that is built again starts
    // from the activity list: each entry of a command that was sent gets the
    // outcome its journal record keeps, and one that never settled is
    // "unconfirmed".
    brindle::Json sentCommands() const;

    // Keeps the commands of one run of a group or a scene in sentCommands()
    // while the run lasts and kFeedbackLimit after it, however many others
    // are sent meanwhile, so that the page reading the run's answer finds
    // each of them. add() holds a request id (before its command is sent);
    // the hold's end (when the run answers, or its task is dropped) lets its
    // commands go kFeedbackLimit later, by the rules above. A hold that
    // outlives its model does nothing.
    class SentHold {
    public:
        ~SentHold();
        SentHold(const SentHold&) = delete;
        SentHold& operator=(const SentHold&) = delete;
        void add(const std::string& requestId);

    private:
        friend class HomeModel;
        explicit SentHold(std::weak_ptr<HomeModel> model) : model_(std::move(model)) {}
        std::weak_ptr<HomeModel> model_;
        std::vector<std::string> requestIds_;
    };
    SentHold holdSent() { return SentHold(weak_from_this()); }

    // --- Switch schedules (schedule_runner.cpp) ---

    // The "items" of the record "schedules"; empty when the record is missing
    // or "items" is not a list of objects.
    std::vector<brindle::Json> scheduleItems() const;
    // Runs every due schedule item once, one after another, through
    // command(); the standard runSchedules(). Never fails; a call while a run
    // is in progress returns at once.
    brindle::Task<void> runDueSchedules();

    // --- The home as a whole (app/model/home_backup.h) ---

    // The copy that leaves the Mac: {"home": the home document with
    // "metadata" and "preferences" ({}) and "groups" and "scenes" ([]) filled
    // in when missing, "floorPlan": the stored plan (or the default one),
    // "cameras": the decorated cameras that are not excluded, each as "id"
    // ("" when it has none) and "name" ("Camera" when it has none)}. Reads the
    // model and the store; never fails, changes nothing.
    brindle::Json backup() const;
    // Replaces the home document and the floor plan with those of the
    // settings backup `backup`: checks and trims it as restoredHome says,
    // then writes "home" and then "floorPlan" in one store transaction, makes
    // the new document current and calls onChange. Throws restoredHome's
    // errors or the store's (busy, a record too large, a failed commit);
    // after any failure both records and home() are as they were and nothing
    // is called. Runs to its end without suspending.
    void restoreHome(const brindle::Json& backup);

    // --- Work the hooks and timers start ---

    // Rebuilds the state from the runtime and the hub. Never fails. A call
    // while a run is under way only asks for one more, and returns at once.
    brindle::Task<void> refresh();
    // Asks for a refresh (refresh()) and returns once the first run that
    // began after this call has ended and kept its results, so the lists
    // hold what the companions and the hub answered before the call; when
    // that run's results were dropped (it queues a re-run), once the run
    // after it has ended, however that one went. A run queued behind it by
    // anyone else (the timer, a hub change, another caller) never holds it.
    // So it waits at most for the rest of the run under way, one whole run,
    // and one more after a dropped one; a run ends once its reads have, each
    // within its own time limit (app/refresh/refresh_cycle.h). Whenever no
    // run is under way or queued (no refresh is given), it returns then.
    // Never fails; a cancelled task ends at once.
    brindle::Task<void> refreshed();
    // The run of the refresh whose state shows what a page action has just
    // done: called once the action's own request has been answered, it
    // names the next run to begin, which reads after that answer; the
    // state shows what the action did once that run, or a later one (after
    // a run whose results were dropped), has ended and kept its results, in
    // the state that run's end tells (onChange), and the action is under
    // way until then (beginAction()). awaitRun() names the run and asks for nothing, for
    // an action whose effect any later run shows (the 12-second timer starts
    // one); refreshShowing() then asks for a refresh (refresh(): the run
    // starts at once, or is queued behind the run under way) and returns
    // the run once refresh() has. Never fail.
    std::uint64_t awaitRun();
    brindle::Task<std::uint64_t> refreshShowing();
    // Told by the refresh (app/refresh): a run begins; a run ends, `kept`
    // when it kept its results, `again` when it queued a re-run (told before
    // the run tells its change, so the state it tells counts the run). At a
    // run's end its reads are no longer under way: a command they kept from
    // the timer and did not judge is settled "unconfirmed" when its time has
    // run out (by the timer, at once).
    void refreshBegins();
    void refreshEnds(bool kept, bool again);
    // The devices loaded from the "snapshot" record at construction are all
    // unavailable until a read tells otherwise, but that is not what their
    // sources said: the snapshot's "unreadSources" lists, in order, the
    // "provider" of each such device whose source no run has read since
    // (the empty text for a record without one), so the pages can show
    // those devices' last known state as not read yet rather than as
    // unavailable. Not read yet stands only while a first read that can
    // happen has not ended. Told by a refresh run as it replaces the device
    // list with what it read: the hub's sources are read by every run; the
    // camera helper's ("wiz", "lg", "firetv") and the voice bridge's
    // ("alexa") as `cameraHelper` and `voiceBridge` say how the run stood
    // with that companion. A source whose read failed counts as read: the
    // run made its devices unavailable. So does one whose companion could
    // not be asked for any reason but that it is starting for the first time
    // (CompanionRuntime::startingFirst): then, until a run asks it, each of
    // its devices that is not available says why with the companion's status
    // sentence (see decorate()). Calls nothing.
    enum class CompanionReach {
        // The run asked it (its reads answered or failed).
        asked,
        // Not asked: it is starting for the first time.
        startingFirst,
        // Not asked for any other reason.
        cannotBeAsked,
    };
    void sourcesRead(CompanionReach cameraHelper, CompanionReach voiceBridge);
    // Whether `provider` names the camera helper's own devices ("wiz",
    // "lg", "firetv"): read and commanded through it, not the hub.
    static bool isNativeAppliance(const std::string& provider);
    // The companion that lists `provider`'s devices: "cameras" for the
    // camera helper's own, "alexa" for the voice bridge's, else empty.
    static std::string companionOf(const std::string& provider);
    // Runs the switch schedules that are due. Never fails.
    brindle::Task<void> runSchedules();
    // Calls onChange when it is set.
    void notifyChange() const;
    // Hue bridges when `hue`, else Home Assistant servers found on the local
    // network, as the connection pages list them. Never fails.
    brindle::Task<std::vector<brindle::Json>> discover(bool hue);

    // --- Actions under way (actions_under_way.cpp) ---
    //
    // What the page actions are doing, told by the state so that every view
    // (one made anew, another window, a page loaded again) shows an action
    // under way, and offers no second press, from the moment its request
    // begins until its effect shows in the state or it fails. An action that
    // answers before the state shows what it did (its answer names a run:
    // refreshShowing(), awaitRun()) stays under way until that run, or a
    // later one, has ended and kept its results, in the very state that run's
    // end tells, or sooner, once `shows` finds its effect in the model's
    // lists; when no run is under way or queued as it answers (the run it
    // asked for has ended, or none is coming), and for every other action,
    // it ends with its answer. The snapshot's
    // "actionsUnderWay" lists them in the order they began, each as
    // {"id", "action" (the page action's name), "target" (what it acts on,
    // when it names one), "replied": true (once its companion has replied,
    // for an action that then waits for a run to show what it did:
    // actionReplied())}, and "actionsBegun" is the id of the latest action
    // begun (0: none), so a page holding an answer's action id knows whether
    // a state was made after that action began.
    class ActionUnderWay {
    public:
        ActionUnderWay(ActionUnderWay&& other) noexcept;
        ActionUnderWay(const ActionUnderWay&) = delete;
        ActionUnderWay& operator=(const ActionUnderWay&) = delete;
        ActionUnderWay& operator=(ActionUnderWay&&) = delete;
        // An action neither kept nor ended before ends here (a failure), and
        // onChange is called. A ticket that outlives its model does nothing.
        ~ActionUnderWay();
        std::uint64_t id() const { return id_; }
        // The action has answered, naming `run` (0: none): it stays under way
        // as told above, and the ticket lets it go.
        void answered(std::uint64_t run, std::function<bool(const HomeModel&)> shows = {});

    private:
        friend class HomeModel;
        ActionUnderWay(std::weak_ptr<HomeModel> model, std::uint64_t id) : model_(std::move(model)), id_(id) {}
        std::weak_ptr<HomeModel> model_;
        std::uint64_t id_ = 0;
    };
    // Begins the action `action` on `target` (none: the action as a whole)
    // and calls onChange. Throws HomeError `refusal`, and begins nothing,
    // while the same action on the same target is under way (nullptr: never
    // refused, each request its own).
    ActionUnderWay beginAction(std::string action, std::optional<std::string> target, const char* refusal);
    // The companion has replied to the action `action` on `target` under
    // way (none: the action as a whole), which now waits for the run that
    // shows what it did (an LG television that accepted its pairing, its
    // record not read yet): its entry says so ("replied") from the state of
    // now on, and onChange is called.
    void actionReplied(std::string_view action, const std::optional<std::string>& target = std::nullopt);
    // The snapshot's "actionsUnderWay" (see above).
    brindle::Json actionsUnderWay() const;
    std::uint64_t actionsBegun() const { return actionsBegun_; }

    // --- Following this computer's recordings (recording_watch.cpp) ---

    // While one of the camera helper's recordings runs, how often the helper
    // is asked how many it runs ("/health"), and how long one question may
    // take, in seconds.
    static constexpr std::chrono::seconds kRecordingWatchInterval{1};
    static constexpr double kRecordingWatchTimeout = 2;
    // Told by the refresh that has just set `recordings` from the camera
    // helper's snapshot: `count` and `readAt` are the snapshot's
    // "activeRecordings" and "recordingsReadAt", counted with that list.
    // While the list holds a recording that is "capturing" or "stopping" and
    // the model is not stopped, the helper's "/health" is asked every
    // kRecordingWatchInterval (one question at a time, none while a refresh
    // runs), and its count of running recordings taken for the quit guard
    // (CompanionRuntime::noteActiveRecordings). The first answer counted
    // after the list whose count differs from the list's (a clip has ended,
    // or another has begun) runs one refresh, which reads the list of now;
    // no more is asked until a refresh brings a list again. A list without a
    // count is not followed. Calls nothing.
    void followRecordings(std::optional<std::int64_t> count, std::optional<std::int64_t> readAt);

    // --- State written by the model's operations (refresh, commands, page
    // actions); read by snapshot(). Whoever changes what the pages see here
    // touches what it changed (the change ledger above). ---

    std::vector<brindle::Json> devices;
    std::vector<brindle::Json> cameras;
    // The camera helper's local recordings.
    std::vector<brindle::Json> recordings;
    std::vector<std::string> warnings;
    bool refreshing = false;
    bool refreshAgain = false;
    // Raised by every device-inventory edit; a refresh that sees it change
    // while it runs discards its results.
    std::int64_t inventoryRevision = 0;
    // Devices with a command in flight.
    std::set<std::string> busy;
    bool scheduling = false;
    // Cards of the services reached through the companions, by card id.
    brindle::Json localConnections = brindle::Json::object();
    // The sentence of why the refresh's latest read of the camera helper's
    // devices and clips ("/native/snapshot") failed; empty before the first
    // read and once one answered.
    std::string helperReadFailure;
    std::map<std::string, ConfirmedState> alexaFeedback;
    // Tells the owner that what the pages show may have changed.
    std::function<void()> onChange;

private:
    HomeModel(brindle::Executor executor, std::filesystem::path directory, Builders builders);
    // The SHA-256 of the "snapshot" record's body as storeSnapshot last
    // wrote it; empty when that is not known to be what the store holds.
    brindle::crypto::Bytes storedSnapshot_;
    void installHooks();
    void loadCachedLists();
    // Fills the outcomes of the commands in the stored activity list from
    // their journal records.
    void loadSettledCommands();
    // The settings by device id, or nullptr when there are none (kept with
    // the home document: replaceHome()).
    const brindle::Json* deviceSettings() const { return settings_; }
    // Makes `document` the home document: the settings found in it again,
    // and "home" and the records whose settings changed touched.
    void replaceHome(brindle::Json document);
    // The list `list` names, or nullptr.
    const std::vector<brindle::Json>* listNamed(std::string_view list) const;
    // Where each record of a list is listed, by id (recordPlaces()).
    struct RecordIndex {
        // The list it was made of, as it was then; none: to be made.
        const brindle::Json* data = nullptr;
        std::size_t size = 0;
        bool made = false;
        std::unordered_map<std::string, std::size_t> first;
        std::set<std::string> twice;
    };
    const RecordIndex& indexOf(const std::vector<brindle::Json>& list, RecordIndex& index) const;
    // A command's entry and its device's record changed.
    void touchSent(const std::string& requestId);
    // A command of `deviceId` settled at `settledAt`: its device's record
    // changes again as that command leaves it.
    void noteSettled(const std::string& deviceId, brindle::Clock::time_point settledAt);
    // Touches the records whose decoration the clock has changed since the
    // last call.
    void touchTimedRecords();
    // `camera`: the record is one of `cameras` (see snapshot()).
    brindle::Json decorate(const brindle::Json& record, const brindle::Json* settings,
                           std::chrono::system_clock::time_point now, bool camera = false) const;
    brindle::Json activity() const;
    // Writes a command's final journal record and its activity entry.
    static void recordOutcome(HomeDatabase& database, const std::string& journalId, const brindle::Json& record,
                              const brindle::Json& entry);
    // The decorated device record whose "id" (settings applied) is
    // `deviceId` (the first, when several are), or none; found through the
    // index of the list unless settings rename a record.
    std::optional<brindle::Json> decoratedById(const std::string& deviceId, const brindle::Json* settings,
                                               std::chrono::system_clock::time_point now) const;
    // What a command that was sent asked, and how it settled.
    struct SentCommand {
        // Empty for a command known only from the store.
        std::string deviceId;
        std::string action;
        brindle::Json value;
        brindle::Clock::time_point answeredAt{};
        // The same moment by the wall clock, which a report that carries the
        // time it was taken is compared with.
        std::chrono::system_clock::time_point answeredWall{};
        // The reads begun before the command was answered (beginReads(),
        // beginHubReads()).
        std::uint64_t readsBefore = 0;
        // Whether its device's reports come from the hub's readings.
        bool readByHub = false;
        std::string outcome = "checking";
        std::optional<brindle::Json> reported;
        // When it settled (for a command known only from the store, never),
        // and until when a run that held it keeps it.
        brindle::Clock::time_point settledAt{};
        brindle::Clock::time_point keptUntil{};
        // Its place among the commands accepted (deviceCommands()), and the
        // answer's message.
        std::uint64_t order = 0;
        brindle::Json message;
        // Settled, and its device's record tells it no more: its note named
        // a state the device has since left (outliveNotes()).
        bool outlived = false;
    };
    // A device's command being sent, or its latest that was not sent: the
    // answer's status and message then (deviceCommands()).
    struct UnsentCommand {
        std::string requestId;
        std::string action;
        brindle::Json value;
        std::uint64_t order = 0;
        brindle::Json status;
        brindle::Json message;
    };
    // The outcome of a command settled by its answer (see command()).
    static constexpr const char* kAnswered = "answered";
    // A command's entry of "sentCommands" (sentCommands()).
    static brindle::Json sentEntry(const SentCommand& sent);
    // Remembers a command that was sent (sent_): one that comes settled
    // ("answered") settles now. Then forgets what is no longer told.
    void rememberSent(const std::string& requestId, SentCommand sent);
    // Whether a settled command's kFeedbackLimit is still running at `now`.
    static bool settledRecently(const SentCommand& sent, brindle::Clock::time_point now);
    // Whether what `reads` bring tells of the command `sent`: its device was
    // read after the command's answer, by reads begun within its
    // kFeedbackLimit.
    static bool tellsOf(const Reads& reads, const SentCommand& sent);
    // Whether the reads under way can still tell of `sent`, so the timer
    // leaves it to them.
    bool awaitingReads(const SentCommand& sent) const;
    // Settles "unconfirmed" every command being checked whose time has run
    // out and that no reads under way can tell of; gives their ids.
    std::vector<std::string> timedOut();
    // The reads under way end without being judged (their refresh ended):
    // the commands they kept from the timer are due again.
    void endReads();
    // Forgets, beyond the latest kActivityLimit commands, every one that is
    // settled, unless it settled less than kFeedbackLimit ago or a run keeps
    // it.
    void forgetOldSent();
    // Marks outlived each device's newest settled command (not outlived
    // yet) whose note names a state the device, as its record reads now,
    // has left (leftState()), and with it every settled command of that
    // device accepted before it; touches the records that change. Once
    // outlived, a command is told by its device's record no more
    // (deviceCommands()), whatever the device reports later.
    void outliveNotes(const brindle::Json* settings, std::chrono::system_clock::time_point now);
    // Whether `device` (a decorated record), available and reporting a
    // state, reports for `action` another value than `named` (by the
    // control's measure, as a command is confirmed), or none.
    static bool leftState(const brindle::Json& device, const std::string& action, const brindle::Json& named);
    // Settles `requestIds` (already given their outcome), keeps their outcome
    // in their journal records and plans the timer again.
    void settled(const std::vector<std::string>& requestIds);
    // Writes the outcomes in unsavedOutcomes_ to their journal records in
    // one transaction; sets or takes away outcomeWarning_ in the warnings.
    void saveOutcomes();
    // Arms the timer for the next moment something changes by time alone: a
    // command being checked runs out of time (unless the reads under way can
    // tell of it: their end plans the timer again), or a settled or held
    // one's kFeedbackLimit ends.
    void planSentTimer();
    // The timer's work: every command whose time has run out is not
    // confirmed (unless the reads under way can tell of it), and what is no
    // longer told is forgotten; calls onChange.
    void sentTimerRang();
    // The end of a run's hold on `requestIds`.
    void releaseSent(const std::vector<std::string>& requestIds);
    // The command `requestId` to `deviceId` is accepted and being sent
    // (deviceCommands()); gives its order.
    std::uint64_t beginSending(const std::string& deviceId, const std::string& requestId, const std::string& action,
                               const brindle::Json& value);
    // The answer of that command: sent (it is remembered by rememberSent()
    // from now), or not sent with `result`; or, without a result, no answer
    // to tell (a failed commit): it is no longer being sent.
    void endSending(const std::string& deviceId, const std::string& requestId, bool sent, const brindle::Json* result);
    // The hub's reply to one command message; throws when none has come
    // within kHubReplyLimit.
    brindle::Task<brindle::Json> hubReply(brindle::Json message);

    static void queueRefresh(brindle::Executor executor, std::weak_ptr<HomeModel> weak);
    static brindle::Task<void> refreshLater(std::weak_ptr<HomeModel> weak);
    static brindle::Task<void> refreshHolding(std::shared_ptr<HomeModel> model);
    static brindle::Task<void> runSchedulesLater(std::weak_ptr<HomeModel> weak);
    static brindle::Task<void> refreshCloudLater(std::weak_ptr<HomeModel> weak);
    // One question of the recording watch (followRecordings).
    static brindle::Task<void> watchRecordingsOnce(std::weak_ptr<HomeModel> weak);

    enum class Phase { built, started, stopped };

    brindle::Executor executor_;
    std::filesystem::path directory_;
    std::function<bool()> savedAccessNeedsApproval_;
    std::function<brindle::Task<void>(HomeModel&)> refresh_;
    std::function<brindle::Task<void>(HomeModel&)> runSchedules_;
    std::function<void(const brindle::Json&, brindle::DeviceHub::Reply)> hubCommand_;
    std::function<brindle::Task<std::vector<brindle::Json>>(bool hue)> discover_;
    std::shared_ptr<HomeDatabase> database_;
    std::shared_ptr<RecordWriter> writer_;
    // Commands whose pending record may not be committed yet: request id to
    // fingerprint, and the devices they address.
    std::map<std::string, std::string> commandsInFlight_;
    std::set<std::string> devicesClaimed_;
    // The latest commands that were sent, by request id, and their ids,
    // oldest first; the ids of each device's, oldest first.
    std::map<std::string, SentCommand> sent_;
    std::deque<std::string> sentOrder_;
    std::map<std::string, std::vector<std::string>> sentByDevice_;
    // Each device's command being sent or its latest not sent, by device id;
    // the order the next command accepted gets.
    std::map<std::string, UnsentCommand> unsent_;
    std::uint64_t commandsAccepted_ = 0;
    std::uint64_t readsBegun_ = 0;
    // The reads of the refresh under way, until they are judged or it ends.
    std::optional<Reads> readsUnderWay_;
    // The refresh's runs that began; the place among them of the last run
    // that ended and of the last that kept its results; whether a re-run is
    // queued and has not begun yet. refreshed() waits on runEnded_, which
    // never expires: every end of a run wakes its callers.
    std::uint64_t runsBegun_ = 0;
    std::uint64_t lastRunEnded_ = 0;
    std::uint64_t lastRunKept_ = 0;
    bool rerunQueued_ = false;
    // The sources of the cached devices that no run has read yet
    // (sourcesRead()), by provider.
    std::set<std::string> unreadSources_;
    // The companions ("cameras", "alexa") whose sources count as read
    // although the latest run did not ask them (sourcesRead()), until a run
    // asks them.
    std::set<std::string> unaskable_;
    brindle::Timer runEnded_;
    // The actions under way by id (beginAction()): what each is and acts on,
    // the run its answer named (none while its request is on its way) and
    // what finds its effect sooner.
    struct UnderWay {
        std::string action;
        std::optional<std::string> target;
        std::optional<std::uint64_t> run;
        std::function<bool(const HomeModel&)> shows;
        bool replied = false;
    };
    std::map<std::uint64_t, UnderWay> underWay_;
    std::uint64_t actionsBegun_ = 0;
    // Whether the action is still under way in the state of now.
    bool stillUnderWay(const UnderWay& action) const;
    // Ends every action that is no longer under way.
    void pruneActions();
    void endAction(std::uint64_t id);
    void actionAnswered(std::uint64_t id, std::uint64_t run, std::function<bool(const HomeModel&)> shows);
    // The request ids that runs hold, each with the number of its holds.
    std::map<std::string, unsigned> sentHolds_;
    // Settled commands whose outcome the journal does not hold yet, and the
    // warning that tells so (empty when there are none).
    std::set<std::string> unsavedOutcomes_;
    std::string outcomeWarning_;
    // Rings at the next moment planSentTimer() found.
    brindle::Timer sentTimer_;
    std::optional<brindle::Clock::time_point> sentDue_;
    brindle::Json home_;
    // The home document's usable settings (nullptr: none), and whether one
    // of them renames its record.
    const brindle::Json* settings_ = nullptr;
    bool renames_ = false;
    StateLedger ledger_;
    mutable RecordIndex deviceIndex_;
    mutable RecordIndex cameraIndex_;
    // The stored activity list as read since "activity" was last touched
    // (none: to be read).
    mutable std::optional<brindle::Json> activity_;
    // When a settled command leaves its device's record (by device id), and
    // when a device's confirmed state expires.
    std::multimap<brindle::Clock::time_point, std::string> commandsLeaving_;
    std::multimap<std::chrono::system_clock::time_point, std::string> feedbackExpiring_;
    std::shared_ptr<CompanionRuntime> runtime_;
    // The companions' statuses as the runtime hook last saw them.
    std::map<std::string, std::string> runtimeStatuses_;
    std::shared_ptr<CloudClient> cloud_;
    std::shared_ptr<brindle::DeviceHub> hub_;
    std::unique_ptr<brindle::RepeatingTimer> timer_;
    std::unique_ptr<brindle::RepeatingTimer> scheduleTimer_;
    // What the recording watch compares, and where it stands.
    struct RecordingWatch {
        std::unique_ptr<brindle::RepeatingTimer> timer;
        // The running recordings counted with the list, and when.
        std::optional<std::int64_t> count;
        std::optional<std::int64_t> readAt;
        bool asking = false;
        bool refreshAsked = false;
    };
    RecordingWatch recordingWatch_;
    Phase phase_ = Phase::built;
};

}  // namespace orvello
