/*
 * Runs a fixed sequence of assertions against the application's rules, calling them through
 * replaceable functions whose defaults forward to the real code. The vault account names are
 * tested before anything touches the disk. The run then makes a private folder with a record store
 * in it, writes two records, reopens the store and passes it to the groups that need it. A failed
 * check leaves by exception, and a guard object removes the folder on the way out. Groups share
 * the store, one fixed instant and one confirmed sample, which an early group builds and a later
 * one alters, so their order matters.
 */
#include "app/checks/self_checks.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "app/cloud/cloud_account.h"
#include "app/dispatch/page_actions.h"
#include "app/model/confirmed_state.h"
#include "app/rules/floor_plan.h"
#include "app/rules/lighting_rules.h"
#include "app/rules/overview_layout.h"
#include "app/rules/schedule_rules.h"
#include "app/storage/home_directory.h"
#include "app/storage/home_error.h"
#include "app/web/bundled_assets.h"
#include "core/floorplan/plan_store.h"
#include "core/runtime/clock.h"
#include "core/runtime/crypto.h"
#include "core/runtime/dates.h"
#include "vault/common/vault_identity.h"

namespace orvello {

using brindle::Json;
namespace fs = std::filesystem;

// Inside this constructor a bare groupEligible or observedAlexaState would name the member being
// set, so the two free functions are called with their namespace. The lambda for validToken passes
// the token alone and so leaves the prefix at its default.
SelfChecks::Builders::Builders()
    : temporaryFolder([] {
          // The overload with an error code reports a missing temporary folder without throwing,
          // so the run can end with a HomeError sentence.
          std::error_code error;
          fs::path folder = fs::temp_directory_path(error);
          if (error) throw HomeError("The checks found no temporary folder to work in.");
          return folder;
      }),
      now([] { return brindle::Clock::wallNow(); }),
      validAccount([](std::string_view account) { return vaultipc::VaultIdentity::validAccount(account); }),
      resolveHome([](const std::optional<std::string>& explicitPath, const std::optional<std::string>& remembered) {
          return HomeDirectory::resolve(explicitPath, remembered);
      }),
      read([](const HomeDatabase& store, const std::string& id) { return store.read(id); }),
      write([](HomeDatabase& store, const std::string& id, const Json& body) { store.write(id, body); }),
      transaction([](HomeDatabase& store, const std::function<void()>& body) { store.transaction(body); }),
      contained([](const Path& candidate, const Path& root) { return BundledAssets::contained(candidate, root); }),
      rgb([](std::string_view text) { return brindle::ColorMath::rgb(text); }),
      hex([](double r, double g, double b) { return brindle::ColorMath::hex(r, g, b); }),
      planStoreValidate([](std::string_view data) { return brindle::PlanStore::validate(data); }),
      planValidate([](const Json& plan) { PlanValidation::validate(plan); }),
      challenge([](std::string_view verifier) { return CloudAccount::challenge(verifier); }),
      validToken([](std::string_view token) { return CloudAccount::validToken(token); }),
      groupEligible([](const Json& device) { return orvello::groupEligible(device); }),
      observedAlexaState([](const Json& sample, WallTime at) { return orvello::observedAlexaState(sample, at); }),
      lightingCapabilities([](const Json& controls, const Json& lighting, bool isLight) {
          return NativeLightingRules::capabilities(controls, lighting, isLight);
      }),
      lightingOperation(
          [](std::string_view action, const Json& value) { return NativeLightingRules::operation(action, value); }),
      relink([](const Json& home, const Json& source, const Json& target) {
          return NativeLightingRules::relink(home, source, target);
      }),
      relinkPlan([](const Json& plan, std::string_view sourceID, std::string_view targetID) {
          return NativeLightingRules::relinkPlan(plan, sourceID, targetID);
      }),
      validateLayout([](const Json& layout) { return OverviewLayoutValidation::validate(layout); }),
      isDue([](const Json& item, WallTime at) { return NativeScheduleRules::isDue(item, at); }),
      missed([](const Json& item, WallTime at) { return NativeScheduleRules::missed(item, at); }),
      nextDaily([](std::string_view time, WallTime after) { return NativeScheduleRules::nextDaily(time, after); }) {}

namespace {

// The check primitive: a false condition ends the run with its sentence.
void check(bool condition, const char* message) {
    // The condition is evaluated before this call, so an exception thrown by the rule under test
    // passes through with its own text and not with this message.
    if (!condition) throw HomeError(message);
}

// Whether `call` throws; what it throws is of no interest.
template <class Call>
bool refused(Call&& call) {
    // An exception of any standard type counts as a refusal, whatever raised it. A fixture used
    // here should therefore differ from an accepted one in just the point being tested.
    try {
        call();
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

// Fixed inputs, written as JSON text so that integers and floating values
// read as they are written.
Json fixture(const char* text) { return Json::parse(text); }

// The type is tested as well, because empty() alone would also hold for an empty array.
bool isEmptyObject(const Json& value) { return value.is_object() && value.empty(); }

// The member at `key` when it is a floating value (an integer does not count).
bool floatingEquals(const Json& object, std::string_view key, double expected) {
    // Exact comparison works here because the expected values, 42 and 64, have exact binary forms.
    // The type test matters too: a brightness given as integer 42 has to come back as 42.0 to
    // pass.
    const Json* value = brindle::json::member(object, key);
    return value && value->is_number_float() && value->get<double>() == expected;
}

// The counterpart for integers: 2700 passes, while 2700.0 and true do not.
bool integerEquals(const Json& object, std::string_view key, std::int64_t expected) {
    const Json* value = brindle::json::member(object, key);
    return value && value->is_number_integer() && value->get<std::int64_t>() == expected;
}

// A null list gives false, so the result of a member lookup can be passed in directly. Sizes are
// compared before the loop, which keeps the index in range and makes an extra entry count as a
// difference.
bool integersEqual(const Json* list, const std::vector<std::int64_t>& expected) {
    if (!list || !list->is_array() || list->size() != expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (!(*list)[i].is_number_integer() || (*list)[i].get<std::int64_t>() != expected[i]) return false;
    return true;
}

// A list of objects under `key`; missing (or of another kind) counts as empty.
Json objectList(const Json& object, std::string_view key) {
    // The result is a copy, so it stays usable when the object passed in was a temporary, such as
    // the plan returned by relinkPlan.
    const Json* list = brindle::json::member(object, key);
    return list && brindle::json::isArrayOfObjects(*list) ? *list : Json::array();
}

// The text at object[key][innerKey], when both levels are what they should be.
std::optional<std::string> nestedText(const Json& object, std::string_view key, std::string_view innerKey) {
    // A missing level gives an empty optional, which equals no expected string, so the check fails
    // cleanly and no null pointer is followed.
    const Json* inner = brindle::json::object(object, key);
    return inner ? brindle::json::text(*inner, innerKey) : std::nullopt;
}

// Removes the check folder with everything in it when the run ends; a failed
// removal is ignored.
class FolderRemoval {
public:
    // The guard is made before the folder, so a failure at any point after the folder exists still
    // leads to its removal.
    explicit FolderRemoval(fs::path folder) : folder_(std::move(folder)) {}
    // The error code form of remove_all keeps file-system errors from being thrown here. That
    // matters because this destructor also runs while a failed check is unwinding, when a second
    // exception would end the process.
    ~FolderRemoval() {
        if (!armed_) return;
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // A copy would be a second owner, and whichever went first would delete the folder while the
    // other was still in use.
    FolderRemoval(const FolderRemoval&) = delete;
    FolderRemoval& operator=(const FolderRemoval&) = delete;
    // For an entry this run did not make.
    void disarm() { armed_ = false; }

private:
    // Held by value, so the path stays valid during unwinding whatever happens to the caller's
    // variable.
    fs::path folder_;
    // Cleared in one case: mkdir found an entry already at the path.
    bool armed_ = true;
};

// The error number comes in as an argument because building the text may itself change errno.
HomeError folderError(const fs::path& folder, int error) {
    return HomeError("The check folder " + folder.string() + " could not be created: " + std::strerror(error) + ".");
}

// Makes the check folder, owner-only. An entry already at that path is never
// taken over (nor removed).
void createCheckFolder(const fs::path& folder, FolderRemoval& removal) {
    std::error_code error;
    // Only the parent goes through create_directories, which treats an existing directory as
    // success. The check folder itself needs a call that fails when something is already there.
    fs::create_directories(folder.parent_path(), error);
    if (error) throw folderError(folder, error.value());
    // mkdir tests and creates in one step, so no other process can slip an entry in between the
    // two.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // errno is saved first because later calls may overwrite it. EEXIST means the entry
        // belongs to someone else, so the guard must not delete it. After other errors the guard
        // stays armed and finds nothing to remove.
        int code = errno;
        if (code == EEXIST) removal.disarm();
        throw folderError(folder, code);
    }
    // The process's umask can take bits away from the mode given to mkdir: with umask 0177 the
    // folder would end up 0600 and could not be entered. chmod sets exactly 0700. If it fails, the
    // armed guard removes the new folder.
    if (::chmod(folder.c_str(), 0700) != 0) throw folderError(folder, errno);
}

// Checks 1 to 3: which vault accounts may exist.
void checkVaultAccounts(const SelfChecks::Builders& rules) {
    // The two accepted forms are a plain account name and the same kind of name behind "isolated."
    // and sixteen hexadecimal digits.
    check(rules.validAccount("runtime.cameras"), "The camera vault account was rejected.");
    check(rules.validAccount("isolated.0123456789abcdef.runtime.alexa"), "An isolated vault account was rejected.");
    // These cover an unrelated name, known first words with unknown endings, and an isolation part
    // that is not sixteen digits. The last is the vault check's own test account, which must be
    // refused without its isolation prefix.
    for (const char* account :
         {"other-app", "runtime.other", "provider.unknown", "isolated.bad.runtime.cameras", "selftest.persist"}) {
        check(!rules.validAccount(account), "The vault accepted an account outside Orvello's scope.");
    }
}

// Checks 4 to 9: the home folder and the record store.
void checkHomeFolderAndStore(const SelfChecks::Builders& rules, const fs::path& folder, HomeDatabase& store,
                             const fs::path& explicitFolder, const fs::path& rememberedFolder) {
    // The rule marks a folder with a trailing separator; the path is the same.
    auto sameFolder = [&](const fs::path& resolved) { return (resolved / "").string() == (folder / "").string(); };
    // Both sides get a trailing separator before the comparison: "/tmp/a" and "/tmp/a/" both
    // become "/tmp/a/". The comparison is on text, so a resolver that returned another spelling of
    // the same folder would fail.
    check(sameFolder(explicitFolder), "An explicit home folder changed.");
    check(sameFolder(rememberedFolder), "A remembered home folder changed.");
    const char* unavailable = "An invalid or unavailable saved home silently opened elsewhere.";
    // A relative path depends on the current directory, so it must be refused rather than
    // resolved.
    check(refused([&] { rules.resolveHome(std::string("relative-home"), std::nullopt); }), unavailable);
    // This path is absolute but nothing was created there. Falling back to a default home would
    // open the wrong data without a word, so the rule has to throw.
    check(refused([&] { rules.resolveHome(std::nullopt, (folder / "missing").string()); }), unavailable);

    // Reads the record from the store at every call, so the same helper shows the state before and
    // after the interrupted transaction.
    auto name = [&](const std::string& id) -> std::optional<std::string> {
        auto record = rules.read(store, id);
        return record ? brindle::json::text(*record, "name") : std::nullopt;
    };
    // run() wrote this record through a store object it has since closed, so the value can only
    // come from the file.
    check(name("home") == "Saved home", "Preferences did not survive reopening.");
    // The quote in this identifier would end a string literal if the id were pasted into SQL text,
    // and the rest would run as a statement. Getting the record back under the same id shows that
    // it was treated as data.
    check(name("device.'; DROP TABLE records;--") == "Literal identifier", "Identifier was not stored safely.");
    try {
        rules.transaction(store, [&] {
            // The write goes through before the exception, so there is a pending change to undo.
            // Without a rollback the name would now read "Interrupted restore".
            rules.write(store, "home", fixture(R"({"name": "Interrupted restore"})"));
            throw HomeError("Fixture interruption");
        });
    } catch (const std::exception&) {
        // Expected: what matters is the record afterwards.
    }
    // This also shows that the store still answers after the exception left the transaction.
    check(name("home") == "Saved home", "An interrupted restore was partly committed.");
}

// Checks 10 to 20: containment, colour, floor plans, PKCE, groups.
void checkStatelessRules(const SelfChecks::Builders& rules, const fs::path& folder) {
    // None of these files exists, so the rule has to decide from the paths without finding the
    // file on disk.
    check(rules.contained(folder / "assets/a.js", folder), "Valid bundle path was rejected.");
    // With the folder at /tmp/a this is /tmp/a/../elsewhere/a.js. The text starts with the folder,
    // yet the path leads to /tmp/elsewhere.
    check(!rules.contained(folder / "../elsewhere/a.js", folder), "Traversal was allowed.");
    // With the folder at /tmp/a this is /tmp/a-sibling/a.js, which a plain text prefix test would
    // let through. The match has to end at a path separator.
    check(!rules.contained(fs::path(folder.string() + "-sibling/a.js"), folder), "Sibling prefix was allowed.");

    auto colour = rules.rgb("#336699");
    // A round trip: the components 51, 102 and 153 must survive conversion to doubles and back.
    // Testing the optional first keeps a failed parse from being dereferenced.
    check(colour && rules.hex(colour->r, colour->g, colour->b) == "#336699", "Imported colour conversion failed.");
    check(!rules.rgb("not-a-colour"), "Invalid colour was accepted.");

    // Both validators must accept; their refusal ends the run as it is.
    rules.planStoreValidate(fixture(R"({"rooms": [{"id": "r", "rect": [0, 0, 4, 4]}]})").dump());
    // The door lies on the room's edge at x = 0 and is one unit long, so it belongs to a wall of
    // the room.
    rules.planValidate(fixture(R"({"rooms": [{"id": "r", "rect": [0, 0, 4, 4]}],
        "openings": [{"type": "door", "from": [0, 0], "to": [0, 1]}]})"));
    // The room differs from the accepted one in its third number alone, -4 in place of 4.
    check(refused([&] { rules.planValidate(fixture(R"({"rooms": [{"id": "r", "rect": [0, 0, -4, 4]}]})")); }),
          "Invalid room geometry was accepted.");
    // The room is the one accepted above, so the refusal has to come from the light and its extra
    // member.
    check(refused([&] {
              rules.planValidate(fixture(R"({"rooms": [{"id": "r", "rect": [0, 0, 4, 4]}],
                  "lights": [{"id": "l", "password": "placeholder"}]})"));
          }),
          "A credential was accepted in layout data.");

    // The S256 example of RFC 7636, appendix B.
    check(
        rules.challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk") == "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
        "PKCE challenge differs from the reference vector.");
    // Five characters fail the length test, before any character is looked at.
    check(!rules.validToken("short"), "An invalid cloud grant was accepted.");
    // Being enabled and having a power capability must not be enough to join a group.
    check(!rules.groupEligible(
              fixture(R"({"name": "Motor", "kind": "switch", "enabled": true, "capabilities": {"power": {}}})")),
          "A mechanical device was admitted to a group.");
}

// Checks 21 to 24: confirmed voice-assistant state. Returns the confirmed
// sample for the later freshness checks.
Json checkAlexaFeedback(const SelfChecks::Builders& rules, SelfChecks::WallTime t) {
    using namespace std::chrono_literals;
    // The observation looks usable, but the status says the request was merely sent. The rule must
    // answer with an empty object, which stands for no known state.
    check(isEmptyObject(
              rules.observedAlexaState(fixture(R"({"status": "sent", "observation": {"power": "ON"}})"), rules.now())),
          "An unconfirmed Alexa request was shown as real state.");

    // The sample is valid from 30 seconds before t to 30 seconds after it, a span of 60 seconds.
    // The later freshness checks each break one part of it.
    Json sample = {{"status", "confirmed"},
                   {"source", "alexa_state"},
                   {"checkedAt", brindle::dates::iso8601Fractional(t)},
                   {"sampledAt", brindle::dates::iso8601Fractional(t - 30s)},
                   {"expiresAt", brindle::dates::iso8601Fractional(t + 30s)},
                   {"observation", fixture(R"({"power": "OFF", "brightness": 42})")}};
    Json state = rules.observedAlexaState(sample, t);
    // The rule converts as well as copies: "OFF" has to read as false, and the integer 42 has to
    // become a floating value.
    check(brindle::json::truth(state, "power") == false && floatingEquals(state, "brightness", 42),
          "Confirmed Alexa feedback was not preserved.");

    // Works on a copy, so the sample returned at the end keeps its first observation.
    Json lighting = sample;
    lighting["observation"] = fixture(R"({"color": "#AABBCC", "kelvin": 2700})");
    state = rules.observedAlexaState(lighting, t);
    // Colour text comes back in lower case, while kelvin stays an integer, unlike brightness.
    check(brindle::json::text(state, "color") == "#aabbcc" && integerEquals(state, "kelvin", 2700),
          "Confirmed Alexa lighting feedback was lost.");
    // Both members are bad, so nothing may remain. The boolean must not slip through as the number
    // 1.
    lighting["observation"] = fixture(R"({"color": "#invalid", "kelvin": true})");
    check(isEmptyObject(rules.observedAlexaState(lighting, t)), "Invalid lighting feedback became device state.");
    return sample;
}

// Checks 25 to 28: the controls of a voice-assistant light.
void checkLightingControls(const SelfChecks::Builders& rules) {
    // Four names go in: red twice, blue, and an empty one. The choices must come out as red and
    // blue, in the order given, without the repeat and the empty text.
    Json capabilities = rules.lightingCapabilities(
        fixture(R"(["setColor", "setColorTemperature"])"),
        fixture(R"({"colorNames": ["red", "red", "blue", ""], "whiteTones": ["warm_white"]})"), true);
    const Json* colorName = brindle::json::object(capabilities, "colorName");
    const Json* choices = colorName ? brindle::json::member(*colorName, "choices") : nullptr;
    check(choices && *choices == fixture(R"(["red", "blue"])"), "Alexa colour choices were not deduplicated.");
    // Colour names are on offer here, but the control list is empty. A name list without the
    // matching control must not create one.
    check(isEmptyObject(rules.lightingCapabilities(Json::array(), fixture(R"({"colorNames": ["red"]})"), true)),
          "Unadvertised colour control was enabled.");
    // Control and colour name are both present, so the false flag for a light is the reason for
    // the empty result.
    check(isEmptyObject(
              rules.lightingCapabilities(fixture(R"(["setColor"])"), fixture(R"({"colorNames": ["red"]})"), false)),
          "A switch acquired lighting controls.");
    // The action colorName is sent as setColor. An unknown action gives an empty optional, so
    // nothing can be dispatched for it.
    check(rules.lightingOperation("colorName", "red") == "setColor" && !rules.lightingOperation("scene", "party"),
          "Alexa dispatch accepted an unsupported operation.");
}

// Checks 29 to 32: moving a device's identity onto a discovered WiZ light.
void checkRelinking(const SelfChecks::Builders& rules) {
    // The name, room and favourite mark exist on this side alone; the target has none of them.
    const Json source =
        fixture(R"({"id": "alexa_lamp", "name": "AC ROOM", "room": "Bedroom", "enabled": true, "favourite": true})");
    // The brightness range of 10 to 100 decides which scene steps can move over: the step of 30
    // below fits, while the later one of 1 does not.
    const Json target = fixture(R"({"id": "wiz_lamp", "kind": "light", "capabilities": {"power": {"type": "boolean"},
        "brightness": {"type": "number", "min": 10.0, "max": 100.0}}})");
    // The old id appears in a layout tile, a group and a scene, so the move has several places to
    // follow. The motor is a bystander that must come through unchanged.
    const Json home = fixture(R"({
        "metadata": {"motor": {"name": "Motor", "kind": "switch"}},
        "preferences": {"menuLayout": [
            {"id": "device:alexa_lamp", "size": "medium", "hidden": false, "x": 0.5, "width": 0.5, "y": 64.0,
             "height": 184.0},
            {"id": "device:motor", "size": "small", "hidden": false}],
            "menuLayoutCanvasWidth": 704.0, "surfaceStyle": "liquid"},
        "groups": [{"id": "group", "members": ["alexa_lamp", "other_lamp"]}],
        "scenes": [{"id": "scene", "steps": [{"deviceId": "alexa_lamp", "action": "brightness", "value": 30}]}]})");

    // Must succeed: its error ends the run as it is.
    const Json relinked = rules.relink(home, source, target);
    const Json* preferences = brindle::json::object(relinked, "preferences");
    Json menu = preferences ? objectList(*preferences, "menuLayout") : Json::array();
    // The first tile must carry the new id at its old height of 64, and the motor must still be
    // last. This catches a move that drops the tile and appends a fresh one.
    check(!menu.empty() && brindle::json::text(menu.front(), "id") == "device:wiz_lamp" &&
              floatingEquals(menu.front(), "y", 64) && brindle::json::text(menu.back(), "id") == "device:motor",
          "Linking a light disturbed its geometry or Motor.");
    // The home above holds no metadata for the old id, so relinking has to add an entry that marks
    // it as excluded.
    const Json* metadata = brindle::json::object(relinked, "metadata");
    const Json* old = metadata ? brindle::json::object(*metadata, "alexa_lamp") : nullptr;
    check(old && brindle::json::truth(*old, "excluded") == true, "The old Alexa tile remained duplicated.");

    const Json plan = fixture(R"({"lights": [
        {"id": "fixture", "pos": [1, 2], "link": {"service": "orvello", "id": "alexa_lamp"}},
        {"id": "other", "link": {"service": "other", "id": "alexa_lamp"}}]})");
    // Both lights link to the same id, but under different services. The first must change and
    // keep its position, and the second must keep its link, so matching on the id alone would
    // fail.
    Json lights = objectList(rules.relinkPlan(plan, "alexa_lamp", "wiz_lamp"), "lights");
    check(!lights.empty() && nestedText(lights.front(), "link", "id") == "wiz_lamp" &&
              integersEqual(brindle::json::member(lights.front(), "pos"), {1, 2}) &&
              nestedText(lights.back(), "link", "id") == "alexa_lamp",
          "A 3D binding migration changed geometry or another provider.");

    // A copy of the home with one scene value changed to 1, below the target's minimum of 10. The
    // move must be refused as a whole, not adjusted to fit.
    Json outOfRange = home;
    outOfRange["scenes"] =
        fixture(R"([{"id": "scene", "steps": [{"deviceId": "alexa_lamp", "action": "brightness", "value": 1}]}])");
    check(refused([&] { rules.relink(outOfRange, source, target); }),
          "An incompatible scene value survived provider migration.");
}

// Checks 33 to 38: the freshness limits of a confirmed sample.
void checkAlexaFreshness(const SelfChecks::Builders& rules, Json sample, SelfChecks::WallTime t) {
    using namespace std::chrono_literals;
    // The sample expires at exactly t + 30s and is tested at that instant, so the end of the
    // period counts as expired.
    check(isEmptyObject(rules.observedAlexaState(sample, t + 30s)),
          "An expired Alexa sample was extended by the display cache.");
    check(isEmptyObject(
              rules.observedAlexaState(fixture(R"({"status": "confirmed", "observation": {"power": "ON"}})"), t)),
          "An Alexa acknowledgement without sample timestamps became state.");
    // The sample is this function's own copy and is changed step by step. A value that is neither
    // ON nor OFF and a boolean brightness leave nothing to report.
    sample["observation"] = fixture(R"({"power": "unknown", "brightness": true})");
    check(isEmptyObject(rules.observedAlexaState(sample, t)), "Invalid Alexa feedback was accepted.");
    // The observation is made valid again, so the wrong source is the one reason left for refusal.
    // The steps below follow the same pattern: undo the last defect, then bring in the next.
    sample["observation"] = fixture(R"({"power": "ON"})");
    sample["source"] = "discovery";
    check(isEmptyObject(rules.observedAlexaState(sample, t)), "Alexa discovery became confirmed state.");
    sample["source"] = "alexa_state";
    // Ten seconds ahead of t but still before the expiry at t + 30s, so the expiry test cannot be
    // what rejects it.
    sample["sampledAt"] = brindle::dates::iso8601Fractional(t + 10s);
    check(isEmptyObject(rules.observedAlexaState(sample, t)), "A future Alexa sample became confirmed state.");
    sample["sampledAt"] = brindle::dates::iso8601Fractional(t);
    // At t this sample is neither expired nor from the future, but its span is 120 seconds. The 60
    // second span was accepted earlier, so the limit lies between the two.
    sample["expiresAt"] = brindle::dates::iso8601Fractional(t + 120s);
    check(isEmptyObject(rules.observedAlexaState(sample, t)), "An Alexa sample exceeded its freshness limit.");
}

// Checks 39 to 43: overview layouts and their persistence.
void checkOverviewLayouts(const SelfChecks::Builders& rules, HomeDatabase& store, const fs::path& storePath) {
    const Json valid = fixture(R"([{"id": "device_lamp", "size": "large", "hidden": false},
        {"id": "camera_rooftop", "size": "small", "hidden": true}])");
    // Must pass: its error ends the run as it is.
    check(rules.validateLayout(valid).size() == 2, "A valid overview layout was rejected.");

    // Three entries, the first and last of them identical, so one id occurs twice.
    Json repeated = valid;
    repeated.push_back(valid.front());
    Json tooMany = Json::array();
    for (int i = 0; i < 401; ++i)
        tooMany.push_back(fixture(R"({"id": "device_lamp", "size": "small", "hidden": false})"));
    // Among these are an unknown size, the number 1 where a boolean belongs, and a member named
    // enabled that a layout entry may not have. The test is strict about types and about names.
    for (const Json& layout :
         {repeated, fixture(R"([{"id": "device_lamp", "size": "huge", "hidden": false}])"),
          fixture(R"([{"id": "device_lamp", "size": "small", "hidden": 1}])"),
          fixture(R"([{"id": "device_lamp", "size": "small", "hidden": false, "enabled": true}])"), tooMany}) {
        check(refused([&] { rules.validateLayout(layout); }), "An invalid overview layout was accepted.");
    }

    // The write and the opening must succeed: their errors end the run.
    rules.write(store, "layout", Json{{"entries", valid}});
    {
        // A second store object opens the same file while the first is still open, so it sees what
        // has been committed and not what the first holds in memory. The inner block closes it
        // again.
        HomeDatabase reopened(storePath);
        auto record = rules.read(reopened, "layout");
        Json entries = record ? objectList(*record, "entries") : Json::array();
        check(!entries.empty() && brindle::json::text(entries.front(), "size") == "large",
              "Overview layout did not survive reopening.");
    }

    const Json continuous = fixture(R"([{"id": "camera:one", "size": "small", "hidden": false, "x": 0.125,
        "y": 42.5, "width": 0.45, "height": 320.25, "minimized": false, "maximized": true}])");
    // Fractional positions and sizes such as 0.125 and 320.25 must be accepted, as must an id with
    // a colon.
    check(rules.validateLayout(continuous).size() == 1, "Continuous geometry was rejected.");
    for (const char* key : {"x", "y", "width", "height"}) {
        // A fresh copy for each key, so a single field is wrong at a time and each of the four has
        // to be tested by the rule itself.
        Json layout = continuous;
        layout[0][key] = true;
        check(refused([&] { rules.validateLayout(layout); }), "Boolean accepted as widget dimensions.");
    }
}

// Checks 44 to 48: the timing of switch schedules.
void checkScheduleTiming(const SelfChecks::Builders& rules) {
    using namespace std::chrono_literals;
    // Schedule times are seconds since 1970 as a floating value. The clock is read again for the
    // check below, and the two minute margin absorbs the time between the readings.
    double inTwoMinutes = std::chrono::duration<double>((rules.now() + 120s).time_since_epoch()).count();
    check(!rules.isDue(Json{{"status", "scheduled"}, {"at", inTwoMinutes}}, rules.now()), "A future timer became due.");
    // A time of 0 is long past, so the status alone can keep this timer from being due again.
    check(!rules.isDue(fixture(R"({"status": "executing", "at": 0.0})"), rules.now()),
          "An executing timer was replayed.");
    // A timer this late has to be reported as missed, so that a computer waking from sleep does
    // not carry out old switching.
    check(rules.missed(fixture(R"({"at": 0.0})"), rules.now()), "A missed timer would execute after wake.");
    // There is no hour 25, so the result must be an empty optional and not a time wrapped into the
    // next day.
    check(!rules.nextDaily("25:00", rules.now()), "Invalid schedule time accepted.");
    check(rules.nextDaily("18:30", rules.now()).has_value(), "Daily schedule failed.");
}

}  // namespace

// The account checks need no files, so they run before the folder exists and a failure there
// leaves nothing to clean up.
void SelfChecks::run(std::ostream& out, const Builders& rules) {
    checkVaultAccounts(rules);

    const fs::path folder = rules.temporaryFolder() / (std::string(kFolderPrefix) + brindle::crypto::uuid4());
    // Declared before the store, and so destroyed after it: the database is closed before its
    // folder is deleted. Keep this order when adding objects that hold files open.
    FolderRemoval removal(folder);
    createCheckFolder(folder, removal);

    const fs::path storePath = folder / "home.sqlite";
    auto store = std::make_unique<HomeDatabase>(storePath);
    rules.write(*store, "home", fixture(R"({"name": "Saved home", "enabled": true})"));
    rules.write(*store, "device.'; DROP TABLE records;--", fixture(R"({"name": "Literal identifier"})"));
    // Closes the first store before the next is opened. Assigning straight away would build the
    // new object while the old one was still open, and the reads would no longer prove that the
    // data came back from disk.
    store.reset();
    store = std::make_unique<HomeDatabase>(storePath);

    // Either resolution failing ends the run with its own error.
    const fs::path explicitFolder = rules.resolveHome(folder.string(), std::nullopt);
    // Each resolution is given one source, so neither can hide a failure of the other.
    const fs::path rememberedFolder = rules.resolveHome(std::nullopt, folder.string());

    checkHomeFolderAndStore(rules, folder, *store, explicitFolder, rememberedFolder);
    checkStatelessRules(rules, folder);

    // The reference instant: 2026-10-15T04:00:00Z.
    const WallTime t{std::chrono::seconds(1'792'036'800)};
    // These checks get a fixed instant in place of the clock, so their limits can be tested to the
    // second. The sample they return is needed further down.
    Json sample = checkAlexaFeedback(rules, t);
    checkLightingControls(rules);
    checkRelinking(rules);
    checkAlexaFreshness(rules, std::move(sample), t);
    checkOverviewLayouts(rules, *store, storePath);
    checkScheduleTiming(rules);

    // Reached when no check has thrown, so the line can be taken as proof of a complete run.
    out << kSuccessLine << '\n';
    out.flush();
}

}  // namespace orvello
