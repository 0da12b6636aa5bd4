#pragma once
// The rebuilding steps of a home refresh, as pure functions from the previous
// state and the answers of one run to the new state. refresh_cycle.h runs
// them in order; each is tested on its own.
//
// Answers: a failed companion read is std::nullopt, which differs from an
// empty object: a failed read keeps what it would have replaced, while an
// answer that lacks a list empties it. Keys that are missing or of another
// type count as absent (a list of records that holds anything but objects
// too); every comparison is exact and case-sensitive.
//
// Numbers are read strictly: a finite JSON number, never a truth value or
// numeric text ("inf", "nan" or "1e999" as text count as absent), and values
// copied from outside lose any non-finite number they hold, so none reaches a
// device record or the "snapshot" record.
//
// Nothing here throws or touches the model.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/home_model.h"
#include "core/runtime/json.h"

namespace orvello {

using WallTime = std::chrono::system_clock::time_point;

// The four companion reads of a run.
struct CompanionAnswers {
    std::optional<brindle::Json> cameras;     // "cameras" "/v1/cameras"
    std::optional<brindle::Json> appliances;  // "cameras" "/native/snapshot"
    std::optional<brindle::Json> alexa;       // "alexa" "/status"
    std::optional<brindle::Json> tapo;        // "cameras" "/v1/tapo/status"
    // Why the read of "/native/snapshot" failed, when it did: its sentence;
    // the same of "alexa" "/status".
    std::string appliancesFailure;
    std::string alexaFailure;
    // A companion that was not asked (one not packaged, or still starting
    // for the first time): nothing of what its reads rebuild changes, and it
    // adds no warning.
    bool camerasAsked = true;
    bool alexaAsked = true;
};

// What the companion answers rebuild. Before the steps: the model's values;
// after them: the new ones, plus the head of the run's device list (the
// camera helper's appliances, then the voice-assistant devices) and the
// warnings so far.
struct CompanionState {
    std::vector<brindle::Json> cameras;
    std::vector<brindle::Json> recordings;
    brindle::Json connections = brindle::Json::object();  // card id to card
    std::map<std::string, ConfirmedState> feedback;
    // The sentence of the latest failed read of "/native/snapshot"; empty
    // once one answered (HomeModel::helperReadFailure).
    std::string applianceFailure;
    std::vector<brindle::Json> devices;
    std::vector<std::string> warnings;
};

namespace refresh {

inline constexpr const char* kCameraWarning = "Camera runtime is reconnecting. Saved cameras are retained.";
inline constexpr const char* kApplianceWarning = "Local appliance service is reconnecting.";
inline constexpr const char* kAlexaWarning = "Alexa service is reconnecting.";
inline constexpr const char* kSignInWarning =
    "Amazon needs a fresh sign-in. Your saved device arrangement is retained.";
inline constexpr const char* kSnapshotWarning = HomeModel::kSnapshotWarning;
// Why the read of the camera helper's snapshot failed, when the failure
// gave no sentence.
inline constexpr const char* kNotRead = "The camera helper did not answer.";

// Cameras: a successful read sets the list (empty without "cameras"); a
// failed one keeps it and warns.
void applyCameras(const std::optional<brindle::Json>& answer, CompanionState& state);
// Appliances: the answer's "devices" into the device list, "recordings", the
// "firetv" and "lg" cards and the LG error as a warning; a failed read warns
// and changes nothing else.
void applyAppliances(const std::optional<brindle::Json>& answer, CompanionState& state);
// The voice bridge: the "alexa" card and the sign-in warning, then its
// devices (voiceAssistantDevice) and the cache of confirmed state, rebuilt
// from this answer (a previous entry that is unexpired and sampled later
// than the new sample stays). A failed read warns and empties the cache.
void applyAlexa(const std::optional<brindle::Json>& answer, CompanionState& state, WallTime now);
// Tapo: the "tapo" card; a failed read changes nothing. A camera counts as
// verified with "route" "account" and now - "checkedAt" < 300 s. An answer
// with "accountsSupported" false (the helper serves no Tapo accounts) gives
// the card "accountsSupported" false, and its text "message" the card's
// "helperMessage".
void applyTapo(const std::optional<brindle::Json>& answer, CompanionState& state, WallTime now);
// One warning "<source>: <sentence>" per failing inventory source.
void applyInventoryErrors(const std::map<std::string, std::string>& errors, CompanionState& state);
// All of the above in their order, but for the reads of a companion that was
// not asked; a read of the camera helper's snapshot sets applianceFailure:
// empty when it answered, else the answers' appliancesFailure (a general
// sentence when that is empty).
void applyCompanionAnswers(const CompanionAnswers& answers, const std::map<std::string, std::string>& inventoryErrors,
                           CompanionState& state, WallTime now);

// The device record of one bridge entry: the entry without "feedback", with
// "provider" "alexa", "kind" by category ("LIGHT" light, "SMARTPLUG" and
// "SMART_PLUG" switch, "THERMOSTAT" climate, "WASHER" washer, anything else
// media), "room" "Home", "stateReason", "stateStatus", "available",
// "capabilities" (its "colorName" and "whiteTone", which no report of the
// bridge shows, marked "reported": false) and an empty "state"; one that is
// not available says why in "message" (kAlexaOffline when the bridge reports
// it offline, else kAlexaNotConnected), in place of any the entry had.
// Nothing for "CAMERA" and "SCENE_TRIGGER".
std::optional<brindle::Json> voiceAssistantDevice(const brindle::Json& entry, bool connected);

// The links document {"lights": [...], "acs": [...]} of the hub's inventory
// ("homekit" and entries without text "service" or "id" skipped).
brindle::Json linksDocument(const std::vector<brindle::Json>& inventory);
// One record per linkable inventory entry, in order: "id", "externalId",
// "provider", "name", "room", "kind", "available", "capabilities", "state",
// and, for a record not available (the poll brought no reading of it), why in
// "message", its source's title taken from `sources` (the inventory's; "Its
// source" without one): "<title> reports it unavailable."
// (reportsUnavailable) when its entry has "online" exactly false or the poll
// read it offline (`unread`), else "<title>: <why>." when its source's read
// failed (`unread`), else "<title> gave no reading of it." (gaveNoReading).
// `poll` is the hub's readings, or nothing. The controls of a Smart Life
// device that its readings never show are marked "reported": false: a light's
// "color", an air conditioner's "sleep" and "eco", and every control of an
// infrared air conditioner (its features' "infrared" true). An air
// conditioner without features in the poll (the cloud's status read failed)
// keeps the marks its record in `previous` (the device list before this run,
// matched by "id") had on the controls it still has: one failed read never
// changes them.
std::vector<brindle::Json> providerRecords(const std::vector<brindle::Json>& inventory,
                                           const std::optional<brindle::Json>& poll,
                                           const std::vector<brindle::Json>& previous = {},
                                           const std::map<std::string, brindle::DeviceHub::Source>& sources = {},
                                           const brindle::DeviceHub::Unread& unread = {});
// One provider record (used by providerRecords), `last` being the device's
// previous record, if any, and `title` its source's; nothing for an entry
// that gets no record.
std::optional<brindle::Json> providerRecord(const brindle::Json& entry, const brindle::Json& poll,
                                            const brindle::Json* last = nullptr, std::string_view title = {},
                                            const brindle::DeviceHub::Unread& unread = {});

// Why a device cannot be used, as its record's "message" tells it: what its
// source said of it, or why a run brought no record of it.
inline constexpr const char* kAlexaOffline = "Alexa reports it offline.";
inline constexpr const char* kAlexaNotConnected = "Alexa is not connected.";
// "<title> reports it unavailable." ("Its source" without a title).
std::string reportsUnavailable(std::string_view title);
// "<title> gave no reading of it." ("Its source" without a title).
std::string gaveNoReading(std::string_view title);
// Why the devices of each provider that a run listed before are missing
// from its list (withVanished), by provider: for each of the hub's sources
// (`inventory`'s), "<title>: <its listing's error>" when its listing
// failed, "<title> is not connected." when it was not asked, else "<title>
// no longer lists this device."; for the camera helper's ("wiz", "lg",
// "firetv") and the voice bridge's ("alexa") devices, when the run asked
// that companion, "The camera helper's devices could not be read. <why>"
// when its read failed (`answers`' failure sentence, a general one when it
// has none), else "The camera helper no longer lists this device." (the
// same of "The Alexa bridge"). Nothing for a companion the run did not ask
// (the model tells why: HomeModel::decorate) or any other provider.
std::map<std::string, std::string> vanishedReasons(const CompanionAnswers& answers,
                                                   const brindle::DeviceHub::DeviceList& inventory);

// The new device list followed by every previous record whose text "id" is
// in none of its records, marked unavailable, its "message" the sentence
// `reasons` (vanishedReasons) gives its "provider", or none when it gives
// none. Previous records without a text "id" are not carried over: the new
// list rebuilds whatever still exists, and carrying them would add one copy
// per run.
std::vector<brindle::Json> withVanished(std::vector<brindle::Json> fresh, const std::vector<brindle::Json>& previous,
                                        const std::map<std::string, std::string>& reasons = {});
// The "snapshot" record: {"devices", "cameras"}.
brindle::Json snapshotRecord(const std::vector<brindle::Json>& devices, const std::vector<brindle::Json>& cameras);
// Its stored form, the bytes HomeDatabase::encode gives for snapshotRecord(),
// written without copying the lists: they are lent to the record for the
// dump and are as they were when it returns, also when it throws (the JSON
// writer's error, as encode does).
std::string encodedSnapshotRecord(std::vector<brindle::Json>& devices, std::vector<brindle::Json>& cameras);

// `value` without the non-finite numbers it holds at any depth (dropped from
// objects and lists).
brindle::Json finiteOnly(brindle::Json value);

}  // namespace refresh
}  // namespace orvello
