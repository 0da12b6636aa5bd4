#pragma once
// A Fire TV for the camera helper's tests: the device side of ADB over TCP,
// run on the executor it is given. Its delays read brindle::Clock, so a test
// in virtual time moves them; `fake-fire-tv` (fake_fire_tv_main.cpp) runs one
// on port 5555 of every address of a network namespace.
//
// Modes: "accept": a host key the device does not know is offered to its
// user (the prompt), who accepts it (after `approvalDelay`); from then on the
// key's signature is enough. "ignore": the prompt is never answered.
// "garbage": every connection gets bytes that are no ADB packet.
// "oversized": every connection gets a CNXN header that announces a 16 MiB
// payload. Peers that keep a host waiting with valid packets: "chatter"
// answers the host's CNXN with an OKAY for no stream every 200 ms and never
// completes the handshake; "endless" lets the host in without
// authentication (as a device with it switched off does), then answers every
// shell stream with OKAY and, every 200 ms, a packet for another stream and
// one byte of output, never ending it. A slow device waits `handshakeDelay`
// before each answer of its handshake and `commandDelay` before each shell
// command's answer; its shell streams run side by side, as a device runs each
// command in a process of its own.
//
// Every event is kept, and appended to the log file when one is given, as
// one JSON line: {"auth": "signed" | "unknown-signature" | "key-offered" |
// "key-accepted"} and {"shell": the command of a "shell:" stream}. The shell
// knows "echo …", "input keyevent N" (224 wakes, 223 sleeps, 26 toggles),
// "monkey -p PACKAGE …" (the app in front), "dumpsys power | grep
// mWakefulness=", "dumpsys window | grep mCurrentFocus" and "pm list
// packages -3".
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/executor.h"

namespace fakes {

struct FireTvBehaviour {
    std::string mode = "accept";
    brindle::Clock::duration approvalDelay{};
    brindle::Clock::duration handshakeDelay{};
    brindle::Clock::duration commandDelay{};
};

class FakeFireTvDevice {
public:
    // Listens on `address`:`port` (0: a free port). Throws std::system_error
    // when it cannot.
    FakeFireTvDevice(brindle::Executor executor, FireTvBehaviour behaviour, const std::string& address = "127.0.0.1",
                     std::uint16_t port = 0, std::filesystem::path log = {});
    // Stops listening and drops every connection.
    ~FakeFireTvDevice();
    FakeFireTvDevice(const FakeFireTvDevice&) = delete;
    FakeFireTvDevice& operator=(const FakeFireTvDevice&) = delete;

    std::uint16_t port() const;
    // What it does from the next answer on.
    FireTvBehaviour& behaviour();
    // The values of one key of its events ("auth" or "shell"), in order.
    std::vector<std::string> events(const std::string& key) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace fakes
