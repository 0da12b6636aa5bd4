// Switch schedules: list, add and remove the items of the record "schedules".
// None of them suspends, refreshes or pushes.
#include <chrono>

#include "app/dispatch/action_kit.h"
#include "app/rules/schedule_rules.h"
#include "app/storage/home_error.h"
#include "core/runtime/crypto.h"
#include "core/runtime/dates.h"

namespace orvello::actions {

namespace {

constexpr std::size_t kMostActive = 100;
constexpr std::int64_t kFewestMinutes = 1;
constexpr std::int64_t kMostMinutes = 1440;

// An item without a text status counts as inactive, so it neither fills the limit nor outlives the
// next addSchedule.
bool active(const Json& item) {
    auto status = brindle::json::text(item, "status");
    return status == "scheduled" || status == "executing";
}

// Replaces the whole list, so callers pass every item that is to stay. They read, change and write
// without suspending in between, so no other action on the model's executor can save something
// that this write would then overwrite.
void store(HomeModel& model, const std::vector<Json>& items) {
    model.database()->write("schedules", Json{{"items", Json(items)}});
}

}  // namespace

Task<Json> listSchedules(Model model, Json params) {
    auto items = model->scheduleItems();
    if (params.contains("deviceId")) {
        // An optional text on both sides: a parameter that is no text matches
        // only items without a text device id.
        auto wanted = brindle::json::text(params, "deviceId");
        std::erase_if(items, [&](const Json& item) { return brindle::json::text(item, "deviceId") != wanted; });
    }
    co_return Json{{"items", Json(items)}};
}

Task<Json> addSchedule(Model model, Json params) {
    // One sentence serves each refusal of the device or of the power value; all of them come
    // before the record is read or written.
    const HomeError notASwitch("Choose an enabled smart switch with on/off controls.");
    auto deviceId = brindle::json::text(params, "deviceId");
    if (!deviceId) throw notASwitch;
    const Json* found = findById(model->devices, *deviceId);
    if (!found) throw notASwitch;
    Json device = model->decorate(*found);
    const Json* capabilities = brindle::json::object(device, "capabilities");
    // An absent "enabled" refuses the device, while an absent "excluded" lets it pass.
    if (brindle::json::text(device, "kind") != "switch" || brindle::json::truth(device, "enabled") != true ||
        brindle::json::truth(device, "excluded") == true || !capabilities || !capabilities->contains("power"))
        throw notASwitch;
    auto power = brindle::json::truth(params, "power");
    // Tests that a Boolean came, not its value: false is a valid choice.
    if (!power) throw notASwitch;

    auto items = model->scheduleItems();
    std::vector<Json> kept;
    for (auto& item : items)
        if (active(item)) kept.push_back(std::move(item));
    // Only active items count: with 99 kept the new one becomes the hundredth, with 100 it is
    // refused and the record stays as it was.
    if (kept.size() >= kMostActive) throw HomeError("At most 100 switch schedules can be active.");

    Json item{{"id", brindle::crypto::uuid4()}, {"deviceId", *deviceId}, {"power", *power}, {"status", "scheduled"}};
    auto now = brindle::Clock::wallNow();
    auto daily = brindle::json::text(params, "daily");
    auto minutes = brindle::json::integer(params, "minutes");
    std::optional<NativeScheduleRules::WallTime> next;
    if (daily) next = NativeScheduleRules::nextDaily(*daily, now);
    // A usable daily time wins over minutes. When nextDaily gives none, a timer in range still
    // applies, so the call fails only if neither can be used.
    if (next) {
        item["daily"] = *daily;
        item["at"] = brindle::dates::unixSeconds(*next);
    } else if (minutes && *minutes >= kFewestMinutes && *minutes <= kMostMinutes) {
        // In Unix seconds: a timer of 30 minutes is due at now + 1800, the longest at now + 86400.
        // Such an item carries no "daily".
        item["at"] = brindle::dates::unixSeconds(now) + static_cast<double>(*minutes) * 60;
    } else {
        throw HomeError("Choose a daily time or a timer from 1 to 1440 minutes.");
    }
    // Finished, missed and failed timers leave the record here.
    kept.push_back(item);
    store(*model, kept);
    co_return item;
}

Task<Json> removeSchedule(Model model, Json params) {
    auto items = model->scheduleItems();
    auto id = brindle::json::text(params, "id");
    std::erase_if(items, [&](const Json& item) { return brindle::json::text(item, "id") == id; });
    store(*model, items);
    co_return Json{{"saved", true}};
}

}  // namespace orvello::actions
