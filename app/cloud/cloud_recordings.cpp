// Cloud recording jobs: starting a recording and the periodic refresh.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <set>

#include "app/cloud/cloud_account.h"
#include "app/cloud/cloud_text.h"
#include "app/storage/home_error.h"
#include "core/runtime/crypto.h"
#include "core/runtime/dates.h"

namespace orvello {

using brindle::Json;
using brindle::Task;

namespace {

constexpr std::array<std::int64_t, 6> kDurations = {15, 30, 60, 120, 300, 600};

// The items of "cloudJobs"; empty when the record is missing or malformed.
Json jobsOf(const std::optional<Json>& record) {
    // All or nothing: a single job that is not an object makes the whole record count as empty, so
    // callers can treat every value as an object.
    const Json* items = record ? brindle::json::object(*record, "items") : nullptr;
    if (!items) return Json::object();
    for (const auto& [id, job] : items->items())
        if (!job.is_object()) return Json::object();
    return *items;
}

}  // namespace

bool isUuid(std::string_view text) { return brindle::crypto::isUuidText(text); }

void CloudAccount::writeJob(const std::string& id, const std::string& cameraId, const std::string& status) {
    // The record is read afresh at each call, so jobs added while a caller was suspended survive.
    // An existing id is overwritten, which is how "pending" becomes "capturing".
    auto items = jobsOf(database_->read(kJobsRecord));
    items[id] = Json{{"cameraId", cameraId}, {"status", status}};
    database_->write(kJobsRecord, Json{{"items", std::move(items)}});
}

Task<Json> CloudAccount::startRecording(std::string cameraId, std::int64_t seconds, std::vector<Json> cameras,
                                        std::shared_ptr<CompanionRuntime> runtime) {
    // The camera must be in the list the caller passed, and the length must equal one of
    // kDurations: 60 passes, 45 is refused. Both are settled before anything is sent.
    bool known = std::any_of(cameras.begin(), cameras.end(),
                             [&](const Json& camera) { return brindle::json::text(camera, "id") == cameraId; });
    if (!known || std::find(kDurations.begin(), kDurations.end(), seconds) == kDurations.end())
        throw HomeError(cloudtext::kBadRecordingRequest);

    Json enrolled = Json::array();
    for (const auto& camera : cameras) {
        const Json* id = brindle::json::member(camera, "id");
        const Json* name = brindle::json::member(camera, "name");
        enrolled.push_back(Json{{"id", id ? *id : Json("")}, {"name", name ? *name : Json("Camera")}});
    }
    Json enrolment{{"cameras", std::move(enrolled)}};
    co_await request("/cameras", "PUT", std::move(enrolment));

    Json prepare{{"action", "prepare"}, {"cameraId", cameraId}, {"seconds", seconds}};
    auto prepared = co_await request("/recordings", "POST", std::move(prepare));
    const Json* recording = brindle::json::object(prepared, "recording");
    auto id = recording ? brindle::json::text(*recording, "id") : std::nullopt;
    auto uploadUrl = brindle::json::text(prepared, "uploadUrl");
    // The id becomes a key of "cloudJobs" and later part of a helper path, so it is checked before
    // the job is written.
    if (!id || !isUuid(*id) || !uploadUrl) throw HomeError(cloudtext::kRecordingInvalid);

    // Written before the helper is asked, so a refresh can still follow the job when the helper's
    // answer gets lost.
    writeJob(*id, cameraId, "pending");

    Json answer;
    bool accepted = false;
    // A missing runtime, a failed helper request and a failed second writeJob all end the same
    // way: accepted stays false and the job stays in the record for refresh().
    try {
        RuntimeRequest capture;
        capture.path = "/v1/recordings";
        capture.method = "POST";
        capture.body = Json{{"id", *id}, {"cameraId", cameraId}, {"seconds", seconds}, {"uploadUrl", *uploadUrl}};
        if (!runtime) throw HomeError(cloudtext::kRecordingUncertain);
        answer = co_await runtime->request(std::move(capture));
        writeJob(*id, cameraId, "capturing");
        accepted = true;
    } catch (...) {}
    // Done on success and failure alike: the next unforced refresh then passes the time gap and
    // looks at the new job at once.
    lastRead_.reset();
    if (!accepted) throw HomeError(cloudtext::kRecordingUncertain);
    co_return answer;
}

Task<void> CloudAccount::refresh(std::shared_ptr<CompanionRuntime> runtime, bool force) {
    if (!connected() || refreshing_) co_return;
    // A gap of exactly 25 seconds still counts as too soon. Without a previous read the refresh
    // goes ahead.
    if (!force && lastRead_ && brindle::Clock::now() - *lastRead_ <= kRefreshGap) co_return;
    refreshing_ = true;
    try {
        co_await runRefresh(std::move(runtime));
    } catch (...) {
        // runRefresh reports its own failures; nothing else may escape.
    }
    // Reached after a failure too, because the catch swallows it; a flag left true would turn away
    // every later refresh.
    refreshing_ = false;
    changed();
}

Task<void> CloudAccount::runRefresh(std::shared_ptr<CompanionRuntime> runtime) {
    // Taken at the start, so a refresh that fails also holds back the next unforced one.
    lastRead_ = brindle::Clock::now();
    // This snapshot fixes which jobs are asked about and which may be pruned at the end.
    auto jobs = jobsOf(database_->read(kJobsRecord));
    Json helperStatuses = Json::object();
    for (const auto& [id, job] : jobs.items()) {
        // The id goes into the helper's path, so a key that is no UUID is never sent.
        if (!isUuid(id) || !runtime) continue;
        std::optional<std::string> status;
        try {
            RuntimeRequest state;
            state.path = "/v1/recordings/" + id;
            state.timeout = 3;
            status = brindle::json::text(co_await runtime->request(std::move(state)), "status");
        } catch (...) {}
        if (!status) continue;
        helperStatuses[id] = *status;
        if (*status == "failed") {
            // A report that does not get through is dropped; the helper's status is kept in
            // helperStatuses and still reaches the list through clipEntry().
            try {
                Json report{{"action", "failed"}, {"id", id}};
                co_await request("/recordings", "POST", std::move(report));
            } catch (...) {}
        }
    }

    Json listing;
    try {
        listing = co_await request("/recordings");
    } catch (const std::exception& error) {
        // Without a listing, the previous clips and the job record stay as they were; refresh()
        // still calls changed(), so the message is announced.
        message_ = error.what();
        co_return;
    }
    const Json* elements = brindle::json::array(listing, "recordings");
    std::vector<Json> entries;
    if (elements && brindle::json::isArrayOfObjects(*elements))
        for (const auto& element : *elements) {
            auto entry = clipEntry(element, helperStatuses);
            if (!entry.is_null()) entries.push_back(std::move(entry));
        }
    recordings_ = std::move(entries);

    std::set<std::string> open;
    for (const auto& entry : recordings_) {
        auto status = entry["status"].get<std::string>();
        if (status != "saved" && status != "failed") open.insert(entry["id"].get<std::string>());
    }
    try {
        // Read again because startRecording() may have added a job during the awaits. Only ids of
        // the snapshot can be erased: with A and B in the snapshot, C added since and only A open,
        // B goes while A and C stay.
        auto items = jobsOf(database_->read(kJobsRecord));
        for (const auto& [id, job] : jobs.items())
            if (!open.count(id)) items.erase(id);
        database_->write(kJobsRecord, Json{{"items", std::move(items)}});
        message_ = cloudtext::kRefreshed;
    } catch (const std::exception& error) {
        message_ = error.what();
    }
}

Json CloudAccount::clipEntry(const Json& element, const Json& helperStatuses) const {
    auto id = brindle::json::text(element, "id");
    // Null tells runRefresh() to leave the element out of the list.
    if (!id || !isUuid(*id)) return nullptr;
    auto kept = [&](const char* key, Json fallback) {
        const Json* value = brindle::json::member(element, key);
        return value ? *value : fallback;
    };
    // Seconds since the epoch, or 0 when the time is missing or unreadable. "2024-05-01T14:03:22"
    // fills indexes 0 to 18, so index 19 holds the "." of a fraction; with "Z" there, the value
    // stays 0.
    Json at = 0;
    if (auto createdAt = brindle::json::text(element, "createdAt"))
        // Only the form with fractional seconds ("…T14:03:22.123Z").
        if (createdAt->size() > 19 && (*createdAt)[19] == '.')
            if (auto time = brindle::dates::parseIso8601(*createdAt))
                at = std::chrono::duration<double>(time->time_since_epoch()).count();
    auto cloudStatus = brindle::json::text(element, "status").value_or("pending");
    std::string status;
    // The cloud's final states win over the helper: "ready" gives "saved" even if the helper said
    // "failed". Otherwise the helper's word is used, so cloud "pending" with helper "failed" gives
    // "failed", and runRefresh() then prunes the job.
    if (cloudStatus == "ready") {
        status = "saved";
    } else if (cloudStatus == "failed") {
        status = "failed";
    } else {
        status = brindle::json::text(helperStatuses, *id).value_or("pending");
    }
    // "id" and "status" are strings here whatever the element held; runRefresh() relies on that
    // when it reads them back with get<std::string>(). The kept() fields pass on the element's own
    // values, unchecked.
    return Json{{"id", *id},
                {"cameraId", kept("cameraId", "")},
                {"name", kept("name", "Camera")},
                {"seconds", kept("seconds", 0)},
                {"at", at},
                {"status", status},
                {"storage", "cloud"},
                {"bytes", kept("bytes", 0)}};
}

}  // namespace orvello
