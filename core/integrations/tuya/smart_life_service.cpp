#include "core/integrations/tuya/smart_life_service.h"

#include "core/integrations/tuya/unavailable_cloud.h"

#include <utility>

namespace brindle {

Json SmartLifeService::publicInfo() const {
    auto held = session();
    return Json{{"connected", isConfigured()},
                {"userCode", held ? held->userCode : std::string()},
                {"account", held ? held->username : std::string()}};
}

namespace {

// The account until the cloud client is built in: it keeps its store, holds
// no sign-in and so is never the active cloud.
class SignedOutSmartLife final : public UnavailableCloud<SmartLifeService> {
public:
    explicit SignedOutSmartLife(std::shared_ptr<SecretStore> vault)
        : UnavailableCloud("Connect Smart Life first"), vault_(std::move(vault)) {}

    std::optional<Session> session() const override { return std::nullopt; }
    Task<LoginStart> beginLogin(std::string userCode) override {
        if (userCode.find_first_not_of(" \t\r\n\v\f") == std::string::npos)
            throw Failure("Enter the User Code from the Smart Life app first.");
        throw Failure("Smart Life sign-in is not available in this version.");
        co_return LoginStart{};
    }
    Task<bool> finishLogin(std::string, std::string) override {
        throw Failure("Smart Life sign-in is not available in this version.");
        co_return false;
    }
    void signOut() override {}
    Task<Json> diagnostics(std::vector<std::string>) override { co_return Json::object(); }

private:
    std::shared_ptr<SecretStore> vault_;
};

}  // namespace

std::shared_ptr<SmartLifeService> SmartLifeService::create(std::shared_ptr<SecretStore> vault) {
    return std::make_shared<SignedOutSmartLife>(std::move(vault));
}

}  // namespace brindle
