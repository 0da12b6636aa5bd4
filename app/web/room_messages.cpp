/*
 * Turns a message from the room page into one JSON answer and hands it back as a script. The
 * handler from roomMessages starts a task that awaits the answer, builds the reply script from the
 * original message and evaluates it in the host's view. Failures travel as exceptions up to
 * roomMessageAnswer, which turns them into an answer, so the steps below it simply throw. The host
 * is held by reference across suspensions and must outlive each task.
 */
#include "app/web/room_messages.h"

#include "app/rules/floor_plan.h"
#include "app/storage/home_error.h"
#include "app/web/page_scripts.h"
#include "core/floorplan/plan_store.h"
#include "core/runtime/errors.h"

namespace orvello {

using brindle::Json;

namespace {

// The result points into `body`, which must stay alive while it is used.
const Json& requiredPlan(const Json& body) {
    const Json* config = brindle::json::object(body, "config");
    if (!config) throw HomeError(kInvalidPlan);
    return *config;
}

// A device without a text "id" matches nothing, not even an empty `id`.
bool currentDevice(const HostModel& model, const std::string& id) {
    for (const Json& device : model.devices())
        if (brindle::json::text(device, "id") == id) return true;
    return false;
}

brindle::Task<Json> importPlan(FilePanels& panels) {
    auto path = co_await panels.chooseOpen(FileKind::json);
    if (!path) co_return Json{{"cancelled", true}};
    co_return Json{{"config", brindle::PlanStore::validate(readChosenBytes(*path, kPlanFileLimit, kPlanTooLarge))}};
}

// `plan` is a copy of its own, held in the task while the dialog is open.
brindle::Task<Json> exportPlan(FilePanels& panels, Json plan) {
    auto path = co_await panels.chooseSave(FileKind::json, kPlanFileName);
    if (!path) co_return Json{{"cancelled", true}};
    writeChosenFile(*path, brindle::json::dumpPretty(plan));
    co_return savedAt(*path);
}

brindle::Task<Json> answerOf(NativeWebHost& host, FilePanels& panels, std::string type, Json body) {
    const Json empty = Json::object();
    if (type == "ready" || type == "log" || type == "summary" || type == "state") co_return empty;
    if (type == "openConnections") {
        callIfSet(host.onOpenSection, std::string("connections"));
        co_return empty;
    }
    if (type == "openEditor") {
        if (const Json* config = brindle::json::object(body, "config")) {
            // Called only for its throw: the callback gets the object as the page sent it.
            PlanValidation::validate(*config);
            callIfSet(host.onOpenSeededRooms, *config);
        } else {
            callIfSet(host.onOpenRooms);
        }
        co_return empty;
    }
    if (type == "openDevice") {
        auto id = brindle::json::text(body, "id");
        if (!id || !currentDevice(host.model(), *id)) throw HomeError(kPlanItemUnlinked);
        callIfSet(host.onOpenDevice, *id);
        co_return empty;
    }
    if (type == "savePlan") {
        host.model().saveFloorPlan(requiredPlan(body));
        co_return Json{{"ok", true}};
    }
    if (type == "importPlan") co_return co_await importPlan(panels);
    if (type == "exportPlan") co_return co_await exportPlan(panels, requiredPlan(body));
    // `body` is this task's own copy, so runRoomMessage still finds "callId" in its one.
    body.erase("type");
    body.erase("callId");
    co_return co_await host.model().handle(std::move(type), std::move(body));
}

}  // namespace

brindle::Task<Json> roomMessageAnswer(NativeWebHost& host, FilePanels& panels, std::string type, Json body) {
    std::exception_ptr failure;
    try {
        co_return co_await answerOf(host, panels, std::move(type), std::move(body));
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled task ends without an answer.
    if (brindle::isCancellation(failure)) std::rethrow_exception(failure);
    // Reached only after a throw, since success has already returned, so `failure` is set here.
    co_return Json{{"error", brindle::sentenceOf(failure)}};
}

std::optional<std::string> roomReplyScript(const Json& body, const Json& answer) {
    auto callId = brindle::json::integer(body, "callId");
    if (!callId) return std::nullopt;
    auto text = scriptText(answer);
    if (!text) return std::nullopt;
    // For callId 7 and {"ok": true} this gives window.quarrow?.reply(7,{"ok":true}); the ?. makes
    // it a no-op on a page without that object.
    return "window.quarrow?.reply(" + std::to_string(*callId) + "," + *text + ")";
}

namespace {

// Keeps the panels alive for the task's whole life.
brindle::Task<void> runRoomMessage(std::shared_ptr<FilePanels> panels, NativeWebHost& host, std::string type,
                                   Json body) {
    // `body` is copied, not moved, because the reply script reads its "callId" afterwards.
    Json answer = co_await roomMessageAnswer(host, *panels, std::move(type), body);
    if (auto script = roomReplyScript(body, answer)) host.view().evaluate(*script);
}

}  // namespace

NativeWebHost::RoomMessageHandler roomMessages(std::shared_ptr<FilePanels> panels) {
    return [panels = std::move(panels)](NativeWebHost& host, std::string type, Json body) {
        // The lambda is no coroutine itself: the task gets its own `panels` pointer and never
        // reads the capture.
        return runRoomMessage(panels, host, std::move(type), std::move(body));
    };
}

}  // namespace orvello
