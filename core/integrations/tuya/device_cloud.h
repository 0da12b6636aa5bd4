#pragma once
// The data-point cloud behind Smart Life accounts and Tuya developer
// projects: devices are listed, read and commanded as lists of data points,
// each a dictionary with "code" (text) and "value".
#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/devices/device_service.h"
#include "core/runtime/errors.h"
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace brindle {

// The data-point codes learned for one cloud device.
using CodeSet = std::set<std::string>;
// The (minimum, maximum) pair of each numeric data point of one device.
using RangeTable = std::map<std::string, ValueRange>;

// A cloud client's error: what() is the sentence for the user, code() the
// cloud's own error code ("" when it gave none).
class CloudFailure : public SentenceError {
public:
    explicit CloudFailure(const std::string& message, std::string code = "")
        : SentenceError(message), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

private:
    std::string code_;
};

// The cloud's own error code of a failure ("2008", "1010", …): the code of a
// CloudFailure (either cloud's), else "" (a network error, any other error).
std::string tuyaCode(const std::exception_ptr& error);

// One of the two clouds (SmartLifeService, TuyaService). Always held as a
// std::shared_ptr; used on the main executor only.
class DeviceCloud {
public:
    virtual ~DeviceCloud() = default;

    // Whether the cloud can be used now (a Smart Life sign-in, or complete
    // Tuya project credentials).
    virtual bool isConfigured() const = 0;
    // Cloud device id to the codes learned for it (absent: not learned yet).
    virtual const std::map<std::string, CodeSet>& knownCodes() const = 0;
    // Cloud device id to the value ranges of its numeric data points.
    virtual const std::map<std::string, RangeTable>& knownRanges() const = 0;

    // The account's or project's device records, each a dictionary with
    // "id", "name", "online", "category", "product", "codes" and more.
    // Throws the cloud's failure.
    virtual Task<std::vector<Json>> listDevices() = 0;
    // The current data points (a list of {"code", "value"}) of each device it
    // could read, keyed by cloud device id. Throws the cloud's failure.
    virtual Task<std::map<std::string, Json>> status(std::vector<std::string> ids) = 0;
    // Posts a non-empty list of data-point commands to one device in one
    // request. Throws the cloud's failure when the cloud refuses them.
    virtual Task<void> send(std::vector<Json> commands, std::string deviceId) = 0;
    // Makes the cloud ready to map a command for the device (its codes and
    // ranges known where the cloud can learn them). Never fails.
    virtual Task<void> prepare(std::string deviceId) = 0;
};

}  // namespace brindle
