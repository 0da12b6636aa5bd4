#include "core/integrations/tuya/infrared_remote.h"

namespace brindle {
namespace {

// The sequencer until the remote's key tables are built in: it sends no key
// and refuses every setting of the change.
class KeylessRemote final : public InfraredRemote {
public:
    Task<void> apply(Json patch, Json, std::string, SendKey, Note) override {
        std::vector<std::string> refused;
        for (const char* setting : {"on", "mode", "target", "fan"})
            if (patch.is_object() && patch.contains(setting)) refused.emplace_back(setting);
        if (!refused.empty()) throw Rejection("This remote has no infrared codes yet.", refused);
        co_return;
    }
};

}  // namespace

std::shared_ptr<InfraredRemote> InfraredRemote::create() { return std::make_shared<KeylessRemote>(); }

}  // namespace brindle
