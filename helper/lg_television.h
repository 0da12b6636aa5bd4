#pragma once
// One LG webOS television over its local WebSocket API ("SSAP": JSON
// messages "register", "request" → "response" | "error", matched by "id").
//
// connect() (POST /native/lg, {"ip" | "host", "name"?: a television name by
// the rule of deviceNameOf, not blank, "mac"?}) opens
// wss://host:3001 and, when nothing accepts there, ws://host:3000, and
// registers; the television shows its pairing prompt and answers
// "registered" with a client key once the user accepts. It then reads the
// television over that same connection. The key, the address, the MAC
// address the television reports
// ("com.webos.service.connectionmanager/getinfo", or the one given) and the
// SHA-256 of its TLS certificate are kept through `changed` in the helper's
// encrypted state; a later connection over TLS must present the same
// certificate. A pairing is the person's own step (the television's prompt
// is the consent): it pairs the television that answers now, and when that
// one shows another certificate than the one pinned at its address (a
// replaced or reset set) it is not offered the kept key, its MAC address is
// read anew (unless given), and its certificate and key replace the kept
// ones only once it has registered; a pairing that fails leaves the kept one
// as it was. An address paired over TLS is paired again over TLS only.
// disconnect() forgets all of it.
//
// records() opens one connection and reads power, volume, mute, the inputs,
// the apps and the app in front; a television that does not answer (the
// whole read within 8 s) is listed switched off (power false), with power
// as its one control. One that answers and refuses (another certificate
// than the pinned one, a key it no longer takes, a read it refuses: the 422
// sentences below) is on but cannot be used: listed not available, its
// sentence as "message", power as its one control and no state.
// command() opens a connection for "power" false ("system/turnOff"),
// "volume" (0–100), "mute", "input" and "app" (ids the television listed)
// and "media" ("play", "pause", "stop", "rewind", "fastForward"); "power"
// true sends the Wake-on-LAN magic packet (UDP port 9, to every broadcast
// address and to the television's address) for the kept MAC address.
//
// Limits: each operation has one deadline for the whole of it, which
// messages that keep coming never move, and which its steps share rather
// than each starting one of its own: a pairing 30 s (the user's prompt
// included; the application waits 45 s for it), a command 10 s (the
// application waits 20 s), the whole read of records() 8 s. Within it, each
// connection attempt 5 s, the registration up to the prompt 8 s, the
// pairing prompt 18 s from when it comes up, a pairing's read of the
// television 8 s. A message at most 1 MiB (a frame that announces more fails
// at once, "larger than 1 MiB"). Failures are RequestError sentences: 400
// a control or value the television does not take, 404 nothing paired, 409
// switched off, 422 the pairing refused or cut off, a television that no
// longer knows the key ("lgError" then says so until it is paired again),
// another certificate than the pinned one on a connection other than a
// pairing (the sentence names the pairing on the LG television card in
// Connections as the step that works; "lgError" says it until the pinned
// certificate shows again or the television is paired again), 502 an
// answer that is not the API's (also one that breaks the WebSocket
// protocol, such as text that is no UTF-8; the helper then closes the
// connection), 504 no answer (a prompt that came up and was
// not accepted in time, or a pairing request the television never answered,
// each with its own sentence).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace orvello::helper {

class RequestError;

struct LgPairing {
    std::string host;
    std::string name;
    std::string clientKey;
    std::string mac;          // "aa:bb:cc:dd:ee:ff", or empty when unknown
    std::string certificate;  // lowercase hex SHA-256 of the TLS leaf; empty over port 3000
    std::string id() const;   // "lg_" + the MAC's 12 hex digits, else a digest of the host
};

struct LgSettings {
    std::uint16_t securePort = 3001;
    std::uint16_t plainPort = 3000;
    std::uint16_t wakePort = 9;
    // Whole operations.
    brindle::Clock::duration pairWait = std::chrono::seconds(30);
    brindle::Clock::duration commandWait = std::chrono::seconds(10);
    brindle::Clock::duration recordWait = std::chrono::seconds(8);
    // Steps within one.
    brindle::Clock::duration connectWait = std::chrono::seconds(5);
    brindle::Clock::duration registerWait = std::chrono::seconds(8);
    brindle::Clock::duration promptWait = std::chrono::seconds(18);
};

class LgTelevision {
public:
    LgTelevision(brindle::Executor executor, std::function<void()> changed, LgSettings settings = {});

    void load(const brindle::Json& saved);
    brindle::Json saved() const;  // null when nothing is paired

    brindle::Task<brindle::Json> connect(const brindle::Json& body);
    void disconnect();
    bool paired() const { return pairing_.has_value(); }
    // The sentence of a pairing that needs the user's attention.
    const std::optional<std::string>& problem() const { return problem_; }

    brindle::Task<std::vector<brindle::Json>> records();
    bool owns(const std::string& deviceId) const;
    brindle::Task<brindle::Json> command(const std::string& deviceId, const std::string& action,
                                         const brindle::Json& value);

    // The SSAP request of one command for a television that is on: its
    // "uri" and "payload"; nothing for a control or value it does not take.
    // `inputs` and `apps` are the ids the television listed.
    static std::optional<std::pair<std::string, brindle::Json>> requestFor(const std::string& action,
                                                                           const brindle::Json& value,
                                                                           const std::vector<std::string>& inputs,
                                                                           const std::vector<std::string>& apps);
    // The 102-byte Wake-on-LAN packet for a MAC address; nothing when the
    // text is no MAC address.
    static std::optional<std::string> magicPacket(const std::string& mac);

    class Session;

private:
    // A registered connection; every step of it, and every request on it,
    // ends by `deadline`.
    // A pairing (`pairingNow`) keeps `keptMac`, the MAC address of the
    // pairing at this address, when the same television answers and none
    // was given.
    brindle::Task<std::unique_ptr<Session>> open(LgPairing pairing, bool pairingNow,
                                                 brindle::Clock::time_point deadline, std::string keptMac = {});
    brindle::Task<void> wake(LgPairing pairing);
    // The view of a television that answers over `session`:
    // {"capabilities", "state"}, "media" (a press) marked "reported":
    // false; keeps its inputs and apps. Throws
    // RequestError.
    brindle::Task<brindle::Json> readTelevision(Session& session);
    // The television's record: what `read` found, else not available with
    // `refusal` when it answered and refused, else switched off.
    static brindle::Json recordOf(const LgPairing& pairing, std::optional<brindle::Json> read,
                                  const std::string& refusal);
    // The sentence of a read's failure that tells a television answered
    // and refused; empty for one that did not answer.
    static std::string refusalOf(const RequestError& error);

    brindle::Executor executor_;
    std::function<void()> changed_;
    LgSettings settings_;
    std::optional<LgPairing> pairing_;
    std::optional<std::string> problem_;
    std::vector<std::string> inputs_;
    std::vector<std::string> apps_;
};

}  // namespace orvello::helper
