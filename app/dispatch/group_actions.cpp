// Power groups and scenes in the home document: saved as new records (never
// edited in place), removed by id, and run as device commands one after the
// other, each outcome reported on its own.
#include <algorithm>
#include <regex>
#include <set>

#include "app/dispatch/action_kit.h"
#include "app/dispatch/page_actions.h"
#include "app/rules/lighting_rules.h"
#include "app/storage/home_error.h"
#include "core/runtime/crypto.h"

namespace orvello::actions {

namespace {

constexpr std::size_t kGroupNameLength = 50;
constexpr std::size_t kMostGroupMembers = 23;
constexpr std::size_t kMostSceneDevices = 23;
constexpr std::size_t kMostSteps = 150;
constexpr std::size_t kMostRecords = 100;
constexpr const char* kStepKeys[] = {"deviceId", "action", "value"};

// The list under `key` of the home document; one that is missing or not a
// list of objects counts as empty.
std::vector<Json> records(const Json& home, const char* key) {
    const Json* list = brindle::json::array(home, key);
    if (!list || !brindle::json::isArrayOfObjects(*list)) return {};
    return std::vector<Json>(list->begin(), list->end());
}

// The texts of a list of texts with `fewest` to `most` entries, none twice.
std::optional<std::vector<std::string>> distinctTexts(const Json& params, const char* key, std::size_t fewest,
                                                      std::size_t most) {
    const Json* list = brindle::json::array(params, key);
    if (!list || !brindle::json::isArrayOfTexts(*list) || list->size() < fewest || list->size() > most)
        return std::nullopt;
    auto texts = list->get<std::vector<std::string>>();
    if (std::set<std::string>(texts.begin(), texts.end()).size() != texts.size()) return std::nullopt;
    return texts;
}

// The first decorated device with this id.
std::optional<Json> decorated(const HomeModel& model, const std::string& id) {
    const Json* record = findById(model.devices, id);
    if (!record) return std::nullopt;
    return model.decorate(*record);
}

// The first record whose "id" equals the parameter, both read as optional
// texts.
std::optional<Json> recordById(const std::vector<Json>& list, const Json& params) {
    auto wanted = brindle::json::text(params, "id");
    for (const auto& record : list)
        if (brindle::json::text(record, "id") == wanted) return record;
    return std::nullopt;
}

// Saves the home document with the list under `key` without the records of
// the parameter's id (always saved, even when none went).
Json removeRecord(HomeModel& model, const Json& params, const char* key) {
    auto wanted = brindle::json::text(params, "id");
    auto list = records(model.home(), key);
    std::erase_if(list, [&](const Json& record) { return brindle::json::text(record, "id") == wanted; });
    Json home = model.home();
    home[key] = Json(std::move(list));
    model.saveHome(std::move(home));
    return model.snapshot();
}

Json appendRecord(HomeModel& model, const char* key, Json record, const char* fullSentence) {
    auto list = records(model.home(), key);
    if (list.size() >= kMostRecords) throw HomeError(fullSentence);
    list.push_back(std::move(record));
    Json home = model.home();
    home[key] = Json(std::move(list));
    model.saveHome(std::move(home));
    return model.snapshot();
}

Json failure(const std::string& message) { return Json{{"status", "failed"}, {"message", message}}; }

// Runs one command and gives its result with its "requestId", by which the
// pages find how it settled; or its failure as an entry.
Task<Json> attempt(Model model, Json command) {
    std::string message;
    try {
        Json requestId = command["requestId"];
        Json result = co_await model->command(std::move(command));
        if (result.is_object()) result["requestId"] = std::move(requestId);
        co_return result;
    } catch (const std::exception& error) {
        if (brindle::isCancellation(std::current_exception())) throw;
        message = error.what();
    }
    co_return failure(message);
}

Json saveGroupNow(HomeModel& model, const Json& params) {
    auto name = ruledName(params, "name", "group name", kGroupNameLength);
    const HomeError badChoice("Choose 2–23 unique devices and a group name.");
    auto members = distinctTexts(params, "members", 2, kMostGroupMembers);
    if (!members) throw badChoice;
    for (const auto& id : *members) {
        auto device = decorated(model, id);
        if (!device || !groupEligible(*device))
            throw HomeError(
                "Select enabled lights, ordinary switches, climate or entertainment devices with power controls.");
    }
    Json group{{"id", brindle::crypto::uuid4()}, {"name", std::move(name)}, {"members", *members}};
    return appendRecord(model, "groups", std::move(group), "The home already has 100 groups.");
}

Json saveSceneNow(HomeModel& model, const Json& params) {
    auto name = ruledName(params, "name", "scene name", kGroupNameLength);
    const HomeError badChoice("Choose 1–23 devices and a scene name.");
    auto members = distinctTexts(params, "members", 1, kMostSceneDevices);
    if (!members) throw badChoice;
    Json steps = Json::array();
    for (const auto& id : *members) {
        auto device = decorated(model, id);
        if (!device || brindle::json::truth(*device, "available") != true ||
            brindle::json::truth(*device, "enabled") != true || brindle::json::truth(*device, "excluded") == true)
            throw HomeError("Every scene device must be available and enabled.");
        const Json* state = brindle::json::object(*device, "state");
        const Json* controls = brindle::json::object(*device, "capabilities");
        // A control list holding anything but descriptors offers nothing.
        if (!controls || !std::all_of(controls->begin(), controls->end(), [](const Json& d) { return d.is_object(); }))
            continue;
        for (const auto& [control, descriptor] : controls->items()) {
            const Json* value = state ? brindle::json::member(*state, control) : nullptr;
            if (!value) value = brindle::json::member(descriptor, "value");
            if (!value || !NativeLightingRules::validValue(descriptor, *value)) continue;
            steps.push_back(Json{{"deviceId", id}, {"action", control}, {"value", *value}});
        }
    }
    if (steps.empty() || steps.size() > kMostSteps)
        throw HomeError("These devices have not reported settings that can be captured in a scene.");
    Json scene{{"id", brindle::crypto::uuid4()}, {"name", std::move(name)}, {"steps", std::move(steps)}};
    return appendRecord(model, "scenes", std::move(scene), "This home already has 100 scenes.");
}

}  // namespace

}  // namespace orvello::actions

namespace orvello {

bool groupEligible(const brindle::Json& device) {
    static const std::regex mechanical("motor|pump|gate|lock|washer", std::regex::icase);
    const brindle::Json* controls = brindle::json::object(device, "capabilities");
    auto kind = brindle::json::text(device, "kind");
    return brindle::json::truth(device, "enabled") == true && brindle::json::truth(device, "excluded") != true &&
           controls && controls->contains("power") &&
           (kind == "light" || kind == "switch" || kind == "climate" || kind == "media") &&
           !std::regex_search(brindle::json::text(device, "name").value_or(""), mechanical);
}

}  // namespace orvello

namespace orvello::actions {

Task<Json> saveGroup(Model model, Json params) { co_return saveGroupNow(*model, params); }

Task<Json> removeGroup(Model model, Json params) { co_return removeRecord(*model, params, "groups"); }

Task<Json> runGroup(Model model, Json params) {
    auto group = recordById(records(model->home(), "groups"), params);
    const Json* members = group ? brindle::json::array(*group, "members") : nullptr;
    auto power = brindle::json::truth(params, "power");
    if (!members || !brindle::json::isArrayOfTexts(*members) || !power) throw HomeError("Group not found.");
    auto ids = members->get<std::vector<std::string>>();
    Json results = Json::array();
    // Its commands stay told until its card has read the answer (the hold
    // ends as the run does).
    auto hold = model->holdSent();
    for (const auto& id : ids) {
        // Each member is judged as the device list is at its turn.
        auto device = decorated(*model, id);
        if (!device || !groupEligible(*device)) {
            results.push_back(failure("Device is no longer eligible for this group."));
            continue;
        }
        std::string requestId = brindle::crypto::uuid4();
        hold.add(requestId);
        Json command{{"deviceId", id}, {"action", "power"}, {"value", *power}, {"requestId", requestId}};
        Json outcome = co_await attempt(model, std::move(command));
        results.push_back(std::move(outcome));
    }
    co_return Json{{"results", std::move(results)}};
}

Task<Json> saveScene(Model model, Json params) { co_return saveSceneNow(*model, params); }

Task<Json> removeScene(Model model, Json params) { co_return removeRecord(*model, params, "scenes"); }

Task<Json> runScene(Model model, Json params) {
    auto scene = recordById(records(model->home(), "scenes"), params);
    const Json* steps = scene ? brindle::json::array(*scene, "steps") : nullptr;
    if (!steps || !brindle::json::isArrayOfObjects(*steps) || steps->size() > kMostSteps)
        throw HomeError("Scene not found.");
    auto stored = steps->get<std::vector<Json>>();
    Json results = Json::array();
    auto hold = model->holdSent();
    for (const auto& step : stored) {
        // Only the step's own three keys travel: a stored step may come from
        // an imported backup, and a key such as "confirmed" must never skip
        // the user's confirmation.
        std::string requestId = brindle::crypto::uuid4();
        hold.add(requestId);
        Json command{{"requestId", requestId}};
        for (const char* key : kStepKeys)
            if (const Json* value = brindle::json::member(step, key)) command[key] = *value;
        Json outcome = co_await attempt(model, std::move(command));
        results.push_back(std::move(outcome));
    }
    co_return Json{{"results", std::move(results)}};
}

}  // namespace orvello::actions
