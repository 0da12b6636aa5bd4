// Saves of the home document and the activity list, and a removal's save of
// the lists the next start reads.
#include <chrono>
#include <stdexcept>

#include "app/model/home_backup.h"
#include "app/model/home_model.h"

namespace orvello {

using brindle::Json;

// Takes the document by value so the revision can be stamped on this copy. The write comes before
// replaceHome(), so if it throws, the home held in memory stays as it was and no change is
// announced.
void HomeModel::saveHome(Json document) {
    if (!document.is_object()) throw std::invalid_argument("A home document must be a JSON object.");
    document["revision"] = nextHomeRevision(home_);
    database_->write(kHomeRecord, document);
    replaceHome(std::move(document));
    notifyChange();
}

void HomeModel::saveActivity(const Json& entry) {
    saveActivity(*database_, entry);
    // activity() keeps the list it last read until a touch, so this must follow the write.
    touch("activity");
}

// Works only on the database passed in and touches no model state, so the caller must touch
// "activity" afterwards.
void HomeModel::saveActivity(HomeDatabase& database, const Json& entry) {
    Json items = Json::array();
    if (auto record = database.read("activity")) {
        if (const Json* stored = brindle::json::array(*record, "items")) {
            // One item that is not an object discards the whole stored list, which then restarts
            // with just this entry.
            bool usable = true;
            for (const auto& item : *stored) usable = usable && item.is_object();
            if (usable) items = *stored;
        }
    }
    items.insert(items.begin(), entry);
    // Newest is first, so the cut drops the oldest: with kActivityLimit + 1 items, only the last
    // one goes.
    if (items.size() > kActivityLimit) items.erase(items.begin() + kActivityLimit, items.end());
    database.write("activity", Json{{"items", std::move(items)}});
}

Json HomeModel::activityEntry(const std::string& requestId, const Json& device, const std::string& action,
                              const Json& result) {
    auto valueOr = [](const Json& object, const char* key, const char* fallback) -> Json {
        const Json* found = brindle::json::member(object, key);
        return found ? *found : Json(fallback);
    };
    double at = std::chrono::duration<double>(brindle::Clock::wallNow().time_since_epoch()).count();
    // loadSettledCommands() later finds a command's journal record by this "id" and restores only
    // entries whose status is "adapter_acknowledged".
    return Json{{"id", requestId},
                {"name", valueOr(device, "name", "Device")},
                {"action", action},
                {"at", at},
                {"status", valueOr(result, "status", "outcome_unknown")}};
}

void HomeModel::removeListed(const std::string& id) {
    auto named = [&](const Json& record) { return brindle::json::text(record, "id") == id; };
    std::erase_if(devices, named);
    std::erase_if(cameras, named);
    touchRecords();
    touch("connections");
    ++inventoryRevision;
    // A failed save does not undo the removal: the lists in memory stay shortened and the pages
    // get a warning.
    try {
        storeSnapshot(HomeDatabase::encode(Json{{"devices", devices}, {"cameras", cameras}}));
    } catch (const std::exception&) {
        warnings.push_back(kSnapshotWarning);
    }
    notifyChange();
}

void HomeModel::storeSnapshot(const std::string& encoded) {
    auto digest = brindle::crypto::sha256(encoded);
    // An empty digest means the stored body is unknown, so even an identical snapshot is written
    // again.
    if (!storedSnapshot_.empty() && digest == storedSnapshot_) return;
    // Unknown while the write is under way: a failed one may have left
    // either body.
    storedSnapshot_.clear();
    database_->writeEncoded("snapshot", encoded);
    storedSnapshot_ = std::move(digest);
}

}  // namespace orvello
