/*
 * Enrols Fire TVs, reads their state and sends them remote-control commands over ADB, in
 * coroutines. A network operation fixes its deadline, gets an authenticated Link from open(), runs
 * shell streams over it and lets the connection close when the Link is destroyed. What a read
 * brings back goes from readDevice() through viewOf(), which parses the text, to recordOf(), which
 * builds the JSON record and updates known_. Other operations may change the maps during a
 * co_await, so a device is copied before suspending and known_ is looked up again by id
 * afterwards.
 */
#include "helper/fire_tv.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "core/runtime/crypto.h"
#include "helper/local_network.h"
#include "helper/request_error.h"

namespace orvello::helper {

namespace asio = boost::asio;
namespace json = brindle::json;
namespace crypto = brindle::crypto;
using asio::ip::tcp;
using brindle::Clock;
using brindle::Json;
using brindle::Task;
using namespace asio::experimental::awaitable_operators;

namespace {

// Counted per stream, in bytes: 1u << 20 is 1,048,576.
constexpr std::size_t kFireTvMaxOutput = 1u << 20;
constexpr std::size_t kFireTvMaxApps = 200;
constexpr const char* kFireTvNotAdb = "The device at that address does not speak ADB as a Fire TV does.";
constexpr const char* kFireTvNoAnswer = "The Fire TV did not answer in time.";
// The wording doubles as a signal: add() compares a caught error's text with this constant to
// decide whether a new device is kept, so whatever reports a waiting prompt must throw this very
// constant.
constexpr const char* kFireTvApproval =
    "The Fire TV asks whether to allow this computer. Accept the prompt on the television (choose \"Always allow\"), "
    "then choose Retry.";

// One row ties a control and its value, as clients name them, to the number sent with "input
// keyevent". choicesOf() and shellFor() both read the table, so a key that is offered is also
// accepted, and a new key needs just a new row.
struct KeyCode {
    const char* action;
    const char* value;
    int code;
};
// Android's key codes for the controls a remote has.
constexpr KeyCode kFireTvKeys[] = {
    {"key", "up", 19},       {"key", "down", 20},          {"key", "left", 21},     {"key", "right", 22},
    {"key", "select", 23},   {"key", "back", 4},           {"key", "home", 3},      {"key", "menu", 82},
    {"volume", "up", 24},    {"volume", "down", 25},       {"volume", "mute", 164}, {"media", "playPause", 85},
    {"media", "play", 126},  {"media", "pause", 127},      {"media", "next", 87},   {"media", "previous", 88},
    {"media", "rewind", 89}, {"media", "fastForward", 90},
};

// Guards text that shellFor() pastes into a shell command as well as names parsed from device
// output. The alphabet has no space, quote, semicolon or hyphen, so "com.example.app" passes while
// "a;b", "-p" and ".app" do not.
bool isPackageName(const std::string& text) {
    return !text.empty() && text.size() <= 200 &&
           text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._") ==
               std::string::npos &&
           text.front() != '.';
}

// The package names of "pm list packages" ("package:<name>" lines).
std::vector<std::string> packagesOf(const std::string& output) {
    std::vector<std::string> names;
    std::size_t at = 0;
    // The cap counts accepted names; a malformed one is skipped and takes no place.
    while ((at = output.find("package:", at)) != std::string::npos && names.size() < kFireTvMaxApps) {
        // Steps over the 8 characters of "package:", which also makes the next search start beyond
        // this match.
        at += 8;
        // On a last line without a line break the find gives npos; npos - at is then a huge count,
        // which substr cuts at the end of the text.
        auto name = output.substr(at, output.find_first_of("\r\n", at) - at);
        if (isPackageName(name)) names.push_back(name);
    }
    return names;
}

// Choices keep the table's order. An action with no rows gives an empty array.
Json choicesOf(std::string_view action) {
    Json choices = Json::array();
    for (const auto& key : kFireTvKeys)
        if (action == key.action) choices.push_back(key.value);
    return choices;
}

}  // namespace

// One authenticated ADB connection. Every read and write belongs to an
// operation with one deadline for all of it: packets that keep coming, of
// any stream, never move it.
class FireTvDevices::Link {
public:
    // Takes over a connected socket. Destroying the Link closes it, so an operation that returns
    // or throws leaves no connection behind.
    explicit Link(tcp::socket socket) : socket_(std::move(socket)) {}

    // Writes one packet by `deadline`. Throws RequestError.
    Task<void> write(adb::Packet packet, Clock::time_point deadline) {
        // The packet goes out as one string, so a single deadline race covers the whole of it.
        std::string bytes = adb::encode(packet);
        // The lambda captures nothing and takes the bytes by value: parameters live in the
        // coroutine's frame, which keeps the buffer alive for as long as the write uses it. The
        // error comes back as a value because the || below waits for a success; a thrown error
        // would leave it waiting for the timer.
        auto once = [](tcp::socket& socket, std::string bytes) -> Task<boost::system::error_code> {
            auto [error, written] =
                co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
            co_return error;
        };
        // Whichever side finishes first cancels the other. Index 0 is the write, index 1 the
        // deadline, so the index has to be checked before std::get<0>.
        auto result = co_await (once(socket_, std::move(bytes)) || brindle::sleepUntil(deadline));
        if (result.index() != 0) throw RequestError(504, kFireTvNoAnswer);
        if (std::get<0>(result)) throw RequestError(502, "The Fire TV closed the connection.");
    }

    // The next packet, by `deadline`. Throws RequestError.
    Task<adb::Packet> read(Clock::time_point deadline) {
        // Completes only with exactly `count` bytes; a connection that ends earlier gives nullopt.
        // A count of 0, the payload of a bare OKAY or CLSE, returns without touching the socket.
        auto once = [](tcp::socket& socket, std::size_t count) -> Task<std::optional<std::string>> {
            std::string buffer(count, '\0');
            if (count == 0) co_return buffer;
            auto [error, got] =
                co_await asio::async_read(socket, asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
            if (error) co_return std::nullopt;
            co_return buffer;
        };
        // Turns the two ways to fail into their statuses: 504 when the deadline wins, 502 when the
        // connection breaks. Header and payload race the same absolute deadline, so a slow header
        // leaves less time for its payload.
        auto timed = [&](std::size_t count) -> Task<std::string> {
            auto result = co_await (once(socket_, count) || brindle::sleepUntil(deadline));
            if (result.index() != 0) throw RequestError(504, kFireTvNoAnswer);
            auto bytes = std::get<0>(std::move(result));
            if (!bytes) throw RequestError(502, "The Fire TV closed the connection.");
            co_return std::move(*bytes);
        };
        std::string head = co_await timed(adb::kHeaderSize);
        std::array<unsigned char, adb::kHeaderSize> raw{};
        std::copy(head.begin(), head.end(), raw.begin());
        // The header has to be accepted before its length is used, since that length, which the
        // peer chose, sizes the next buffer.
        auto header = adb::decodeHeader(raw);
        if (!header) throw RequestError(502, kFireTvNotAdb);
        adb::Packet packet{header->command, header->arg0, header->arg1, {}};
        packet.payload = co_await timed(header->length);
        co_return packet;
    }

    // Shell commands side by side, each on a stream of its own over this
    // connection (the device runs each as it comes, so they take as long as
    // the slowest, not the sum): `outputs[i]` gets the whole output of
    // `commands[i]` once its stream has ended, all by `deadline`. Throws
    // RequestError; the outputs of the streams that ended stay.
    Task<void> shells(const std::vector<std::string>& commands, const std::vector<std::optional<std::string>*>& outputs,
                      Clock::time_point deadline) {
        // `local` is the id chosen here and `remote` the device's, 0 until a packet brings it.
        // `into` is where the output goes, and null once the stream has ended.
        struct Stream {
            std::uint32_t local = 0, remote = 0;
            std::string output;
            std::optional<std::string>* into;
        };
        std::vector<Stream> streams;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            // Ids start at 1 and keep counting for the life of the Link, so a late packet for a
            // stream of an earlier call matches none of this call's. `outputs` must be at least as
            // long as `commands`.
            streams.push_back({++streams_, 0, {}, outputs[i]});
            // ADB ends the service name with a zero byte. It is added as a one-character string
            // because appending the literal "\0" would add nothing.
            adb::Packet open{adb::kOpen, streams.back().local, 0, "shell:" + commands[i] + std::string(1, '\0')};
            co_await write(std::move(open), deadline);
        }
        // Counts the streams still open, so an empty command list returns at once. The packets of
        // the streams may interleave in any order.
        for (std::size_t open = streams.size(); open > 0;) {
            adb::Packet packet = co_await read(deadline);
            // In a packet from the device arg0 is its own id and arg1 the receiver's, so arg1 is
            // what finds the stream.
            auto stream = std::find_if(streams.begin(), streams.end(),
                                       [&](const Stream& each) { return each.into && each.local == packet.arg1; });
            // Packets for an ended or unknown stream are dropped, and the loop goes on under the
            // same deadline.
            if (stream == streams.end()) continue;
            if (packet.command == adb::kOkay) {
                stream->remote = packet.arg0;
            } else if (packet.command == adb::kWrte) {
                stream->remote = packet.arg0;
                stream->output += packet.payload;
                if (stream->output.size() > kFireTvMaxOutput)
                    throw RequestError(502, "The Fire TV answered a command with more than 1 MiB.");
                // The device holds back a stream's next WRTE until the last one is acknowledged;
                // without this OKAY a longer output would stall until the deadline.
                adb::Packet okay{adb::kOkay, stream->local, stream->remote, {}};
                co_await write(std::move(okay), deadline);
            } else if (packet.command == adb::kClse) {
                // Answers the device's close with one of our own. A stream closed without output
                // still stores an empty string, which differs from the nullopt of a stream that
                // did not end.
                adb::Packet close{adb::kClse, stream->local, stream->remote, {}};
                co_await write(std::move(close), deadline);
                *stream->into = std::move(stream->output);
                stream->into = nullptr;  // ended: packets that name it are not its
                --open;
            }
        }
    }

    // One shell command's output, all of it by `deadline`. Throws
    // RequestError.
    Task<std::string> shell(const std::string& command, Clock::time_point deadline) {
        std::optional<std::string> output;
        // The braced lists are temporaries that last until this co_await has finished, which
        // covers the time shells() holds references to them.
        co_await shells({command}, {&output}, deadline);
        // shells() returns normally only when its streams have ended, so the output is set here;
        // otherwise it has thrown.
        co_return std::move(*output);
    }

    tcp::socket socket_;
    std::uint32_t streams_ = 0;
    // Its user approved the key during this handshake.
    bool approved = false;
};

// `changed` is called when what saved() returns may have changed: a key was made, a device added
// or removed.
FireTvDevices::FireTvDevices(brindle::Executor executor, std::function<void()> changed, FireTvSettings settings)
    : executor_(std::move(executor)), changed_(std::move(changed)), settings_(settings) {}

// Replaces the enrolled list. An entry that fails the checks is skipped and the rest still load; a
// value that is not an object leaves the list empty.
void FireTvDevices::load(const Json& saved) {
    devices_.clear();
    if (!saved.is_object()) return;
    if (auto pem = json::text(saved, "key")) key_ = adb::HostKey::fromPem(*pem);
    const Json* list = json::array(saved, "devices");
    if (!list) return;
    for (const Json& item : *list) {
        FireTv device;
        device.id = json::text(item, "id").value_or("");
        device.host = json::text(item, "host").value_or("");
        device.port = static_cast<std::uint16_t>(json::integer(item, "port").value_or(5555));
        device.name = json::text(item, "name").value_or("Fire TV");
        // "firetv_" is 7 characters and 16 hex digits follow, which makes 23. The digits are
        // checked from index 7 on, and uppercase ones fail. add() makes ids of this same form.
        bool idOk = device.id.size() == 23 && device.id.rfind("firetv_", 0) == 0 &&
                    device.id.find_first_not_of("0123456789abcdef", 7) == std::string::npos;
        if (!idOk || !isHostText(device.host) || device.port == 0) continue;
        devices_[device.id] = device;
    }
}

// Holds what load() needs to restore: the devices and the key. Devices still in adding_ and the
// findings in known_ are left out, so app lists are read anew after a restart.
Json FireTvDevices::saved() const {
    Json list = Json::array();
    for (const auto& [id, device] : devices_)
        list.push_back({{"id", id}, {"host", device.host}, {"port", device.port}, {"name", device.name}});
    Json state = {{"devices", list}};
    if (key_) state["key"] = key_->pem();
    return state;
}

// Makes the key on first use, when a device first asks for a signature. changed_() runs at once so
// that the key can be saved: with a different key, televisions that had approved this one would
// ask their users again.
const adb::HostKey& FireTvDevices::key() {
    if (!key_) {
        key_ = adb::HostKey::generate();
        changed_();
    }
    return *key_;
}

// Connects and authenticates, and returns a Link ready for shell streams. `device` is taken by
// value because the coroutine suspends and the caller's map entry may be gone by then.
Task<std::unique_ptr<FireTvDevices::Link>> FireTvDevices::open(FireTv device, bool askUser,
                                                               Clock::time_point deadline) {
    // Connecting, the name's look-up included, has a limit of its own within
    // the operation's deadline.
    auto connectBy = std::min(Clock::now() + settings_.connectWait, deadline);
    tcp::socket socket(executor_);
    {
        boost::system::error_code error;
        // A literal address parses here and skips the name look-up; a parse error means the host
        // is a name.
        auto address = asio::ip::make_address(device.host, error);
        std::vector<tcp::endpoint> targets;
        if (!error) {
            targets.emplace_back(address, device.port);
        } else {
            auto resolve = [](tcp::resolver& resolver, FireTv device) -> Task<std::vector<tcp::endpoint>> {
                std::vector<tcp::endpoint> found;
                auto [failed, results] = co_await resolver.async_resolve(device.host, std::to_string(device.port),
                                                                         asio::as_tuple(asio::use_awaitable));
                if (!failed)
                    for (const auto& entry : results) found.push_back(entry.endpoint());
                co_return found;
            };
            tcp::resolver resolver(executor_);
            auto resolved = co_await (resolve(resolver, device) || brindle::sleepUntil(connectBy));
            // A failed or late look-up leaves `targets` empty, so it ends in the same 409 as a
            // device that does not answer.
            if (resolved.index() == 0) targets = std::get<0>(std::move(resolved));
        }
        bool connected = false;
        // The addresses of a name are tried in turn and share connectBy, so having several does
        // not stretch the limit.
        for (const auto& target : targets) {
            auto attempt = [](tcp::socket& socket, tcp::endpoint target) -> Task<bool> {
                auto [failed] = co_await socket.async_connect(target, asio::as_tuple(asio::use_awaitable));
                co_return !failed;
            };
            // A failed or cancelled connect may leave the socket unfit for another, so each
            // attempt starts with a new one.
            socket = tcp::socket(executor_);
            auto result = co_await (attempt(socket, target) || brindle::sleepUntil(connectBy));
            if (result.index() == 0 && std::get<0>(result)) {
                connected = true;
                break;
            }
        }
        if (!connected)
            throw RequestError(409, "The Fire TV does not answer. Check that it is on and that ADB debugging is on.");
    }
    // Each step of the protocol is one small packet: sent at once.
    boost::system::error_code ignored;
    // If the option cannot be set the packets may merely go out later, so the error is ignored.
    socket.set_option(tcp::no_delay(true), ignored);
    auto link = std::make_unique<Link>(std::move(socket));
    // The handshake, and the wait for the user's approval of a key offered
    // to the device, last while the operation's deadline allows.
    const auto by = deadline;
    // The length 7 counts the six characters of "host::" and the zero byte, which a plain literal
    // would lose.
    adb::Packet hello{adb::kCnxn, adb::kVersion, adb::kMaxPayload, std::string("host::\0", 7)};
    co_await link->write(std::move(hello), by);
    bool signedOnce = false, offeredKey = false;
    try {
        // The flags make the device's tokens count. The first is answered with a signature, the
        // second means the key was not recognised and is answered with the public key or a 409,
        // and the third ends in a 422. A device that knows the key sends CNXN after the signature.
        for (;;) {
            adb::Packet packet = co_await link->read(by);
            if (packet.command == adb::kCnxn) {
                // True only when this handshake offered the key; a device that already knew it
                // leaves this false. answerFor() relies on the difference.
                link->approved = offeredKey;
                break;
            }
            if (packet.command != adb::kAuth || packet.arg0 != adb::kAuthToken) continue;
            // An ADB token is 20 bytes, the size of a SHA-1 digest; any other length is taken as a
            // peer that is not ADB.
            if (packet.payload.size() != 20) throw RequestError(502, kFireTvNotAdb);
            if (!signedOnce) {
                signedOnce = true;
                adb::Packet signature{adb::kAuth, adb::kAuthSignature, 0, key().sign(packet.payload)};
                co_await link->write(std::move(signature), by);
            } else if (!askUser) {
                // Without askUser the key is not sent, so no prompt appears on the television; the
                // sentence tells the user how to start one.
                throw RequestError(409, kFireTvApproval);
            } else if (!offeredKey) {
                // The key is new to the device: it asks its user, once.
                offeredKey = true;
                adb::Packet offer{adb::kAuth, adb::kAuthPublicKey, 0, key().publicKeyText("orvello@helper")};
                co_await link->write(std::move(offer), by);
            } else {
                throw RequestError(422, "The Fire TV refused this computer.");
            }
        }
    } catch (const RequestError& error) {
        // No answer once the key was offered: the prompt is still up.
        if (offeredKey && error.status() == 504) throw RequestError(409, kFireTvApproval);
        // Other failures pass unchanged, among them a 504 from before the key was offered.
        throw;
    }
    co_return link;
}

// Commands and outputs pair by position, so a change to one list needs the same change in the
// other.
Task<void> FireTvDevices::readDevice(Link& link, Clock::time_point deadline, DeviceRead& into) {
    co_await link.shells(
        {"dumpsys power | grep mWakefulness=", "dumpsys window | grep mCurrentFocus", "pm list packages -3"},
        {&into.power, &into.focus, &into.packages}, deadline);
}

Json FireTvDevices::viewOf(const std::string& id, const DeviceRead& read) {
    Json state = Json::object();
    // A command that did not answer and one that answered nothing both become empty text, and its
    // key is then left out of the state. Any wakefulness other than Awake, such as Asleep or
    // Dreaming, reads as power off.
    const std::string power = read.power.value_or("");
    if (power.find("mWakefulness=Awake") != std::string::npos)
        state["power"] = true;
    else if (power.find("mWakefulness=") != std::string::npos)
        state["power"] = false;
    // "mCurrentFocus=Window{… u0 com.example.app/com.example.app.Main}"
    const std::string focus = read.focus.value_or("");
    if (auto at = focus.find(" u0 "); at != std::string::npos) {
        // With " u0 " at 20 and the slash at 39, the name starts at 24 and has 39 - 20 - 4 = 15
        // characters, "com.example.app". A window without a slash, such as "StatusBar}", yields
        // the rest of the text, which isPackageName() rejects for its brace.
        auto name = focus.substr(at + 4, focus.find('/', at) - at - 4);
        if (isPackageName(name)) state["app"] = name;
    }
    // Apps not listed this time: the ones listed before, if any.
    if (read.packages) known_[id].apps = packagesOf(*read.packages);
    // The choices come from the stored list, the same one command() checks a package against.
    Json apps = Json::array();
    for (const auto& name : known_[id].apps) apps.push_back(name);
    // A key, volume or media press leaves nothing in the state to read
    // back: "reported": false, so its command is settled by its answer.
    Json capabilities = {{"power", {{"type", "boolean"}}},
                         {"key", {{"type", "enum"}, {"choices", choicesOf("key")}, {"reported", false}}},
                         {"volume", {{"type", "enum"}, {"choices", choicesOf("volume")}, {"reported", false}}},
                         {"media", {{"type", "enum"}, {"choices", choicesOf("media")}, {"reported", false}}},
                         {"app", {{"type", "enum"}, {"choices", apps}}}};
    return Json{{"capabilities", std::move(capabilities)}, {"state", std::move(state)}};
}

// A RequestError ends here as a record marked not available, so one silent television does not
// fail the snapshot of the others.
Task<Json> FireTvDevices::record(FireTv device) {
    // The whole read has one deadline, so one device delays a snapshot by
    // that much at most.
    auto deadline = Clock::now() + settings_.recordWait;
    std::optional<Json> read;
    std::string failure;
    try {
        auto link = co_await open(device, false, deadline);
        DeviceRead got;
        // If this throws, `got` is dropped even when some commands had answered; answerFor() keeps
        // such partial results for a device approved just now.
        co_await readDevice(*link, deadline, got);
        read = viewOf(device.id, got);
    } catch (const RequestError& error) {
        failure = error.what();
    }
    co_return recordOf(device, std::move(read), failure);
}

// Builds the record and also stores the outcome in known_, so it has to run after each read for
// `connected` and `message` to be current.
Json FireTvDevices::recordOf(const FireTv& device, std::optional<Json> read, const std::string& failure) {
    Json capabilities = {{"power", {{"type", "boolean"}}}};
    Json state = Json::object();
    Known& known = known_[device.id];
    // Connected only once its commands answer, not merely its handshake.
    known.connected = read.has_value();
    if (read) {
        // Replaces the power-only controls that a device without a read is listed with.
        capabilities = std::move((*read)["capabilities"]);
        state = std::move((*read)["state"]);
        known.message.reset();
    } else {
        // Not connected: listed as not available, with its sentence.
        known.message = failure;
    }
    Json record = {{"id", device.id},
                   {"externalId", device.host + ":" + std::to_string(device.port)},
                   {"provider", "firetv"},
                   {"name", device.name},
                   {"room", "Home"},
                   {"kind", "media"},
                   {"available", known.connected},
                   {"ip", device.host},
                   {"capabilities", capabilities},
                   {"state", state}};
    if (known.message) record["message"] = *known.message;
    return record;
}

// `body` is read before the first co_await and not after it. Adding an address again updates the
// existing entry under its old id.
Task<Json> FireTvDevices::add(const Json& body) {
    auto host = json::text(body, "ip");
    if (!host) host = json::text(body, "host");
    if (!host || !isHostText(*host)) throw RequestError(400, "Give the Fire TV's address, such as 192.168.1.60.");
    FireTv device;
    device.host = *host;
    // A null port counts as absent and leaves the default 5555. The range is checked before the
    // value is narrowed to 16 bits, so 65536 is refused instead of wrapping to 0.
    if (const Json* port = json::member(body, "port"); port && !port->is_null()) {
        auto number = json::integer(body, "port");
        if (!number || *number < 1 || *number > 65535) throw RequestError(400, "Give a port from 1 to 65535.");
        device.port = static_cast<std::uint16_t>(*number);
    }
    device.name = "Fire TV";
    if (auto name = deviceNameOf(body, false, "device")) device.name = std::move(*name);
    // Hosts are compared as text: a name and the address it resolves to count as two devices.
    auto sameAddress = [&](const auto& entry) {
        return entry.second.host == device.host && entry.second.port == device.port;
    };
    if (auto found = std::find_if(devices_.begin(), devices_.end(), sameAddress); found != devices_.end())
        device.id = found->first;
    else if (auto adding = std::find_if(adding_.begin(), adding_.end(), sameAddress); adding != adding_.end())
        device.id = adding->first;
    // Tested before an id is made: an empty id is in no map, so it counts as fresh, and so does
    // one found in adding_, whose handshake is still running.
    bool fresh = !devices_.count(device.id);
    // 8 random bytes give 16 hex digits, the form load() checks for.
    if (device.id.empty()) device.id = "firetv_" + crypto::hex(crypto::randomBytes(8));
    if (fresh) {
        // Not listed until its handshake has ended: an address that turns
        // out to be no Fire TV never shows in a snapshot.
        adding_[device.id] = device;
    } else {
        devices_[device.id] = device;
    }
    // One deadline for the whole add: connecting, the user's approval and
    // the first read.
    auto deadline = Clock::now() + settings_.pairWait;
    std::unique_ptr<Link> link;
    std::string failure;
    try {
        link = co_await open(device, true, deadline);
    } catch (const RequestError& error) {
        // Kept while its user is asked; a new address that is no Fire TV is
        // not.
        if (fresh && error.what() != std::string_view(kFireTvApproval)) {
            // The text decides and not the status, because a device that cannot be reached is a
            // 409 as well. One already enrolled stays listed whatever the failure, which then goes
            // into the answer.
            adding_.erase(device.id);
            throw;
        }
        failure = error.what();
    }
    if (fresh) {
        // Erasing by id does nothing if another add of the same address has already moved the
        // device over.
        adding_.erase(device.id);
        devices_[device.id] = device;
    }
    // Comes before the read, so the enrolment can be saved even if the read then fails.
    changed_();
    co_return co_await answerFor(device, std::move(link), failure, deadline);
}

Task<Json> FireTvDevices::connect(const std::string& id) {
    auto found = devices_.find(id);
    if (found == devices_.end()) throw RequestError(404, "No Fire TV with that id is enrolled.");
    // A copy, since remove() may erase the entry while this coroutine waits, which would leave
    // `found` dangling.
    FireTv device = found->second;
    auto deadline = Clock::now() + settings_.pairWait;
    std::unique_ptr<Link> link;
    std::string failure;
    // Unlike add(), nothing is rethrown: a refusal, a timeout or an unreachable device gives an
    // answer with "connected" false. Only an unknown id throws.
    try {
        link = co_await open(device, true, deadline);
    } catch (const RequestError& error) {
        // The answer carries the sentence.
        failure = error.what();
    }
    co_return co_await answerFor(device, std::move(link), failure, deadline);
}

Task<Json> FireTvDevices::answerFor(FireTv device, std::unique_ptr<Link> link, std::string failure,
                                    Clock::time_point deadline) {
    std::optional<Json> read;
    if (link) {
        // Declared outside the try so that the outputs which arrived before an error are still
        // there in the handler.
        DeviceRead got;
        try {
            // Read as a snapshot reads it, by the operation's deadline.
            co_await readDevice(*link, deadline, got);
            read = viewOf(device.id, got);
        } catch (const RequestError& error) {
            // Its user has just approved this computer: it is connected, and
            // what the read did not reach (the approval may have taken most
            // of the time) comes with the next snapshot.
            if (link->approved)
                read = viewOf(device.id, got);
            else
                failure = error.what();
        }
    }
    // Must come before known_ is read below, since it sets the `connected` and `message` that the
    // answer repeats.
    Json record = recordOf(device, std::move(read), failure);
    const Known& known = known_[device.id];
    Json answer = {{"id", device.id}, {"connected", known.connected}, {"device", record}};
    if (known.message) answer["message"] = *known.message;
    co_return answer;
}

// Works on the maps alone and sends the television nothing. A second removal of the same id gets
// the 404.
Json FireTvDevices::remove(const std::string& id) {
    if (!devices_.erase(id)) throw RequestError(404, "No Fire TV with that id is enrolled.");
    known_.erase(id);
    changed_();
    return Json{{"removed", true}, {"id", id}};
}

Task<std::vector<Json>> FireTvDevices::records() {
    std::vector<Task<Json>> reads;
    // record() takes its device by value, so a removal during the reads does not disturb one in
    // progress.
    for (auto it = devices_.begin(); it != devices_.end(); ++it) reads.push_back(record(it->second));
    auto records = co_await brindle::allOf(std::move(reads));
    // A device removed while it was read is not listed again.
    std::erase_if(records, [&](const Json& record) {
        auto id = json::text(record, "id").value_or("");
        if (devices_.count(id)) return false;
        // recordOf() may have created this entry again after remove() erased it, so it is erased
        // here too.
        known_.erase(id);
        return true;
    });
    co_return records;
}

std::optional<std::string> FireTvDevices::shellFor(const std::string& action, const Json& value,
                                                   const std::vector<std::string>& apps) {
    // Wake-up and sleep are separate key codes and not a toggle, so sending true to a television
    // that is already on leaves it on.
    if (action == "power" && value.is_boolean()) return value.get<bool>() ? "input keyevent 224" : "input keyevent 223";
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    // Action and value must both match: "up" is 19 for "key" but 24 for "volume".
    for (const auto& key : kFireTvKeys)
        if (action == key.action && text == key.value) return "input keyevent " + std::to_string(key.code);
    // A package has to be well formed and in the device's own list. The result for com.example.app
    // is "monkey -p com.example.app -c android.intent.category.LAUNCHER 1", where the 1 asks for a
    // single launch event.
    if (action == "app" && isPackageName(text) && std::find(apps.begin(), apps.end(), text) != apps.end())
        return "monkey -p " + text + " -c android.intent.category.LAUNCHER 1";
    return std::nullopt;
}

// `deviceId`, `action` and `value` are references used after a suspension, so the caller must keep
// them alive until the task ends.
Task<Json> FireTvDevices::command(const std::string& deviceId, const std::string& action, const Json& value) {
    auto found = devices_.find(deviceId);
    if (found == devices_.end()) throw RequestError(404, "No Fire TV with that id is enrolled.");
    FireTv device = found->second;
    // One deadline for the whole command: connecting, the handshake and
    // every shell stream.
    auto deadline = Clock::now() + settings_.commandWait;
    std::vector<std::string> apps = known_[deviceId].apps;
    std::unique_ptr<Link> link;
    // With no list known yet, as after a restart, a package cannot be checked, so the list is
    // fetched first. The same link then carries the command.
    if (action == "app" && apps.empty()) {
        link = co_await open(device, false, deadline);
        apps = packagesOf(co_await link->shell("pm list packages -3", deadline));
        known_[deviceId].apps = apps;
    }
    // Other controls are checked before connecting, so a bad value gets its 400 without waiting
    // for the television.
    auto shell = shellFor(action, value, apps);
    if (!shell) throw RequestError(400, "The Fire TV does not take that control or value.");
    if (!link) link = co_await open(device, false, deadline);
    // The output is dropped: the end of the stream is the acknowledgement. A failure throws here
    // and leaves known_ as it was.
    co_await link->shell(*shell, deadline);
    known_[deviceId].connected = true;
    known_[deviceId].message.reset();
    co_return Json{{"status", "adapter_acknowledged"}, {"message", "The Fire TV accepted the command."}};
}

}  // namespace orvello::helper
