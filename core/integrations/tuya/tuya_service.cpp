#include "core/integrations/tuya/tuya_service.h"

#include "core/integrations/tuya/unavailable_cloud.h"

namespace brindle {

Json TuyaService::publicInfo() const {
    auto held = credentials();
    return Json{{"configured", isConfigured()},
                {"accessId", held ? held->accessId : std::string()},
                {"region", held ? held->region : std::string("eu")},
                {"hasSecret", held && !held->accessSecret.empty()}};
}

namespace {

// The project until the cloud client is built in: it holds no credentials
// and so is never the active cloud.
class UnconfiguredTuya final : public UnavailableCloud<TuyaService> {
public:
    explicit UnconfiguredTuya(std::filesystem::path directory)
        : UnavailableCloud("Connect Smart Life first"), file_(std::move(directory) / "tuya.json") {}

    std::optional<Credentials> credentials() const override { return std::nullopt; }
    void save(std::optional<Credentials>) override {
        throw Failure("Tuya projects cannot be connected in this version.");
    }

private:
    std::filesystem::path file_;
};

}  // namespace

std::shared_ptr<TuyaService> TuyaService::create(const std::filesystem::path& directory) {
    return std::make_shared<UnconfiguredTuya>(directory);
}

}  // namespace brindle
