#pragma once
// The stable id of a device an integration lists: "device_" and the first 10
// bytes of SHA-256("<service>:<device id>") as 20 lowercase hex digits.
//
// Both texts are used exactly as the hub lists them (case, spaces and any ":"
// in the device id included), so one physical device keeps one id across
// refreshes, restarts and machines. Everything the home keeps about such a
// device (its settings, groups, scenes, schedules, layouts, floor-plan links)
// is keyed by this id and there is no migration: never change the rule.
#include <string>
#include <string_view>

namespace orvello {

// Always 27 characters. Pure: a thread keeps up to 65,536 answers for the
// calls that repeat them (each refresh asks for every device's id). Never
// fails.
std::string stableDeviceId(std::string_view service, std::string_view deviceId);

}  // namespace orvello
