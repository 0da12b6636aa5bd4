// The home backup kept in the cloud account: upload with the revision
// handshake, and download.
#include "app/cloud/cloud_account.h"
#include "app/cloud/cloud_text.h"
#include "app/storage/home_error.h"

namespace orvello {

using brindle::Json;
using brindle::Task;

Task<Json> CloudAccount::save(Json backup, bool replace) {
    // An empty revision_ means the cloud's state is not known yet, so it is read first. An answer
    // without a "revision" leaves it empty: the upload then sends null as "baseRevision".
    if (!revision_) {
        auto stored = co_await request("/home");
        if (brindle::json::object(stored, "backup") && !replace) throw HomeError(cloudtext::kHomeExists);
        revision_ = brindle::json::text(stored, "revision");
    }
    Json body{{"backup", std::move(backup)}, {"baseRevision", revision_ ? Json(*revision_) : Json(nullptr)}};
    auto answer = co_await request("/home", "PUT", std::move(body));
    // Replaced only after the upload succeeded; when the request throws, the old revision stays
    // for the next attempt.
    revision_ = brindle::json::text(answer, "revision");
    message_ = cloudtext::kHomeSaved;
    changed();
    co_return answer;
}

Task<Json> CloudAccount::load() {
    auto stored = co_await request("/home");
    const Json* backup = brindle::json::object(stored, "backup");
    if (!backup) throw HomeError(cloudtext::kNoBackup);
    // Adopting the loaded revision lets a later save() skip its look at the cloud and build
    // directly on the backup read here.
    revision_ = brindle::json::text(stored, "revision");
    const Json* home = brindle::json::member(*backup, "home");
    const Json* floorPlan = brindle::json::member(*backup, "floorPlan");
    co_return Json{{"version", 1},
                   {"home", home ? *home : Json::object()},
                   {"floorPlan", floorPlan ? *floorPlan : Json::object()}};
}

}  // namespace orvello
