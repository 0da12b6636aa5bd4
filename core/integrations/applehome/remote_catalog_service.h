#pragma once
// The Apple Home catalogue: a read-only device integration whose device list
// is the JSON file "homekit-devices.json" in the hub's folder instead of a live
// connection. It lists devices; it never reads their state or commands them
// (controlsDevices() is false, so the hub neither polls nor commands it).
//
// The file is read once, when the service is built; a missing or damaged file
// is an empty catalogue. The service never rewrites the file on its own: only
// update() writes it and disconnect() deletes it.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/devices/device_service.h"
#include "core/runtime/json.h"

namespace brindle {

class RemoteCatalogService : public DeviceService {
public:
    // The file name inside the hub's folder.
    static constexpr const char* kFileName = "homekit-devices.json";

    // The service the hub builds: "homekit", "Apple Home", over
    // `hubDirectory`/"homekit-devices.json".
    explicit RemoteCatalogService(std::filesystem::path hubDirectory);
    // A catalogue with its own id, title and file.
    RemoteCatalogService(std::string id, std::string title, std::filesystem::path file);

    std::string id() const override { return id_; }
    std::string title() const override { return title_; }
    // Whether "devices" is a list of objects with at least one element.
    bool isConnected() const override;
    // {"connected", "remote": true, "from", "updated", "count"}.
    Json info() const override;

    // The catalogue's valid entries in file order; never fails.
    Task<std::vector<ServiceDevice>> devices() override;
    // Always empty: the catalogue holds no readings.
    Task<std::map<std::string, DeviceReading>> read(std::set<std::string> ids) override;
    // Does nothing: catalogue devices are not commanded from here.
    Task<void> send(DeviceKind kind, std::string id, Json patch, Json state) override;
    bool controlsDevices() const override { return false; }
    // Empties the catalogue and deletes its file; onChange is not called.
    void disconnect() override;

    // Replaces the catalogue by `devices` (kept as given) from the device
    // named `from`, stamps it with the current time, writes the file and
    // calls onChange. A failed write is ignored; the catalogue keeps the new
    // content.
    void update(std::vector<Json> devices, const std::string& from);

    const std::filesystem::path& file() const { return file_; }

private:
    // The "devices" list when it is a list whose every element is an object.
    const Json* deviceObjects() const;

    std::string id_;
    std::string title_;
    std::filesystem::path file_;
    Json catalog_ = Json::object();
};

}  // namespace brindle
