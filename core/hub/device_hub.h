#pragma once
// The device hub: the one object through which the application reaches every
// device integration. It owns the two data-point clouds (Tuya project, Smart
// Life account), Home Assistant, Hue, the Apple Home catalogue, the infrared
// sequencer and the command event log; it ties the application's device ids
// to integration devices (links), routes device commands, polls readings,
// lists devices and reports each integration's connection.
//
// Everything runs on the main executor. The hub is always held by a
// std::shared_ptr (create()); callbacks it installs, its pending change
// notice and its command tasks hold it weakly.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/devices/device_service.h"
#include "core/devices/event_log.h"
#include "core/integrations/homeassistant/home_assistant_service.h"
#include "core/integrations/hue/hue_service.h"
#include "core/integrations/tuya/infrared_remote.h"
#include "core/integrations/tuya/smart_life_service.h"
#include "core/integrations/tuya/tuya_mapper.h"
#include "core/integrations/tuya/tuya_service.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace brindle {

class SecretStore;

class DeviceHub : public std::enable_shared_from_this<DeviceHub> {
public:
    // From a store name ("smartlife", "homeassistant", "hue") to the store
    // that integration keeps its saved record in.
    using SecretFactory = std::function<std::shared_ptr<SecretStore>(const std::string& name)>;
    // Receives a command's one reply.
    using Reply = std::function<void(Json reply)>;

    // How the hub builds what it owns. An empty member selects the standard
    // one; hosts and tests put their own in its place.
    struct Builders {
        std::function<std::shared_ptr<TuyaService>(const std::filesystem::path& directory)> tuya;
        std::function<std::shared_ptr<SmartLifeService>(std::shared_ptr<SecretStore>)> smartLife;
        // Home Assistant and Hue listen for changes from their construction
        // on, so they get the hub's executor.
        std::function<std::shared_ptr<HomeAssistantService>(Executor, std::shared_ptr<SecretStore>)> homeAssistant;
        std::function<std::shared_ptr<HueService>(Executor, std::shared_ptr<SecretStore>)> hue;
        std::function<std::shared_ptr<InfraredRemote>()> infrared;
        std::shared_ptr<const TuyaMapper> mapper;
    };

    // A link to a device of a DeviceService, or a sensor-only link (kind ac,
    // empty service and id, a sensor present).
    struct Sensor {
        std::string service;
        std::string id;
        bool operator==(const Sensor&) const = default;
    };
    struct Link {
        DeviceKind kind = DeviceKind::light;
        std::string service;
        std::string id;
        std::optional<Sensor> sensor;
        bool operator==(const Link&) const = default;
    };
    // A link to a cloud device: "light" or "ac", and the entry's "tuya"
    // dictionary exactly as it stood ("deviceId", maybe "sensorId").
    struct CloudLink {
        std::string kind;
        Json link;
        bool operator==(const CloudLink&) const = default;
    };

    // What allDevices() returns: the device records, the error text of
    // each source whose listing failed ("smartlife", "homeassistant", "hue",
    // "homekit"), and every source by id with its title ("Smart Life",
    // "Home Assistant", "Philips Hue", "Apple Home") and whether it was
    // asked for its devices (it is connected: a cloud signed in or set up, a
    // service with a saved connection).
    struct Source {
        std::string title;
        bool asked = false;
    };
    struct DeviceList {
        std::vector<Json> devices;
        std::map<std::string, std::string> errors;
        std::map<std::string, Source> sources;
    };

    // Builds the hub on `directory` (created owner-only, with its parents,
    // when missing). `secret` (default: a FileSecretStore "<name>.json" in the
    // directory) is called exactly three times, here, with "smartlife",
    // "homeassistant" and "hue" in that order. `homeKit` (default: the Apple
    // Home catalogue of the directory) is the third service. Never fails.
    static std::shared_ptr<DeviceHub> create(Executor executor, std::filesystem::path directory, SecretFactory secret,
                                             std::shared_ptr<DeviceService> homeKit, Builders builders = {});
    ~DeviceHub();
    DeviceHub(const DeviceHub&) = delete;
    DeviceHub& operator=(const DeviceHub&) = delete;

    EventLog& log() const { return *log_; }
    const std::shared_ptr<HomeAssistantService>& homeAssistant() const { return homeAssistant_; }
    const std::shared_ptr<HueService>& hue() const { return hue_; }
    const std::shared_ptr<DeviceService>& homeKit() const { return homeKit_; }
    // Home Assistant, Hue, the catalogue: always all three, in this order.
    std::vector<std::shared_ptr<DeviceService>> services() const { return {homeAssistant_, hue_, homeKit_}; }

    // Called when the owner should refresh: 0.3 s after the last change
    // notice of a service, and after a failed device command.
    std::function<void()> onStale;

    bool isConnected() const;
    bool hasLinks() const;
    bool canPoll() const;
    int linkedDeviceCount() const;

    // Replaces every link with those of the document {"lights": [...],
    // "acs": [...]} (anything but an object: no links) and tells every
    // service which of its devices to watch. Never fails.
    void setLinks(const Json& document);
    const std::map<std::string, CloudLink>& cloudLinks() const { return links_; }
    const std::map<std::string, Link>& serviceLinks() const { return serviceLinks_; }
    const std::map<std::string, Sensor>& tuyaSensors() const { return tuyaSensors_; }

    // Routes one command {"id", "patch", "state"} to the device's integration
    // or cloud. `reply` is called exactly once, on the main executor: {"ok":
    // true}; {"error": sentence}; or {"error": sentence, "failed": [settings]}
    // for settings an infrared remote refused. A device without a usable
    // route is answered at once with kNotConnected.
    void command(const Json& message, Reply reply);
    static constexpr const char* kNotConnected = "This device is not connected right now.";

    // Readings of every linked device: {"lights", "acs", "features"} keyed by
    // application device id, or nothing when no source answered. Never fails.
    Task<std::optional<Json>> poll();
    // Why linked devices have no reading: the sentence of each source whose
    // read failed, by source id ("smartlife", "homeassistant", "hue";
    // kReadFailed for a failure without one), and the application ids of
    // the linked devices whose source read them and reported them offline.
    struct Unread {
        std::map<std::string, std::string> failures;
        std::set<std::string> offline;
    };
    // What readAll() returns: the readings poll() gives, and why a device
    // has none.
    struct Readings {
        std::optional<Json> readings;
        Unread unread;
    };
    static constexpr const char* kReadFailed = "The devices could not be read.";
    // The same reads as poll(), telling besides why a linked device has no
    // reading. Never fails.
    Task<Readings> readAll();

    // The active cloud's raw device records. Throws "Connect Smart Life
    // first" without an active cloud; the cloud's own errors pass through.
    Task<std::vector<Json>> listDevices();
    // Every device of the active cloud and of each connected service, with
    // one error text per failing source and every source as DeviceList
    // tells. Never fails.
    Task<DeviceList> allDevices();
    // A raw cloud record as the application's device record.
    static Json smartLifeDevice(const Json& raw);

    // The connection cards: "smartlife" and each service's info under its id.
    Json servicesInfo() const;
    Json smartLifeInfo() const;
    bool isSmartLifeConnected() const;
    std::string smartLifeUserCode() const;
    std::string smartLifeAccount() const;
    // The two steps of the Smart Life QR sign-in. finishLogin is false while
    // the code has not been scanned; every failure (a failed save included)
    // is thrown with its own sentence.
    Task<SmartLifeService::LoginStart> beginLogin(std::string userCode);
    Task<bool> finishLogin(std::string token, std::string userCode);
    void signOut();
    Task<Json> diagnostics(std::vector<std::string> ids);

    Json tuyaInfo() const;
    // Saves the Tuya project credentials (an access id of blanks clears
    // them; an empty secret keeps the stored one). The save's errors pass
    // through.
    void saveTuya(const std::string& accessId, const std::string& accessSecret, const std::string& region);

    // The Home Assistant and Hue connections as plain dictionaries, and their
    // hand-over.
    Json shareableConnections() const;
    void adoptConnections(const Json& connections);

private:
    struct Gate;

    DeviceHub(Executor executor, std::filesystem::path directory, SecretFactory secret,
              std::shared_ptr<DeviceService> homeKit, Builders builders);

    std::shared_ptr<DeviceService> service(const std::string& id) const;
    std::shared_ptr<DeviceCloud> cloud() const;
    static bool takesCommands(const std::shared_ptr<DeviceService>& service);
    void scheduleRefresh();
    void watchLinks();
    static std::optional<Sensor> sensorLink(const Json* value);

    std::shared_ptr<Gate> chain(const std::string& key, std::shared_ptr<Gate>& predecessor);
    static Task<void> runServiceCommand(std::weak_ptr<DeviceHub> hub, std::shared_ptr<EventLog> log,
                                        std::shared_ptr<Gate> predecessor, std::shared_ptr<Gate> gate,
                                        std::shared_ptr<DeviceService> service, Link link, std::string appId,
                                        Json patch, Json state, Reply reply);
    static Task<void> runCloudCommand(std::weak_ptr<DeviceHub> hub, std::shared_ptr<EventLog> log,
                                      std::shared_ptr<Gate> predecessor, std::shared_ptr<Gate> gate,
                                      std::shared_ptr<DeviceCloud> cloud, std::shared_ptr<const TuyaMapper> mapper,
                                      std::shared_ptr<InfraredRemote> infrared, std::string deviceId, CloudLink link,
                                      Json patch, Json state, std::string appId, Reply reply);
    static Task<void> post(std::shared_ptr<EventLog> log, std::shared_ptr<DeviceCloud> cloud,
                           std::vector<Json> commands, std::string deviceId, std::string appId);
    static void raiseStale(const std::weak_ptr<DeviceHub>& hub);

    // The two halves of readAll(), each noting in `read` why a source or a
    // device gave no reading.
    Task<std::optional<Json>> pollCloud(Readings& read);
    Task<std::optional<Json>> pollServices(Readings& read);

    Executor executor_;
    std::shared_ptr<EventLog> log_;
    std::shared_ptr<TuyaService> tuya_;
    std::shared_ptr<SmartLifeService> smartLife_;
    std::shared_ptr<HomeAssistantService> homeAssistant_;
    std::shared_ptr<HueService> hue_;
    std::shared_ptr<DeviceService> homeKit_;
    std::shared_ptr<InfraredRemote> infrared_;
    std::shared_ptr<const TuyaMapper> mapper_;

    std::map<std::string, CloudLink> links_;
    std::map<std::string, Link> serviceLinks_;
    std::map<std::string, Sensor> tuyaSensors_;
    std::map<std::string, std::shared_ptr<Gate>> commandTails_;
    Debouncer refresh_;
};

}  // namespace brindle
