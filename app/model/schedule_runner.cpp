// The switch-schedule runner: sends each due item of the record "schedules"
// through the guarded command road, one after another, and records the
// outcome in the item.
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/model/home_model.h"
#include "app/rules/schedule_rules.h"
#include "core/runtime/crypto.h"
#include "core/runtime/dates.h"

namespace orvello {

using brindle::Json;
using brindle::Task;
namespace json = brindle::json;

namespace {

constexpr const char* kRecord = "schedules";

// The first item with the id (and the status, when one is given).
Json* findItem(std::vector<Json>& items, const std::string& id, const char* status = nullptr) {
    for (auto& item : items) {
        if (json::text(item, "id") != id) continue;
        if (status && json::text(item, "status") != status) continue;
        return &item;
    }
    return nullptr;
}

// The next run of a daily item after `after`, when it is one.
std::optional<std::chrono::system_clock::time_point> nextRun(const Json& item,
                                                             std::chrono::system_clock::time_point after) {
    auto daily = json::text(item, "daily");
    if (!daily) return std::nullopt;
    return NativeScheduleRules::nextDaily(*daily, after);
}

}  // namespace

std::vector<Json> HomeModel::scheduleItems() const {
    auto record = database_->read(kRecord);
    if (!record) return {};
    const Json* items = json::array(*record, "items");
    if (!items || !json::isArrayOfObjects(*items)) return {};
    return std::vector<Json>(items->begin(), items->end());
}

Task<void> HomeModel::runDueSchedules() {
    if (scheduling) co_return;
    scheduling = true;
    // One time for every test and stamp of this run.
    const auto runTime = brindle::Clock::wallNow();
    auto store = [this](std::vector<Json> items) { database_->write(kRecord, Json{{"items", std::move(items)}}); };

    try {
        for (const Json& item : scheduleItems()) {
            auto id = json::text(item, "id");

            // Runs never overlap, so an item that was "executing" when this run
            // began belongs to no run any more: the application ended, or the
            // final write failed, while its command was in flight. A daily item
            // is armed again without sending anything (the command may have
            // reached the device); a one-time item stays as it is.
            if (id && json::text(item, "status") == "executing") {
                auto items = scheduleItems();
                Json* current = findItem(items, *id, "executing");
                auto next = current ? nextRun(*current, runTime) : std::nullopt;
                if (!next) continue;
                (*current)["at"] = brindle::dates::unixSeconds(*next);
                (*current)["status"] = "scheduled";
                (*current)["lastResult"] = "outcome_unknown";
                try {
                    store(std::move(items));
                } catch (...) {
                    continue;
                }
                notifyChange();
                continue;
            }

            auto deviceId = json::text(item, "deviceId");
            auto power = json::truth(item, "power");
            if (!NativeScheduleRules::isDue(item, runTime) || !id || !deviceId || !power) continue;
            bool late = NativeScheduleRules::missed(item, runTime);

            // Read again before each write: page actions may have added or
            // removed items meanwhile.
            auto items = scheduleItems();
            Json* current = findItem(items, *id, "scheduled");
            if (!current) continue;
            (*current)["status"] = late ? "missed" : "executing";
            try {
                store(std::move(items));
            } catch (...) {
                continue;  // still "scheduled": the next tick tries again
            }

            std::string result = "missed";
            if (!late) {
                Json request{{"deviceId", *deviceId},
                             {"action", "power"},
                             {"value", *power},
                             {"requestId", brindle::crypto::uuid4()}};
                try {
                    Json answer = co_await command(std::move(request));
                    result = json::text(answer, "status").value_or("outcome_unknown");
                } catch (...) {
                    result = "failed";
                }
            }

            items = scheduleItems();
            current = findItem(items, *id);
            if (!current) continue;  // removed while its command ran
            (*current)["lastResult"] = result;
            (*current)["lastAt"] = brindle::dates::unixSeconds(runTime);
            if (auto next = nextRun(item, runTime)) {
                (*current)["at"] = brindle::dates::unixSeconds(*next);
                (*current)["status"] = "scheduled";
            } else {
                (*current)["status"] = result;
            }
            try {
                store(std::move(items));
            } catch (...) {
                // The item stays "executing"; the next run arms it again when
                // it is daily.
            }
            notifyChange();
        }
    } catch (...) {
        // The runner reports nothing; its flag is cleared below all the same.
    }
    scheduling = false;
}

}  // namespace orvello
