#include <gtest/gtest.h>

#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "helper/camera_sources.h"
#include "helper/fragmented_mp4.h"
#include "helper/lg_television.h"
#include "helper/recordings.h"
#include "helper/request_error.h"
#include "helper/state_store.h"
#include "helper/wiz_lights.h"
#include "tests/helper/mp4_boxes.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace crypto = brindle::crypto;
using brindle::Json;
using namespace orvello::helper;

TEST(FragmentedMp4Splitter, HandsOutTheInitAndEachFragmentHoweverTheBytesArrive) {
    // "avcC" record: version 1, profile 0x42, constraints 0xc0, level 0x1e.
    std::string init = helpertest::mp4Box("ftyp", "isom") +
                       helpertest::mp4Box("moov", helpertest::mp4Box("avcC", std::string("\x01\x42\xc0\x1e", 4)));
    std::string first = helpertest::mp4Box("moof", "a") + helpertest::mp4Box("mdat", std::string(1000, 'x'));
    std::string second = helpertest::mp4Box("moof", "b") + helpertest::mp4Box("mdat", std::string(10, 'y'));
    std::string stream = init + first + second;
    for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(100), stream.size()}) {
        SCOPED_TRACE(piece);
        FragmentedMp4Splitter splitter;
        std::optional<std::string> gotInit;
        std::vector<std::string> segments;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            auto out = splitter.push(std::string_view(stream).substr(at, piece));
            if (out.init) {
                EXPECT_FALSE(gotInit) << "one init only";
                gotInit = out.init;
            }
            for (auto& segment : out.segments) segments.push_back(segment);
        }
        EXPECT_EQ(gotInit, init);
        EXPECT_EQ(segments, (std::vector<std::string>{first, second})) << "each fragment as soon as its mdat ends";
        EXPECT_FALSE(splitter.failed());
        EXPECT_EQ(h264Codec(*gotInit), "avc1.42c01e");
    }
}

TEST(FragmentedMp4Splitter, GivesUpOnBoxesThatCannotBeMp4) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"size below its header", std::string("\0\0\0\4moov", 8)},
        {"box over 64 MiB", std::string("\x10\0\0\0mdat", 8)},
        {"64-bit size below its header", std::string("\0\0\0\1mdat\0\0\0\0\0\0\0\x08", 16)},
        {"init over 1 MiB", helpertest::mp4Box("moov", std::string((1u << 20) + 1, 'x'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FragmentedMp4Splitter splitter;
        auto out = splitter.push(c.bytes);
        EXPECT_TRUE(splitter.failed());
        EXPECT_FALSE(out.init);
        EXPECT_FALSE(splitter.push(helpertest::mp4Box("moof", "") + helpertest::mp4Box("mdat", "")).init)
            << "nothing after a failure";
    }
    EXPECT_FALSE(h264Codec(helpertest::mp4Box("moov", "no record")));
}

TEST(CameraRequests, AcceptAddressesInTheirFormsAndKeepCredentialsForTheToolsOnly) {
    struct Case {
        Json body;
        std::string address;  // what people see
        std::string tool;     // what ffmpeg gets
    };
    std::vector<Case> cases = {
        {{{"url", "rtsp://192.168.1.20/stream1"}}, "rtsp://192.168.1.20/stream1", "rtsp://192.168.1.20:554/stream1"},
        {{{"url", "RTSP://Cam.Local:8554"}, {"username", "admin"}, {"password", "p@ss:w/rd"}},
         "rtsp://cam.local:8554/",
         "rtsp://admin:p%40ss%3Aw%2Frd@cam.local:8554/"},
        {{{"url", "rtsp://user%40x:se%20cret@10.0.0.2:554/h264?ch=1"}},
         "rtsp://10.0.0.2/h264?ch=1",
         "rtsp://user%40x:se%20cret@10.0.0.2:554/h264?ch=1"},
        {{{"ip", "fe80::1"}, {"port", "8554"}, {"path", "live"}},
         "rtsp://[fe80::1]:8554/live",
         "rtsp://[fe80::1]:8554/live"},
        {{{"url", "rtsps://10.0.0.3/s"}, {"username", "a"}}, "rtsps://10.0.0.3/s", "rtsps://a@10.0.0.3:322/s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        Camera camera = cameraFromRequest(c.body);
        EXPECT_EQ(camera.publicAddress(), c.address);
        EXPECT_EQ(camera.toolAddress(), c.tool);
        EXPECT_EQ(camera.toolInput().find('\n', camera.toolInput().find("file '")), camera.toolInput().find("'\n") + 1)
            << "the address stays on its one quoted line";
        camera.id = "cam_0123456789abcdef";
        std::string listed = camera.listed().dump();
        if (!camera.password.empty()) {
            EXPECT_EQ(listed.find(camera.password), std::string::npos);
            EXPECT_EQ(listed.find("%3A"), std::string::npos);
        }
        auto back = Camera::fromSaved(camera.saved());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->toolAddress(), camera.toolAddress());
    }
}

TEST(CameraRequests, RefuseWhatCouldChangeTheToolsInputOrIsNoCamera) {
    std::vector<Json> refused = {
        Json::array(),
        {{"url", "http://10.0.0.2/stream"}},
        {{"url", "rtsp://10.0.0.2/a'\nfile 'http://evil/x"}},
        {{"url", "rtsp://10.0.0.2/a b"}},
        {{"url", "rtsp://10.0.0.2/a\\b"}},
        {{"url", "rtsp://10.0.0.2:0/"}},
        {{"url", "rtsp://10.0.0.2:65536/"}},
        {{"url", "rtsp://bad_host!/"}},
        {{"url", "rtsp://[::1/"}},
        {{"url", 5}},
        {{"ip", "10.0.0.2"}, {"password", "line\nbreak"}},
        {{"ip", "10.0.0.2"}, {"username", std::string(257, 'u')}},
        {{"ip", "10.0.0.2"}, {"port", true}},
        {{"path", "/stream"}},
        {{"ip", "10.0.0.2"}, {"name", std::string(81, 'n')}},
        {{"ip", "10.0.0.2"}, {"name", std::string(200, 'n')}},
    };
    for (const auto& body : refused) {
        SCOPED_TRACE(body.dump());
        try {
            cameraFromRequest(body);
            ADD_FAILURE() << "accepted";
        } catch (const RequestError& error) {
            EXPECT_EQ(error.status(), 400);
            EXPECT_EQ(std::string(error.what()).back(), '.');
        }
    }
    // Eighty characters, however many bytes each takes.
    std::string eighty;
    for (int i = 0; i < 80; ++i) eighty += "\u00e9";
    EXPECT_EQ(cameraFromRequest({{"ip", "10.0.0.2"}, {"name", eighty}}).name, eighty);
}

TEST(CameraProbe, TurnsTheToolsErrorsIntoSentencesWithoutRepeatingThem) {
    struct Case {
        const char* errors;
        const char* sentence;
    };
    std::vector<Case> cases = {
        {"[rtsp @ 0x1] method DESCRIBE failed: 401 Unauthorized", "The camera refused the user name or password."},
        {"method DESCRIBE failed: 404 Not Found", "The camera has no stream at that path."},
        {"Connection to tcp://10.0.0.2:554?timeout=0 failed: Connection refused",
         "Nothing answered at that camera address and port."},
        {"Connection timed out", "The camera did not answer in time."},
        {"Failed to resolve hostname cam.local: Name or service not known",
         "That camera address cannot be reached from this computer."},
        {"rtsp://admin:secret@10.0.0.2/x: Invalid data found when processing input",
         "The camera could not be opened as an RTSP stream."},
    };
    for (const auto& c : cases) EXPECT_EQ(probeFailureSentence(c.errors), c.sentence) << c.errors;
}

TEST(UploadAddresses, AreHttpsOrThisComputersOwn) {
    std::vector<std::pair<std::string, bool>> cases = {
        {"https://storage.example/upload/1?sig=x", true},
        {"http://127.0.0.1:9000/upload/1", true},
        {"http://localhost/upload", true},
        {"http://[::1]:80/u", true},
        {"http://10.0.0.5/upload", false},
        {"http://127.0.0.1.evil.example/u", false},
        {"http://user@127.0.0.1/u", false},
        {"ftp://127.0.0.1/u", false},
        {"https://", false},
        {"https://storage.example/a b", false},
        {"", false},
    };
    for (const auto& [url, accepted] : cases) EXPECT_EQ(Recorder::acceptableUploadUrl(url), accepted) << url;
}

// The private folder at `path`, opened as the helper opens it at its start.
PrivateFolder folderOf(const fs::path& path) {
    auto folder = PrivateFolder::open(path);
    EXPECT_TRUE(folder) << path;
    return folder.value_or(PrivateFolder());
}

TEST(StateStore, OpensItsOwnFileAndKeepsAsideOneItCannotOpen) {
    testsupport::TempDir temp;
    auto key = crypto::randomBytes(32);
    Json state = {{"cameras", {{{"id", "cam_0123456789abcdef"}, {"password", "secret"}}}}};
    {
        StateStore store(folderOf(temp.path()), key);
        EXPECT_FALSE(store.load().problem) << "no file is an empty state";
        ASSERT_FALSE(store.save(state));
        auto bytes = brindle::files::readFile(temp / "state").value_or("");
        EXPECT_EQ(bytes.substr(0, 6), "ORVH1\n");
        EXPECT_EQ(bytes.find("secret"), std::string::npos);
        EXPECT_EQ(brindle::files::modeOf(temp / "state"), 0600u);
    }
    EXPECT_EQ(StateStore(folderOf(temp.path()), key).load().state, state);

    auto sealed = brindle::files::readFile(temp / "state").value_or("");
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        brindle::files::writeAtomic(temp / "state", sealed);
        StateStore other(folderOf(temp.path()), crypto::randomBytes(32));
        auto loaded = other.load();
        EXPECT_EQ(loaded.state, Json::object());
        std::string aside = round == 1 ? "state.unreadable" : "state.unreadable-2";
        ASSERT_TRUE(loaded.problem);
        EXPECT_NE(loaded.problem->find("\"" + aside + "\""), std::string::npos) << *loaded.problem;
        EXPECT_EQ(brindle::files::readFile(temp / aside), sealed);
        EXPECT_FALSE(fs::exists(temp / "state"));
    }
    // A damaged file of our own form is kept aside the same way.
    auto damaged = sealed;
    damaged.back() = static_cast<char>(damaged.back() ^ 1);
    brindle::files::writeAtomic(temp / "state", damaged);
    EXPECT_TRUE(StateStore(folderOf(temp.path()), key).load().problem);
    EXPECT_EQ(brindle::files::readFile(temp / "state.unreadable-3"), damaged);
}

TEST(StateStore, ReadsAndWritesInTheFolderOpenedAtTheStartThoughALinkToAnotherTookItsPlaceSince) {
    testsupport::TempDir temp;
    auto key = crypto::randomBytes(32);
    fs::create_directories(temp / "private");
    PrivateFolder folder = folderOf(temp / "private");
    Json first = {{"cameras", Json::array()}};
    ASSERT_FALSE(StateStore(folder, key).save(first));
    // The folder moves away and a link to another takes its name, holding a
    // state of its own that must be neither read nor replaced.
    fs::rename(temp / "private", temp / "moved");
    fs::create_directories(temp / "elsewhere");
    fs::create_directory_symlink(temp / "elsewhere", temp / "private");
    ASSERT_FALSE(StateStore(folderOf(temp / "elsewhere"), key).save({{"planted", true}}));
    auto planted = brindle::files::readFile(temp / "elsewhere" / "state");

    StateStore store(folder, key);
    EXPECT_EQ(store.load().state, first);
    Json second = {{"cameras", Json::array({{{"id", "cam_0123456789abcdef"}}})}};
    ASSERT_FALSE(store.save(second));
    EXPECT_EQ(StateStore(folderOf(temp / "moved"), key).load().state, second);
    // A file another key cannot open is set aside where it is.
    EXPECT_TRUE(StateStore(folder, crypto::randomBytes(32)).load().problem);
    EXPECT_TRUE(fs::exists(temp / "moved" / "state.unreadable"));
    EXPECT_EQ(brindle::files::readFile(temp / "elsewhere" / "state"), planted);
    EXPECT_EQ(std::distance(fs::directory_iterator(temp / "elsewhere"), fs::directory_iterator()), 1)
        << "written through the link";
}

TEST(StateStore, TakesTheComponentKeyInItsUrlSafeFormOnly) {
    auto key = crypto::randomBytes(32);
    std::string text = crypto::base64(key);
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    EXPECT_EQ(StateStore::decodeKey(text), key);
    EXPECT_FALSE(StateStore::decodeKey(""));
    EXPECT_FALSE(StateStore::decodeKey("not base64!"));
    EXPECT_FALSE(StateStore::decodeKey("ab+/"));
}

TEST(WizLights, TurnCommandsIntoPilotsTheLightCanTake) {
    WizLight colour{"a8bb50e1c2d3", "10.0.0.9", "Lamp", "ESP01_SHRGB1C_31"};
    WizLight white{"a8bb50e1c2d4", "10.0.0.9", "Lamp", "ESP05_SHDW_21"};
    WizLight socket{"a8bb50e1c2d5", "10.0.0.9", "Plug", "ESP10_SOCKET_06"};
    struct Case {
        const WizLight* light;
        const char* action;
        Json value;
        std::optional<Json> pilot;
    };
    std::vector<Case> cases = {
        {&colour, "power", true, Json{{"state", true}}},
        {&colour, "power", "on", std::nullopt},
        {&colour, "brightness", 55.6, Json{{"dimming", 56}}},
        {&colour, "brightness", 1, Json{{"dimming", 10}}},
        {&colour, "kelvin", 2718, Json{{"temp", 2700}}},
        {&colour, "kelvin", 9000, Json{{"temp", 6500}}},
        {&colour, "color", "#0a0B0c", Json{{"r", 10}, {"g", 11}, {"b", 12}}},
        {&colour, "color", "#0a0B0", std::nullopt},
        {&colour, "scene", "party", std::nullopt},
        {&white, "brightness", 30, Json{{"dimming", 30}}},
        {&white, "kelvin", 3000, std::nullopt},
        {&white, "color", "#ffffff", std::nullopt},
        {&socket, "power", false, Json{{"state", false}}},
        {&socket, "brightness", 50, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.light->moduleName) + " " + c.action + " " + c.value.dump());
        EXPECT_EQ(WizLights::pilotFor(*c.light, c.action, c.value), c.pilot);
    }

    Json pilot = {
        {"method", "getPilot"},
        {"result", {{"mac", "a8bb50e1c2d3"}, {"state", true}, {"dimming", 70}, {"r", 255}, {"g", 0}, {"b", 16}}}};
    Json record = WizLights::deviceRecord(colour, pilot);
    EXPECT_EQ(record["id"], "wiz_a8bb50e1c2d3");
    EXPECT_EQ(record["provider"], "wiz");
    EXPECT_EQ(record["available"], true);
    EXPECT_EQ(record["state"], (Json{{"power", true}, {"brightness", 70}, {"color", "#ff0010"}}));
    EXPECT_EQ(record["capabilities"]["color"], (Json{{"type", "color"}}));
    Json silent = WizLights::deviceRecord(socket, std::nullopt);
    EXPECT_EQ(silent["available"], false);
    EXPECT_EQ(silent["kind"], "switch");
    EXPECT_EQ(silent["state"], Json::object());
    EXPECT_EQ(silent["capabilities"], (Json{{"power", {{"type", "boolean"}}}}));
    // Why it cannot be used, for the application to show.
    EXPECT_EQ(silent["message"], "The WiZ light did not answer at 10.0.0.9. Check that it is powered on.");
    EXPECT_FALSE(record.contains("message"));
    Json refused = WizLights::deviceRecord(colour, Json{{"method", "getPilot"}, {"error", {{"code", -32601}}}});
    EXPECT_EQ(refused["available"], false);
    EXPECT_EQ(refused["message"], "The WiZ light at 10.0.0.9 answered without its state.");
}

TEST(LgTelevision, TurnsCommandsIntoTheTelevisionsRequestsForChoicesItListed) {
    std::vector<std::string> inputs = {"HDMI_1", "HDMI_2"}, apps = {"netflix"};
    using Request = std::optional<std::pair<std::string, Json>>;
    struct Case {
        const char* action;
        Json value;
        Request request;
    };
    std::vector<Case> cases = {
        {"power", false, Request({"ssap://system/turnOff", Json::object()})},
        {"volume", 29.6, Request({"ssap://audio/setVolume", {{"volume", 30}}})},
        {"volume", 0, Request({"ssap://audio/setVolume", {{"volume", 0}}})},
        {"volume", 101, std::nullopt},
        {"volume", -1, std::nullopt},
        {"volume", "10", std::nullopt},
        {"mute", true, Request({"ssap://audio/setMute", {{"mute", true}}})},
        {"mute", 1, std::nullopt},
        {"input", "HDMI_2", Request({"ssap://tv/switchInput", {{"inputId", "HDMI_2"}}})},
        {"input", "HDMI_3", std::nullopt},
        {"app", "netflix", Request({"ssap://system.launcher/launch", {{"id", "netflix"}}})},
        {"app", "HDMI_1", std::nullopt},
        {"media", "fastForward", Request({"ssap://media.controls/fastForward", Json::object()})},
        {"media", "../system/turnOff", std::nullopt},
        {"channel", 5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.value.dump());
        EXPECT_EQ(LgTelevision::requestFor(c.action, c.value, inputs, apps), c.request);
    }
}

TEST(LgTelevision, WakesOnlyAMacAddressWithSixteenCopiesOfItAfterSixFfBytes) {
    auto packet = LgTelevision::magicPacket("A8-23-FE-01-02-0c");
    ASSERT_TRUE(packet);
    ASSERT_EQ(packet->size(), 102u);
    EXPECT_EQ(packet->substr(0, 6), std::string(6, '\xff'));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(packet->substr(6 + 6 * i, 6), std::string("\xa8\x23\xfe\x01\x02\x0c", 6));
    for (const char* bad : {"", "a8:23:fe:01:02", "a8:23:fe:01:02:0g", "00:00:00:00:00:00", "a8:23:fe:01:02:0c:ff"})
        EXPECT_FALSE(LgTelevision::magicPacket(bad)) << bad;
}

}  // namespace
