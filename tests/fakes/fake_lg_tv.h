#pragma once
// An LG webOS television for the camera helper's tests: its local WebSocket
// API ("SSAP") on a plain port and, with a certificate made on the spot, on a
// TLS port, run on the executor it is given. Its delays read brindle::Clock,
// so a test in virtual time moves them; `fake-lg-tv` (fake_lg_tv_main.cpp)
// runs one on ports 3000 and 3001 of every address of a network namespace.
//
// `pairing` decides what the prompt on the screen gets: "accept" (the user
// accepts after `promptDelay`: "registered" with a new client key),
// "refuse" ("403 User denied access"), or "close" (the television closes the
// connection while the prompt is up). A registration that carries a key the
// television issued is accepted without a prompt. Hostile sets: "nag"
// repeats the prompt's response every 500 ms and never registers; "huge"
// answers a registration with a frame that announces 2^62 bytes, then holds
// the connection and says nothing more; "slow" pairs as "accept" does but
// answers every request 5 seconds late (or `answerDelay` when that is set).
// Sets that never show the prompt: "silent" takes the registration and says
// nothing; "flood" answers it with a message for another request every
// 20 ms; "trickle" starts a text frame and sends one byte of it every 500 ms,
// never finishing it; "badutf8" answers it with a text frame that is not
// UTF-8.
//
// Each one makes a certificate of its own when it starts, and can show a
// new one (renewCertificate). Every message it receives is kept, and appended to the log file when one
// is given, as one JSON line: {"type", "uri"?, "payload"} (a register's as
// {"type", "secure": over TLS, "payload": {"client-key": whether it carried
// one}}). "ssap://system/turnOff" answers, then the television goes dark: it
// closes every connection and its ports, as a switched-off set does.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace fakes {

struct LgTelevisionOptions {
    std::string pairing = "accept";
    std::string address = "127.0.0.1";
    std::uint16_t plainPort = 0;   // 0: a free port
    std::uint16_t securePort = 0;  // 0: a free port
    std::filesystem::path log;     // empty: kept in memory only
    brindle::Clock::duration promptDelay{};
    brindle::Clock::duration answerDelay{};
};

class FakeLgTelevision {
public:
    // Listens on both ports. Throws std::system_error when it cannot.
    FakeLgTelevision(brindle::Executor executor, LgTelevisionOptions options);
    // Stops listening and drops every connection.
    ~FakeLgTelevision();
    FakeLgTelevision(const FakeLgTelevision&) = delete;
    FakeLgTelevision& operator=(const FakeLgTelevision&) = delete;

    std::uint16_t plainPort() const;
    // What it does from the next message on.
    LgTelevisionOptions& options();
    std::uint16_t securePort() const;
    // The messages it received, in order.
    const std::vector<brindle::Json>& messages() const;
    // Shows a new self-signed certificate from the next connection on, as a
    // reset set or another one at the same address does; `forgetKeys` also
    // forgets the client keys it issued (a replaced or reset set), else it
    // still takes them (a renewed certificate).
    void renewCertificate(bool forgetKeys);
    // The lowercase hex SHA-256 of the certificate it shows.
    const std::string& certificateSha256() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace fakes
