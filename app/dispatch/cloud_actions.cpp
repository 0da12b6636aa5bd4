// Thin page actions: unlocking saved access, the cloud account and its home
// backup, device commands, and recordings (on this machine or in the cloud).
#include "app/dispatch/action_kit.h"
#include "app/storage/home_error.h"

namespace orvello::actions {

Task<Json> unlockConnections(Model model, Json) {
    co_await model->runtime()->retrySavedAccess();
    co_await model->cloud()->retrySavedAccess();
    const std::uint64_t run = co_await model->refreshShowing();
    co_return awaiting(model->snapshot(), run);
}

Task<Json> connectCloud(Model model, Json) {
    model->cloud()->connect();
    // The account's card, whether or not its client tells the change.
    model->touch("connections");
    co_return model->cloud()->info();
}

Task<Json> disconnectCloud(Model model, Json) {
    co_await model->cloud()->disconnect();
    model->touch("connections");
    model->touch("recordings");
    co_return model->snapshot();
}

Task<Json> uploadHome(Model model, Json params) {
    bool replace = brindle::json::truth(params, "replace") == true;
    co_await model->cloud()->save(model->backup(), replace);
    co_return model->snapshot();
}

Task<Json> downloadHome(Model model, Json) {
    Json document = co_await model->cloud()->load();
    model->restoreHome(document);
    co_return model->snapshot();
}

Task<Json> command(Model model, Json params) { co_return co_await model->command(std::move(params)); }

Task<Json> startRecording(Model model, Json params) {
    Json body = params;
    std::string storage = "local";
    if (body.is_object()) {
        if (auto given = brindle::json::text(body, "storage")) storage = *given;
        body.erase("storage");
    }
    if (storage != "local" && storage != "cloud") throw HomeError("Choose this Mac or AWS for the recording.");
    if (storage == "local") {
        RuntimeRequest request;
        request.method = "POST";
        request.path = "/native/recordings";
        request.body = std::move(body);
        co_return co_await ask(model, std::move(request), After::refreshThenReply);
    }
    auto cameraId = brindle::json::text(body, "cameraId");
    auto seconds = brindle::json::integer(body, "seconds");
    if (!cameraId || !seconds) throw HomeError("Choose a camera and recording duration.");
    // The cameras the pages may record, as they are now.
    std::vector<Json> cameras;
    for (const auto& camera : model->cameras) {
        Json decorated = model->decorate(camera);
        if (brindle::json::truth(decorated, "excluded") != true) cameras.push_back(std::move(decorated));
    }
    Json started = co_await model->cloud()->startRecording(*cameraId, *seconds, std::move(cameras), model->runtime());
    co_await model->cloud()->refresh(model->runtime(), true);
    // The cloud's list was read again just now: the state any later run of
    // the refresh makes holds what it found (the 12-second timer starts one).
    co_return awaiting(std::move(started), model->awaitRun());
}

}  // namespace orvello::actions
