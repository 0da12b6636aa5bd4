/*
 * Recovers the cloud's error code from a captured exception by rethrowing it and catching by type;
 * a null pointer gives "".
 */
#include "core/integrations/tuya/device_cloud.h"

namespace brindle {

std::string tuyaCode(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const CloudFailure& failure) {
        return failure.code();
    } catch (...) {
        return {};
    }
}

}  // namespace brindle
