#pragma once
// Fire TV devices over ADB on TCP (port 5555), the wire protocol spoken here
// (helper/adb_protocol.h): a connection ("CNXN"), RSA authentication with a
// key of the helper's own ("AUTH": the device's token signed; a device that
// does not know the key gets the public key and asks its user once), then
// one "shell:" stream per command ("OPEN", "WRTE"/"OKAY", "CLSE").
//
// add() (POST /native/firetv, {"ip" | "host", "port"?, "name"?: a device name
// by the rule of deviceNameOf, not blank}) keeps the device with the id
// "firetv_" + 16 hex digits (the same address again keeps its id) and
// connects; connect() ("/native/firetv/{id}/connect") connects again;
// remove() forgets it. Both connect, wait for the user's approval of a key
// the device does not know, and read the device over that same connection;
// a device whose user has not approved in time answers not connected, with
// the sentence to accept the prompt. A new device is enrolled (listed,
// saved) only once its handshake has ended: approved, or waiting for its
// user; an address that fails before is never listed.
//
// records() connects to each device at once and reads whether its screen is
// on ("dumpsys power") and the app in front ("dumpsys window"), where the
// device tells them, and its apps ("pm list packages -3"), the three
// commands side by side on streams of one connection; it never offers the
// key (a device not yet approved is listed not available, with the sentence
// to approve it); a device removed while it is read is left out. A device
// is "connected" (available, with its controls) only once its commands have
// answered, never on its handshake alone; otherwise its record carries the
// sentence of what failed. The one exception is an add or connect whose
// user approved the key in it: that device is connected with what its read
// reached by the deadline (the approval may have taken most of it), the rest
// comes with the next records(). command() sends "input keyevent" for
// "power" (true: wake-up, false: sleep), "key" (navigation keys), "volume"
// ("up", "down", "mute") and "media" keys, and "monkey -p <package>" for
// "app" (a package the device listed); the shell text is only ever made of
// fixed words and listed package names.
//
// Limits: each operation has one deadline for the whole of it, which packets
// that keep coming (of any stream) never move, and which its steps (the
// handshake, the user's approval, each command) share rather than each
// starting one of its own: an add or a connect 30 s (its user's approval
// included; the application waits 45 s for it), a command 10 s (the
// application waits 20 s), a device's whole read for records() 8 s (the
// application waits 25 s for the snapshot), so one device delays a snapshot
// by that much at most. So a device that answers each step within what is
// left of its operation's time is read whole, however slowly it answers
// each. The one bound of its own within it: reaching the device's address,
// 5 s (a device that is off never answers the connection). Packets at most
// 256 KiB, a command's output at most 1 MiB.
// Failures are RequestError sentences: 400 a control or value the device
// does not take, 404 an unknown id, 409 a device that is not connected, 422
// a device whose user refused, 502 a peer that does not speak ADB (garbage,
// oversized packets), 504 no answer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/executor.h"
#include "core/runtime/json.h"
#include "helper/adb_protocol.h"

namespace orvello::helper {

struct FireTv {
    std::string id;  // "firetv_" + 16 lowercase hex digits
    std::string host;
    std::uint16_t port = 5555;
    std::string name;
};

struct FireTvSettings {
    // Whole operations.
    brindle::Clock::duration pairWait = std::chrono::seconds(30);
    brindle::Clock::duration commandWait = std::chrono::seconds(10);
    brindle::Clock::duration recordWait = std::chrono::seconds(8);
    // Reaching the device's address, within an operation.
    brindle::Clock::duration connectWait = std::chrono::seconds(5);
};

class FireTvDevices {
public:
    FireTvDevices(brindle::Executor executor, std::function<void()> changed, FireTvSettings settings = {});

    void load(const brindle::Json& saved);
    brindle::Json saved() const;
    bool configured() const { return !devices_.empty(); }

    brindle::Task<brindle::Json> add(const brindle::Json& body);
    brindle::Task<brindle::Json> connect(const std::string& id);
    brindle::Json remove(const std::string& id);

    brindle::Task<std::vector<brindle::Json>> records();
    bool owns(const std::string& deviceId) const { return devices_.count(deviceId) > 0; }
    brindle::Task<brindle::Json> command(const std::string& deviceId, const std::string& action,
                                         const brindle::Json& value);

    // The shell command of one control; nothing for one the device does
    // not take. `apps` are the packages the device listed.
    static std::optional<std::string> shellFor(const std::string& action, const brindle::Json& value,
                                               const std::vector<std::string>& apps);

    class Link;

private:
    struct Known {
        bool connected = false;  // its commands answered at the last read
        std::optional<std::string> message;
        std::vector<std::string> apps;
    };
    const adb::HostKey& key();
    // A connection by `deadline`; `askUser`: a device that does not know the
    // key is offered it and the wait is for its user's approval.
    brindle::Task<std::unique_ptr<Link>> open(FireTv device, bool askUser, brindle::Clock::time_point deadline);
    // The outputs of the device's read, each once its command has answered.
    struct DeviceRead {
        std::optional<std::string> power, focus, packages;
    };
    // Reads the device over `link` by `deadline` into `into`, its commands
    // side by side. Throws RequestError; what was read stays in `into`.
    brindle::Task<void> readDevice(Link& link, brindle::Clock::time_point deadline, DeviceRead& into);
    // The device's view from what was read: {"capabilities", "state"}, the
    // presses ("key", "volume", "media") marked "reported": false; keeps its
    // apps when they were listed.
    brindle::Json viewOf(const std::string& id, const DeviceRead& read);
    // A snapshot's read of the device.
    brindle::Task<brindle::Json> record(FireTv device);
    // The device's record after a read: its controls and state when `read`
    // holds them, else not available with the sentence `failure`.
    brindle::Json recordOf(const FireTv& device, std::optional<brindle::Json> read, const std::string& failure);
    // The answer of "add" and "connect", after reading the device over
    // `link` (none: it could not be opened, for `failure`): {"id",
    // "connected", "device", "message"?}.
    brindle::Task<brindle::Json> answerFor(FireTv device, std::unique_ptr<Link> link, std::string failure,
                                           brindle::Clock::time_point deadline);

    brindle::Executor executor_;
    std::function<void()> changed_;
    FireTvSettings settings_;
    std::optional<adb::HostKey> key_;
    std::map<std::string, FireTv> devices_;
    // New devices whose add has not finished its handshake: not listed yet.
    std::map<std::string, FireTv> adding_;
    std::map<std::string, Known> known_;
};

}  // namespace orvello::helper
