/*
 * Refuses each account operation defined here with one shared sentence and reports a fixed,
 * unconnected card. The co_return after each throw makes the task functions coroutines, so their
 * exception goes to the task's promise, while connect() throws straight to its caller.
 */
#include "app/model/cloud_client.h"

#include "app/storage/home_error.h"

namespace orvello {

brindle::Json DisconnectedCloud::info() const {
    return brindle::Json{
        {"connected", false}, {"linking", false}, {"name", "Orvello account"}, {"expiresAt", 0}, {"message", ""}};
}

void DisconnectedCloud::connect() { throw HomeError(kNoCloudAccount); }

brindle::Task<brindle::Json> DisconnectedCloud::startRecording(std::string, std::int64_t, std::vector<brindle::Json>,
                                                               std::shared_ptr<CompanionRuntime>) {
    throw HomeError(kNoCloudAccount);
    co_return brindle::Json();
}

brindle::Task<brindle::Json> DisconnectedCloud::save(brindle::Json, bool) {
    throw HomeError(kNoCloudAccount);
    co_return brindle::Json();
}

brindle::Task<brindle::Json> DisconnectedCloud::load() {
    throw HomeError(kNoCloudAccount);
    co_return brindle::Json();
}

}  // namespace orvello
