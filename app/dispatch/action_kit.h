#pragma once
// What the page actions share: their signature and the lookups several of
// them make. Internal to the dispatcher.
#include <memory>
#include <optional>
#include <string>

#include "app/model/home_model.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace orvello::actions {

using Model = std::shared_ptr<HomeModel>;
using brindle::Json;
using brindle::Task;

// One page action: the model and the page's parameter object in, the result
// dictionary out.
using Action = Task<Json> (*)(Model, Json);

// The first record of `list` whose text "id" equals `id`, or nullptr.
const Json* findById(const std::vector<Json>& list, const std::string& id);

// The home document's "metadata" when it is an object of objects, otherwise
// an empty object.
Json settingsByDevice(const Json& home);

// The page actions of this program, by name; each lives with its kind.
Task<Json> snapshot(Model model, Json params);
Task<Json> refresh(Model model, Json params);
Task<Json> listSchedules(Model model, Json params);
Task<Json> addSchedule(Model model, Json params);
Task<Json> removeSchedule(Model model, Json params);
Task<Json> savePreferences(Model model, Json params);
Task<Json> renameHome(Model model, Json params);
Task<Json> editDevice(Model model, Json params);

}  // namespace orvello::actions
