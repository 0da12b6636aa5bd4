#include "app/model/cloud_client.h"

#include "app/storage/home_error.h"

namespace orvello {

namespace {

constexpr const char* kNoAccount = "Connect your Orvello cloud account in Connections first.";

}  // namespace

brindle::Json DisconnectedCloud::info() const {
    return brindle::Json{
        {"connected", false}, {"linking", false}, {"name", "Orvello account"}, {"expiresAt", 0}, {"message", ""}};
}

void DisconnectedCloud::connect() { throw HomeError(kNoAccount); }

brindle::Task<brindle::Json> DisconnectedCloud::startRecording(std::string, std::int64_t, std::vector<brindle::Json>,
                                                               std::shared_ptr<CompanionRuntime>) {
    throw HomeError(kNoAccount);
    co_return brindle::Json();
}

brindle::Task<brindle::Json> DisconnectedCloud::save(brindle::Json, bool) {
    throw HomeError(kNoAccount);
    co_return brindle::Json();
}

brindle::Task<brindle::Json> DisconnectedCloud::load() {
    throw HomeError(kNoAccount);
    co_return brindle::Json();
}

}  // namespace orvello
