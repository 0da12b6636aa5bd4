#include "core/integrations/hue/hue_service.h"

#include <utility>

namespace brindle {
namespace {

// The service until the bridge client is built in: it keeps its store and
// holds no pairing, so the hub neither lists, polls nor commands it.
class UnpairedHue final : public HueService {
public:
    explicit UnpairedHue(std::shared_ptr<SecretStore> vault) : vault_(std::move(vault)) {}

    bool isConnected() const override { return false; }
    Json info() const override { return Json{{"connected", false}}; }
    Task<std::vector<ServiceDevice>> devices() override {
        throw ServiceFailure("Pair a Hue Bridge first");
        co_return std::vector<ServiceDevice>{};
    }
    Task<std::map<std::string, DeviceReading>> read(std::set<std::string>) override {
        throw ServiceFailure("Pair a Hue Bridge first");
        co_return std::map<std::string, DeviceReading>{};
    }
    Task<void> send(DeviceKind kind, std::string, Json, Json) override {
        if (kind != DeviceKind::light) throw ServiceFailure("Hue has no air conditioners");
        throw ServiceFailure("Pair a Hue Bridge first");
        co_return;
    }
    void disconnect() override {}
    std::optional<Json> shareable() const override { return std::nullopt; }
    void adopt(const std::optional<Json>&) override {}

private:
    std::shared_ptr<SecretStore> vault_;
};

}  // namespace

std::shared_ptr<HueService> HueService::create(Executor, std::shared_ptr<SecretStore> vault) {
    return std::make_shared<UnpairedHue>(std::move(vault));
}

}  // namespace brindle
