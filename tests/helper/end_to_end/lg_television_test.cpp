// The camera helper and an LG television: the fake television of the test
// tree (checked first against an outside client of the television's API),
// in a namespace of its own at 10.231.9.11, paired, controlled, switched off
// and woken by the built helper.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "tests/helper/end_to_end/helper_fixture.h"

namespace {

using namespace helpertest;

constexpr const char* kTelevisionAddress = "10.231.9.11";

// The MAC address of a namespace's eth0, as `ip` reports it.
std::string macOf(const std::string& netns) {
    auto result = testsupport::runProcess({"/usr/bin/env", "ip", "-n", netns, "-j", "link", "show", "eth0"});
    auto parsed = json::parse(result.out).value_or(Json());
    return parsed.is_array() && !parsed.empty() ? json::text(parsed[0], "address").value_or("") : "";
}

// A UDP socket on port 9 of every address of the helper's namespace, where
// Wake-on-LAN packets arrive.
class WakeListener {
public:
    WakeListener() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(9);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~WakeListener() { ::close(fd_); }
    bool bound() const { return bound_; }
    // The next datagram, or nothing after 30 s.
    std::optional<std::string> next() {
        pollfd wait{fd_, POLLIN, 0};
        if (::poll(&wait, 1, 30000) != 1) return std::nullopt;
        char buffer[512];
        ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(got));
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

class LgTelevisionTest : public ::testing::Test {
protected:
    Json device(Helper& helper) { return snapshotDevice(helper, "provider", "lg"); }
    Answer command(Helper& helper, const std::string& id, const std::string& action, const Json& value) {
        return sendCommand(helper, id, action, value);
    }

    testsupport::TempDir temp;
    fs::path folder = temp / "cameras";
    std::string key = newKey();
};

TEST_F(LgTelevisionTest, TheFakeTelevisionPairsAndServesAnOutsideClientOfTheTelevisionsApi) {
    if (!testsupport::enterPrivateNetwork()) return;
    fs::path clients = fs::path(ORVELLO_SOURCE_DIR) / "tests" / "e2e";
    ASSERT_TRUE(fs::exists(clients / "node_modules" / "lgtv2"))
        << "the clients' packages are missing: run `npm ci --prefix tests/e2e` (the test command does)";
    for (std::string pairing : {"accept", "refuse"}) {
        SCOPED_TRACE(pairing);
        FakeTelevision television(peerNamespace(), pairing, temp / (pairing + ".log"));
        fs::create_directories(temp / ("keys-" + pairing));
        auto result = testsupport::runProcess({"/usr/bin/env", "node", (clients / "lgtv_check.mjs").string(),
                                               kTelevisionAddress, (temp / ("keys-" + pairing)).string(), pairing},
                                              {}, 120s);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    }
}

TEST_F(LgTelevisionTest, PairsSwitchesOffSetsTheVolumeAndWakesTheTelevision) {
    if (!testsupport::enterPrivateNetwork()) return;
    FakeTelevision television(peerNamespace(), "accept", temp / "tv.log");
    std::string mac = macOf(peerNamespace());
    ASSERT_EQ(mac.size(), 17u) << "the television's namespace has no eth0";
    WakeListener wakes;
    ASSERT_TRUE(wakes.bound());
    Helper helper(folder, key);
    ASSERT_TRUE(helper.start());

    Answer paired = helper.post("/native/lg", {{"ip", kTelevisionAddress}, {"name", "Living room TV"}});
    ASSERT_EQ(paired.status, 200u) << paired.raw;
    std::string id = "lg_" + [&] {
        std::string digits;
        for (char c : mac)
            if (c != ':') digits += c;
        return digits;
    }();
    EXPECT_EQ(paired.body["device"]["id"], id);
    EXPECT_EQ(paired.body["device"]["name"], "Living room TV");
    EXPECT_EQ(paired.body["device"]["mac"], mac) << "the address for waking it is learned at pairing";
    EXPECT_EQ(paired.body["device"]["state"]["power"], true) << "read over the paired connection";
    EXPECT_EQ(television.messages("register").size(), 1u);

    Answer snapshot = helper.get("/native/snapshot");
    EXPECT_EQ(snapshot.body["lgConnected"], true);
    auto registrations = television.messages("register");
    ASSERT_GE(registrations.size(), 2u);
    EXPECT_EQ(registrations[0]["payload"]["client-key"], false) << "the first registration asks for the prompt";
    EXPECT_EQ(registrations[1]["payload"]["client-key"], true) << "later ones carry the key";
    for (const Json& registration : registrations) EXPECT_EQ(registration["secure"], true) << "port 3001 with TLS";
    Json tv = device(helper);
    EXPECT_EQ(tv["kind"], "media");
    EXPECT_EQ(tv["available"], true);
    EXPECT_EQ(
        tv["state"],
        (Json{{"power", true}, {"volume", 12}, {"mute", false}, {"input", "HDMI_1"}, {"app", "com.webos.app.hdmi1"}}));
    EXPECT_EQ(tv["capabilities"]["input"]["choices"], (Json{"HDMI_1", "HDMI_2"}));
    EXPECT_EQ(tv["capabilities"]["input"]["labels"]["HDMI_2"], "Game console");
    EXPECT_EQ(tv["capabilities"]["volume"]["max"], 100);

    struct Step {
        const char* action;
        Json value;
        std::string uri;
        Json payload;
    };
    std::vector<Step> steps = {
        {"volume", 30, "ssap://audio/setVolume", {{"volume", 30}}},
        {"mute", true, "ssap://audio/setMute", {{"mute", true}}},
        {"input", "HDMI_2", "ssap://tv/switchInput", {{"inputId", "HDMI_2"}}},
        {"app", "netflix", "ssap://system.launcher/launch", {{"id", "netflix"}}},
        {"media", "pause", "ssap://media.controls/pause", Json::object()},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        Answer result = command(helper, id, step.action, step.value);
        EXPECT_EQ(result.status, 200u) << result.raw;
        EXPECT_EQ(result.body["status"], "adapter_acknowledged") << result.raw;
        EXPECT_TRUE(television.received(step.uri, step.payload));
    }
    tv = device(helper);
    EXPECT_EQ(tv["state"]["volume"], 30);
    EXPECT_EQ(tv["state"]["mute"], true);
    EXPECT_EQ(tv["state"]["app"], "netflix");

    // Values it does not take are refused before anything is sent.
    auto sent = television.messages().size();
    for (auto [action, value] : std::vector<std::pair<std::string, Json>>{
             {"volume", 101}, {"input", "HDMI_9"}, {"media", "eject"}, {"channel", 5}, {"power", "on"}}) {
        SCOPED_TRACE(action);
        Answer refused = command(helper, id, action, value);
        EXPECT_EQ(refusalOf(refused), "The LG television does not take that control or value.") << refused.raw;
    }
    EXPECT_EQ(television.messages().size(), sent) << "nothing reached the television";

    // Off: it answers, then goes dark; the helper lists it switched off.
    Answer off = command(helper, id, "power", false);
    EXPECT_EQ(off.body["status"], "adapter_acknowledged") << off.raw;
    EXPECT_TRUE(television.received("ssap://system/turnOff", Json::object()));
    tv = device(helper);
    EXPECT_EQ(tv["available"], true);
    EXPECT_EQ(tv["state"], (Json{{"power", false}}));
    Answer whileOff = command(helper, id, "volume", 10);
    EXPECT_NE(refusalOf(whileOff).find("switched off"), std::string::npos) << whileOff.raw;

    // On: the magic packet for its MAC address reaches this network.
    Answer on = command(helper, id, "power", true);
    EXPECT_EQ(on.body["status"], "adapter_acknowledged") << on.raw;
    auto packet = wakes.next();
    ASSERT_TRUE(packet) << "no Wake-on-LAN packet arrived within 30 s";
    std::string expected(6, '\xff');
    for (int i = 0; i < 16; ++i)
        for (std::size_t at = 0; at < mac.size(); at += 3)
            expected += static_cast<char>(std::stoi(mac.substr(at, 2), nullptr, 16));
    EXPECT_EQ(*packet, expected);
    EXPECT_EQ(helper.stop(), 0);

    // The pairing is kept, sealed: the next run still knows it.
    auto sealed = brindle::files::readFile(folder / "state").value_or("");
    EXPECT_EQ(sealed.find(kTelevisionAddress), std::string::npos);
    Helper again(folder, key);
    ASSERT_TRUE(again.start());
    EXPECT_EQ(again.get("/native/snapshot").body["lgConnected"], true);
    EXPECT_EQ(device(again)["id"], id);
    // Forgetting it drops the key and the device.
    Answer forgotten = again.call("DELETE", "/native/lg");
    EXPECT_EQ(forgotten.status, 200u) << forgotten.raw;
    Answer after = again.get("/native/snapshot");
    EXPECT_EQ(after.body["lgConnected"], false);
    EXPECT_TRUE(device(again).is_null());
    EXPECT_EQ(refusalOf(command(again, id, "volume", 10)),
              "No LG television is paired. Pair one from the connections page.");
    EXPECT_EQ(again.stop(), 0);
}

TEST_F(LgTelevisionTest, ATelevisionReplacedAtItsAddressIsRefusedWithTheStepThatWorksAndPairsThroughTheRoute) {
    if (!testsupport::enterPrivateNetwork()) return;
    const std::string otherCertificate =
        "The LG television at that address shows another certificate than when it was paired. If the television was "
        "replaced or reset, enter its address on the LG television card in Connections and choose Pair.";
    std::optional<FakeTelevision> television;
    television.emplace(peerNamespace(), "accept", temp / "first.log");
    Helper helper(folder, key);
    ASSERT_TRUE(helper.start());
    Answer paired = helper.post("/native/lg", {{"ip", kTelevisionAddress}, {"name", "Living room TV"}});
    ASSERT_EQ(paired.status, 200u) << paired.raw;
    std::string id = paired.body["device"]["id"];

    // Another set at the address: a certificate of its own, and it knows no
    // key.
    television.reset();
    television.emplace(peerNamespace(), "accept", temp / "second.log");
    Answer snapshot = helper.get("/native/snapshot");
    EXPECT_EQ(snapshot.body["lgConnected"], true);
    EXPECT_EQ(snapshot.body["lgError"], otherCertificate);
    // It answers, so it is not switched off: not available, saying why.
    Json refused = device(helper);
    EXPECT_EQ(refused["available"], false);
    EXPECT_EQ(refused["message"], otherCertificate);
    EXPECT_EQ(refused["state"], Json::object());
    EXPECT_EQ(refusalOf(command(helper, id, "volume", 30)), otherCertificate);
    EXPECT_TRUE(television->messages("register").empty()) << "a reconnection registered with another television";

    // The step the sentence names pairs it.
    Answer again = helper.post("/native/lg", {{"ip", kTelevisionAddress}, {"name", "Living room TV"}});
    ASSERT_EQ(again.status, 200u) << again.raw;
    EXPECT_EQ(again.body["device"]["state"]["power"], true);
    auto registrations = television->messages("register");
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0]["payload"]["client-key"], false) << "the other set was offered the kept key";
    snapshot = helper.get("/native/snapshot");
    EXPECT_FALSE(snapshot.body.contains("lgError")) << snapshot.raw;
    Answer changed = command(helper, id, "volume", 30);
    EXPECT_EQ(changed.body["status"], "adapter_acknowledged") << changed.raw;
    EXPECT_TRUE(television->received("ssap://audio/setVolume", {{"volume", 30}}));
    EXPECT_EQ(helper.stop(), 0);
}

TEST_F(LgTelevisionTest, RefusedOrCutOffPairingAnswersASentenceAndTheHelperKeepsServing) {
    if (!testsupport::enterPrivateNetwork()) return;
    Helper helper(folder, key);
    ASSERT_TRUE(helper.start());
    struct Case {
        const char* pairing;  // the fake's; empty: no television at all
        std::string address;
        unsigned status;
        std::string inDetail;
    };
    std::vector<Case> cases = {
        {"refuse", kTelevisionAddress, 422, "refused the pairing"},
        {"close", kTelevisionAddress, 422, "closed the connection before the pairing"},
        // A prompt repeated without end runs out at the prompt's deadline; a
        // frame announcing 2^62 bytes fails at once.
        {"nag", kTelevisionAddress, 504, "not accepted in time"},
        {"huge", kTelevisionAddress, 502, "larger than 1 MiB"},
        {"", "10.231.9.12", 504, "Nothing answered"},
        {"", "not an address!", 400, "address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + " " + c.pairing);
        std::optional<FakeTelevision> television;
        if (*c.pairing) television.emplace(peerNamespace(), c.pairing, temp / "refusing.log");
        Answer answer = helper.post("/native/lg", {{"ip", c.address}});
        EXPECT_EQ(answer.status, c.status) << answer.raw;
        auto detail = json::text(answer.body, "detail").value_or("");
        EXPECT_NE(detail.find(c.inDetail), std::string::npos) << detail;
        EXPECT_EQ(detail.back(), '.');
        Answer snapshot = helper.get("/native/snapshot");
        EXPECT_EQ(snapshot.status, 200u);
        EXPECT_EQ(snapshot.body["lgConnected"], false);
    }
    EXPECT_EQ(helper.get("/health").status, 200u);
    EXPECT_EQ(helper.get("/v1/cameras").status, 200u);
    EXPECT_EQ(helper.stop(), 0);
}

}  // namespace
