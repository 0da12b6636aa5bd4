// The device operations of the Smart Life account: homes and their devices,
// details and status in chunks, data-point schemas, commands, diagnostics.
#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <utility>

#include "core/integrations/tuya/smart_life_client.h"
#include "core/integrations/tuya/smart_life_transport.h"

namespace brindle {

namespace {

// Reads homes, devices, statuses and schemas through request() and sends commands the same way.
// Two maps are shared between the calls: codes_ holds the codes seen per device, and ranges_ holds
// the number ranges from its schema. A device's presence in ranges_, even with an empty table,
// means its schema has been asked for, and both status() and prepare() go by that. Members of an
// answer with an unexpected shape are skipped, while refused home, status and command requests
// reach the caller as exceptions.
constexpr std::size_t kChunk = 20;
// New devices' schemas asked for at once, at most.
constexpr std::size_t kSchemasAtOnce = 8;
constexpr std::array<const char*, 2> kSchemaLists{"status", "functions"};
constexpr std::array<const char*, 6> kDiagnosedMembers{"name", "category", "product_name", "online", "status", "sub"};
constexpr const char* kHomesPath = "/v1.0/m/life/users/homes";
constexpr const char* kHomeDevicesPath = "/v1.0/m/life/ha/home/devices";
constexpr const char* kDetailsPath = "/v1.0/m/life/ha/devices/detail";

// A query of one member.
Json queryOf(const char* key, std::string value) {
    Json query = Json::object();
    query[key] = std::move(value);
    return query;
}

std::string schemaPath(const std::string& id);
std::string statusPath(const std::string& id);
std::string commandsPath(const std::string& id);

// The entry of one listed device.
Json entryOf(const Json& device, const std::string& id, const std::vector<std::string>& codes,
             const std::string& home) {
    // A device without a name is shown by its id. Other missing text becomes "", and a missing
    // "online" counts as offline.
    return Json{{"id", id},
                {"name", json::text(device, "name").value_or(id)},
                {"category", json::text(device, "category").value_or("")},
                {"product", json::text(device, "product_name").value_or("")},
                {"online", json::truth(device, "online").value_or(false)},
                {"codes", codes},
                {"home", home}};
}

// The elements of a list that are objects; anything else gives none.
std::vector<const Json*> objectsOf(const Json& list) {
    // The pointers lead into `list`, so the caller must keep that Json alive and unchanged while
    // using them. Each caller here holds the answer in a local variable.
    std::vector<const Json*> objects;
    if (!list.is_array()) return objects;
    for (const auto& element : list)
        if (element.is_object()) objects.push_back(&element);
    return objects;
}

// The text codes of a status list, in list order.
std::vector<std::string> codesIn(const Json* status) {
    std::vector<std::string> codes;
    if (!status) return codes;
    for (const auto& point : *status)
        if (auto code = json::text(point, "code")) codes.push_back(*code);
    return codes;
}

// Joins the half-open range [from, to). The comma test compares with `from`, not 0, so a second
// chunk starting at index 20 gets no leading comma.
std::string joinedIds(const std::vector<std::string>& ids, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += (i > from ? "," : "") + ids[i];
    return text;
}

// A device id for a request path, or "Bad request URL".
const std::string& pathValue(const std::string& id) {
    // Throws while the path is still being built, so a bad id never leads to a request.
    if (!smartlife::isUrlValue(id)) throw SmartLifeService::Failure(kBadRequestUrl);
    return id;
}

std::string schemaPath(const std::string& id) { return "/v1.1/m/life/" + pathValue(id) + "/specifications"; }
std::string statusPath(const std::string& id) { return "/v1.0/m/life/devices/" + pathValue(id) + "/status"; }
std::string commandsPath(const std::string& id) { return "/v1.1/m/thing/" + pathValue(id) + "/commands"; }

Json commandBody(std::vector<Json> commands) {
    Json body = Json::object();
    body["commands"] = Json(std::move(commands));
    return body;
}

}  // namespace

Task<std::vector<Json>> SmartLifeClient::listDevices() {
    std::vector<Json> entries;
    Json homes = co_await request("GET", kHomesPath);
    for (const Json* home : objectsOf(homes)) {
        // The owner id may come as text or as a number. An integer such as 123 is dumped as "123",
        // and a fraction-typed number goes through codeOf. A home whose id yields no text is
        // skipped, since its devices could not be queried.
        std::string ownerId;
        const Json* owner = json::member(*home, "ownerId");
        if (owner && owner->is_string()) {
            ownerId = owner->get<std::string>();
        } else if (owner && (owner->is_number_integer() || owner->is_number_unsigned())) {
            ownerId = owner->dump();
        } else if (owner && owner->is_number_float()) {
            ownerId = codeOf(Json{{"code", *owner}});
            if (ownerId.empty()) continue;
        } else {
            continue;
        }
        std::string homeName = json::text(*home, "name").value_or("");
        Json devices = co_await request("GET", kHomeDevicesPath, queryOf("homeId", ownerId));
        for (const Json* device : objectsOf(devices)) {
            auto id = json::text(*device, "id");
            if (!id) continue;
            auto codes = codesIn(json::array(*device, "status"));
            codes_[*id] = CodeSet(codes.begin(), codes.end());
            entries.push_back(entryOf(*device, *id, codes, homeName));
        }
    }
    co_return entries;
}

Task<std::map<std::string, Json>> SmartLifeClient::status(std::vector<std::string> ids) {
    std::map<std::string, Json> statuses;
    // 45 ids make three requests, for 0–19, 20–39 and 40–44. No ids make none and give an empty
    // map.
    for (std::size_t from = 0; from < ids.size(); from += kChunk) {
        std::size_t to = std::min(ids.size(), from + kChunk);
        Json details = co_await request("GET", kDetailsPath, queryOf("devIds", joinedIds(ids, from, to)));
        for (const Json* device : objectsOf(details)) {
            auto id = json::text(*device, "id");
            const Json* points = json::array(*device, "status");
            // A device without an id or a status list is left out of the result, so callers must
            // expect fewer entries than ids.
            if (!id || !points) continue;
            statuses[*id] = *points;
            // Adds to the known codes rather than replacing them, so codes learned from the schema
            // stay.
            for (auto& code : codesIn(points)) codes_[*id].insert(std::move(code));
        }
    }
    // All loaders draw from this one queue, and each holds a share in its ownership. An id listed
    // twice in `ids` is queued twice; loadSchemas checks ranges_ again before asking.
    auto pending = std::make_shared<std::deque<std::string>>();
    for (const auto& id : ids)
        if (!ranges_.contains(id)) pending->push_back(id);
    if (!pending->empty()) {
        // Side by side, kSchemasAtOnce at a time, and all within one
        // request's limit: a first read of a large home waits one limit for
        // them, not one a device. What was not loaded by then is asked for
        // at the next read.
        auto deadline = Clock::now() + settings_.timeout;
        std::vector<Task<void>> loaders;
        for (std::size_t i = 0; i < std::min(kSchemasAtOnce, pending->size()); ++i)
            loaders.push_back(loadSchemas(pending, deadline));
        // The loaders come in as a parameter, not a capture, so the coroutine's own frame keeps
        // them alive across its suspension.
        auto all = [](std::vector<Task<void>> loaders) -> Task<bool> {
            co_await allOf(std::move(loaders));
            co_return true;
        };
        // The outcome is not looked at: the statuses already read are returned even when some
        // schemas are still missing.
        co_await withinLimit(all(std::move(loaders)), settings_.timeout);
    }
    co_return statuses;
}

Task<void> SmartLifeClient::loadSchemas(std::shared_ptr<std::deque<std::string>> pending, Clock::time_point deadline) {
    while (!pending->empty() && Clock::now() < deadline) {
        // The id is taken off the queue before the co_await, so no other loader can pick up the
        // same entry while this one waits.
        std::string id = std::move(pending->front());
        pending->pop_front();
        // A command may have loaded it meanwhile.
        if (!ranges_.contains(id)) co_await loadSchema(std::move(id));
    }
}

Task<void> SmartLifeClient::loadSchema(std::string deviceId) {
    // The empty table is set before the request suspends, so that other callers see the device as
    // asked for and do not ask again.
    ranges_[deviceId] = RangeTable{};
    Json schema;
    try {
        schema = co_await request("GET", schemaPath(deviceId));
    } catch (const std::exception&) {
        if (isCancellation(std::current_exception())) {
            // Cut short by the read's limit (or the read's end): it is asked
            // for again next time.
            if (auto mark = ranges_.find(deviceId); mark != ranges_.end() && mark->second.empty()) ranges_.erase(mark);
            throw;
        }
        // The empty mark stays after a refusal, which is what keeps the schema from being
        // requested at every read.
        co_return;
    }
    if (!schema.is_object()) co_return;
    CodeSet codes;
    // Read after the request returns, so codes that status() added during the wait are kept.
    // Nothing suspends between here and the writes below.
    if (auto known = codes_.find(deviceId); known != codes_.end()) codes = known->second;
    RangeTable ranges;
    // A code in both lists takes the range of "functions", read last: 0 to 100 in "status" and 10
    // to 1000 in "functions" gives 10 to 1000. If the later item lacks min or max, the earlier
    // range stands.
    for (const char* member : {"status", "functions"}) {
        const Json* items = json::member(schema, member);
        if (!items) continue;
        for (const Json* item : objectsOf(*items)) {
            auto code = json::text(*item, "code");
            if (!code) continue;
            codes.insert(*code);
            // "values" is itself JSON held in a string, such as {"min":10,"max":1000}, hence the
            // second parse. A code without a usable range still counts as known.
            auto values = json::text(*item, "values");
            if (!values) continue;
            auto parsed = json::parseObject(*values);
            if (!parsed) continue;
            auto min = json::number(*parsed, "min");
            auto max = json::number(*parsed, "max");
            if (min && max) ranges[*code] = ValueRange{*min, *max};
        }
    }
    codes_[deviceId] = std::move(codes);
    ranges_[deviceId] = std::move(ranges);
}

Task<void> SmartLifeClient::prepare(std::string deviceId) {
    // An empty mark is enough to return here, so having been prepared does not promise that any
    // ranges are known.
    if (ranges_.contains(deviceId)) co_return;
    co_await loadSchema(std::move(deviceId));
}

Task<void> SmartLifeClient::send(std::vector<Json> commands, std::string deviceId) {
    // With nothing to send, no request is made and the id is not checked.
    if (commands.empty()) co_return;
    co_await request("POST", commandsPath(deviceId), Json::object(), commandBody(std::move(commands)));
}

Task<Json> SmartLifeClient::diagnostics(std::vector<std::string> ids) {
    Json report = Json::object();
    Json details;
    try {
        details = co_await request("GET", kDetailsPath, queryOf("devIds", joinedIds(ids, 0, ids.size())));
    } catch (const std::exception&) {
        if (isCancellation(std::current_exception())) throw;
        // A refused details request gives an empty report instead of an error; only cancellation
        // passes through.
        co_return report;
    }
    for (const Json* device : objectsOf(details)) {
        auto id = json::text(*device, "id");
        if (!id) continue;
        Json entry = Json::object();
        for (const char* member : kDiagnosedMembers) {
            const Json* value = json::member(*device, member);
            // A missing member is written as null, so every entry has the same keys.
            entry[member] = value ? *value : Json();
        }
        try {
            // Calls request() directly instead of loadSchema, so the report carries the raw answer
            // or its error and leaves codes_ and ranges_ untouched.
            entry["specification"] = co_await request("GET", schemaPath(*id));
        } catch (const std::exception&) {
            if (isCancellation(std::current_exception())) throw;
            entry["specification_error"] = sentenceOf(std::current_exception());
        }
        // Has its own try block, so a refused schema does not keep this answer out of the report.
        try {
            entry["strategy"] = co_await request("GET", statusPath(*id));
        } catch (const std::exception&) {
            if (isCancellation(std::current_exception())) throw;
            entry["strategy_error"] = sentenceOf(std::current_exception());
        }
        report[*id] = std::move(entry);
    }
    co_return report;
}

}  // namespace brindle
