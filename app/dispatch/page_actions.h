#pragma once
// The page actions: every request of a page that the web host does not answer
// itself reaches the home model here, by action name with a parameter object.
//
// handlePageAction first moves to the model's executor (the main thread) and
// only then reads the name. The name is compared with the action table as a
// whole, case-sensitive text (no trimming, no folding, no prefixes); any other
// name is refused with HomeError "This action is not available in the Mac
// app.".
//
// Parameters are read by JSON type: text is a string, an integer a number
// with an integral value (60.0 counts, 30.5 does not), a number any finite
// number, a Boolean true or false (never a number, and a number is never a
// Boolean), an object, a list. A value of another type counts as missing.
// Extra keys are ignored everywhere.
//
// An action that asks for a refresh once it has done its part answers as
// soon as refresh() returns, which is at once while a run is under way (the
// run it asks for is queued behind it): its result (an object) then also
// carries "awaitsRun", the run whose state shows what it did
// (HomeModel::refreshShowing): the camera, WiZ, Tapo and voice-assistant
// routes that refresh, a recording's start and stop, the removals of a
// camera, a Fire TV and the LG television, "wiz.link", the integrations'
// connections and disconnections, the Smart Life sign-in's last poll and
// its sign-out, "refresh", "connections.unlock" and "device.edit" with a
// "categoryOverride". A cloud recording's start names the next run without
// asking for one.
//
// The actions a page shows under way (every one above but "device.edit",
// whose answer holds its effect, and the pairings of a Fire TV and of the
// television, "firetv.add", "firetv.retry" and "lg.connect", which answer
// once the state shows them) are told by the state from the moment their
// request begins (HomeModel::beginAction, with what each acts on: the
// camera of a recording's start, the recording of its stop, the camera,
// Fire TV or connection removed): until the answer of one that names no
// run, else until that run's state, or sooner the state that shows its
// effect (the recording, camera or WiZ light listed, the camera
// or Fire TV gone, the recording no longer capturing); at once when it
// fails. Their answer (an object) carries "actionId", the id the state
// lists it by. A second request of the same action on the same target
// while one is under way is refused with a sentence that says so ("This
// camera is already starting a recording.", "A refresh is already under
// way."), before anything is sent; each of the Smart Life sign-in's polls
// is its own.
//
// An action's result is returned unchanged and its error thrown unchanged:
// its own refusals are HomeError sentences raised before anything changes;
// errors of what it calls (the record store, the companion runtime, the cloud
// client) pass through as they are. An action that fails after it suspended
// leaves in place what it had already done. Nothing is logged.
//
// There is no lock between actions: an action that awaits lets other actions,
// pushes and timers run, and actions that rewrite the home document take it
// as it is at the moment they write.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/home_model.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace orvello {

// Runs the action `name` with `params` (the page's parameter object) on the
// model and answers its result dictionary. The model is held until the action
// ends.
brindle::Task<brindle::Json> handlePageAction(std::shared_ptr<HomeModel> model, std::string name, brindle::Json params);

// The action names in dispatch order.
std::vector<std::string_view> pageActionNames();

// Whether the answer of the action `name` tells of what it changed in the
// state, which it holds by then: "firetv.add", "firetv.retry" and
// "lg.connect" answer what the camera helper said of the device (connected
// or not, its prompt) once the first refresh that began after the helper's
// reply and kept its results has ended (HomeModel::refreshed, which bounds
// that wait), so the device lists and cards hold it.
bool answerTellsOfState(std::string_view name);

// Whether a device (as HomeModel::decorate gives it) may follow a group's
// power switch: enabled, not excluded, with a "power" control, of kind
// light, switch, climate or media, and not named like a mechanical
// appliance ("motor", "pump", "gate", "lock" or "washer" anywhere, in any
// letter case: "Clock lamp" is refused).
bool groupEligible(const brindle::Json& device);

}  // namespace orvello
