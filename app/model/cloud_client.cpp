#include "app/model/cloud_client.h"

namespace orvello {

brindle::Json DisconnectedCloud::info() const {
    return brindle::Json{
        {"connected", false}, {"linking", false}, {"name", "Orvello account"}, {"expiresAt", 0}, {"message", ""}};
}

}  // namespace orvello
