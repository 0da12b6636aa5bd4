/*
 * Serves a device list out of a JSON object held in catalog_, loaded from disk once at
 * construction. The queries interpret catalog_ afresh on each call, so damaged content shows up as
 * default values, skipped entries or an empty list. update() and disconnect() replace catalog_
 * first and touch the file afterwards, so what the service reports does not depend on the disk
 * operation succeeding. Reading and commanding are coroutines that finish at once.
 */
#include "core/integrations/applehome/remote_catalog_service.h"

#include <unistd.h>

#include <chrono>

#include "core/runtime/clock.h"
#include "core/runtime/files.h"
#include "core/runtime/strict_json.h"

namespace brindle {
namespace {

// A catalogue lists a home's devices; a file past this size is treated as
// unreadable rather than parsed.
constexpr std::size_t kMaxCatalogBytes = 16u << 20;

// A file that cannot be read and text that is not a JSON object both give an empty object, so the
// constructor needs no error path.
Json loadCatalog(const std::filesystem::path& file) {
    auto data = files::readFile(file, kMaxCatalogBytes);
    if (!data) return Json::object();
    auto parsed = json::parseObject(*data);
    return parsed ? std::move(*parsed) : Json::object();
}

// All or nothing: one element that is not text discards the names gathered before it, so
// ["brightness", 3] gives an empty list.
std::vector<std::string> capabilityNames(const Json& entry) {
    const Json* list = json::array(entry, "capabilities");
    if (!list) return {};
    std::vector<std::string> names;
    for (const auto& name : *list) {
        if (!name.is_string()) return {};
        names.push_back(name.get<std::string>());
    }
    return names;
}

}  // namespace

RemoteCatalogService::RemoteCatalogService(std::filesystem::path hubDirectory)
    : RemoteCatalogService("homekit", "Apple Home", std::move(hubDirectory) / kFileName) {}

// The catalogue is loaded from the member file_, because the parameter has been moved from by
// then. This relies on file_ being declared before catalog_ in the class.
RemoteCatalogService::RemoteCatalogService(std::string id, std::string title, std::filesystem::path file)
    : id_(std::move(id)), title_(std::move(title)), file_(std::move(file)), catalog_(loadCatalog(file_)) {}

// The result points into catalog_, so it must not be kept across update() or disconnect(). An
// empty list passes; requiring an element is left to isConnected().
const Json* RemoteCatalogService::deviceObjects() const {
    const Json* list = json::array(catalog_, "devices");
    if (!list) return nullptr;
    for (const auto& entry : *list)
        if (!entry.is_object()) return nullptr;
    return list;
}

bool RemoteCatalogService::isConnected() const {
    const Json* list = deviceObjects();
    return list && !list->empty();
}

Json RemoteCatalogService::info() const {
    // Counts the unchecked list, so [{}, 5] reports a count of 2 while "connected" is false.
    const Json* list = json::array(catalog_, "devices");
    Json info = Json::object();
    info["connected"] = isConnected();
    info["remote"] = true;
    info["from"] = json::text(catalog_, "from").value_or("");
    info["updated"] = json::number(catalog_, "updated").value_or(0.0);
    info["count"] = list ? static_cast<std::int64_t>(list->size()) : std::int64_t{0};
    return info;
}

Task<std::vector<ServiceDevice>> RemoteCatalogService::devices() {
    std::vector<ServiceDevice> out;
    const Json* list = deviceObjects();
    if (!list) co_return out;
    for (const auto& entry : *list) {
        auto id = json::text(entry, "id");
        auto name = json::text(entry, "name");
        auto kind = deviceKindFromRaw(json::text(entry, "kind").value_or(""));
        // An entry without an id, a name or a known kind is skipped alone; the entries after it
        // are still listed.
        if (!id || !name || !kind) continue;
        ServiceDevice device(std::move(*id), std::move(*name), *kind, json::text(entry, "room"));
        device.online = json::truth(entry, "online").value_or(true);
        device.capabilities = capabilityNames(entry);
        auto min = json::readDouble(entry, "min");
        auto max = json::readDouble(entry, "max");
        if (min && max) device.range = ValueRange{*min, *max};
        device.detail = json::text(entry, "detail").value_or("");
        out.push_back(std::move(device));
    }
    co_return out;
}

Task<std::map<std::string, DeviceReading>> RemoteCatalogService::read(std::set<std::string> /*ids*/) {
    co_return std::map<std::string, DeviceReading>{};
}

Task<void> RemoteCatalogService::send(DeviceKind /*kind*/, std::string /*id*/, Json /*patch*/, Json /*state*/) {
    co_return;
}

void RemoteCatalogService::disconnect() {
    catalog_ = Json::object();
    // Only a file is removed; a missing file is no error.
    (void)::unlink(file_.c_str());
}

void RemoteCatalogService::update(std::vector<Json> devices, const std::string& from) {
    auto seconds = std::chrono::duration<double>(Clock::wallNow().time_since_epoch()).count();
    Json fresh = Json::object();
    fresh["devices"] = Json(std::move(devices));
    fresh["from"] = from;
    fresh["updated"] = seconds;
    catalog_ = std::move(fresh);
    // The folder belongs to the hub and is not created here; a list that
    // cannot be written as JSON or a failed write leaves the old file.
    if (auto data = json::encodeStrict(catalog_, -1)) (void)files::writeAtomic(file_, *data);
    // Runs last, so a listener that queries the service sees the new list.
    if (onChange) onChange();
}

}  // namespace brindle
