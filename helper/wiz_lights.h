#pragma once
// WiZ lights over their local UDP protocol: JSON datagrams to port 38899
// ("getPilot", "setPilot", "getSystemConfig"), answered from the light's
// address and port.
//
// discover() broadcasts "getPilot" (to 255.255.255.255 and the broadcast
// address of every IPv4 interface, three times within the first second) and
// gathers answers for `discoveryWait` (2.5 s by default), then asks every
// light it found for its module at once. add() asks the light at one
// address and keeps it; records() asks every kept light for its state at
// once (each exchange at most three tries of 600 ms); command() sends one
// "setPilot".
//
// Device records ("provider" "wiz", id "wiz_" and the light's 12-digit MAC
// address) carry the capability descriptors and state the application's
// pages and command checks read: "power" for every light, "brightness"
// (10–100 %) for dimmable ones, "kelvin" (2200–6500 K) for white-tunable and
// colour ones, "color" for colour ones (by the module name: "RGB", "TW",
// "DW", "SOCKET"). A light that does not answer is listed with "available"
// false, no state and why in "message" ("The WiZ light did not answer at
// 192.168.1.20. Check that it is powered on."; one whose answer holds no
// state: "The WiZ light at 192.168.1.20 answered without its state.").
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace orvello::helper {

struct WizLight {
    std::string mac;  // 12 lowercase hex digits
    std::string ip;
    std::string name;
    std::string moduleName;
    std::string id() const { return "wiz_" + mac; }
};

class WizLights {
public:
    static constexpr std::uint16_t kPort = 38899;

    WizLights(brindle::Executor executor, std::function<void()> changed,
              brindle::Clock::duration discoveryWait = std::chrono::milliseconds(2500));

    void load(const brindle::Json& saved);
    brindle::Json saved() const;

    brindle::Task<brindle::Json> discover();
    // POST /native/wiz: {"ip", "name"?: a light name by the rule of
    // deviceNameOf (blank: the name it had, or "WiZ light" and its MAC
    // address's last digits), "expectedKind"?}; the new light's device
    // record. Throws RequestError.
    brindle::Task<brindle::Json> add(const brindle::Json& body);
    brindle::Task<std::vector<brindle::Json>> records();
    bool owns(const std::string& deviceId) const;
    // One command of "/native/commands" for a kept light: the answer
    // {"status", "message"}. Throws RequestError.
    brindle::Task<brindle::Json> command(const std::string& deviceId, const std::string& action,
                                         const brindle::Json& value);

    // The device record of a light from its config and pilot answers.
    static brindle::Json deviceRecord(const WizLight& light, const std::optional<brindle::Json>& pilot);
    // The "setPilot" parameters of one command; nothing for an action the
    // light does not take.
    static std::optional<brindle::Json> pilotFor(const WizLight& light, const std::string& action,
                                                 const brindle::Json& value);

private:
    brindle::Task<std::optional<brindle::Json>> exchange(std::string ip, brindle::Json message);

    brindle::Executor executor_;
    std::function<void()> changed_;
    brindle::Clock::duration discoveryWait_;
    std::map<std::string, WizLight> lights_;  // by MAC
};

}  // namespace orvello::helper
