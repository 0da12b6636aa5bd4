#include "core/integrations/homeassistant/home_assistant_service.h"

#include <utility>

namespace brindle {
namespace {

// The service until the server client is built in: it keeps its store and
// holds no connection, so the hub neither lists, polls nor commands it.
class UnconnectedHomeAssistant final : public HomeAssistantService {
public:
    explicit UnconnectedHomeAssistant(std::shared_ptr<SecretStore> vault) : vault_(std::move(vault)) {}

    bool isConnected() const override { return false; }
    Json info() const override { return Json{{"connected", false}}; }
    Task<std::vector<ServiceDevice>> devices() override {
        throw ServiceFailure("Connect Home Assistant first");
        co_return std::vector<ServiceDevice>{};
    }
    Task<std::map<std::string, DeviceReading>> read(std::set<std::string>) override {
        throw ServiceFailure("Connect Home Assistant first");
        co_return std::map<std::string, DeviceReading>{};
    }
    Task<void> send(DeviceKind, std::string, Json, Json) override {
        throw ServiceFailure("Connect Home Assistant first");
        co_return;
    }
    void disconnect() override {}
    std::optional<Json> shareable() const override { return std::nullopt; }
    void adopt(const std::optional<Json>&) override {}

private:
    std::shared_ptr<SecretStore> vault_;
};

}  // namespace

std::shared_ptr<HomeAssistantService> HomeAssistantService::create(Executor, std::shared_ptr<SecretStore> vault) {
    return std::make_shared<UnconnectedHomeAssistant>(std::move(vault));
}

}  // namespace brindle
