/*
 * Drives the camera helper from outside, as the application would: over HTTP, through the files in
 * its private folder, through the ffmpeg processes it runs, and by how it ends. A test enters a
 * private network first, then starts the fake devices it needs, then a helper on the fixture's
 * folder and key. Cameras are added over HTTP, and the ids in the answers lead on to live views
 * and recordings, which the tests poll until a status or size is reached. Clips are then measured
 * on disk. State that must outlive a run is checked by stopping one helper and starting another on
 * the same folder.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "tests/fakes/fake_http_server.h"
#include "tests/helper/end_to_end/helper_fixture.h"

namespace {

using namespace helpertest;

// gtest builds a new fixture for each test, so a test starts with its own temporary folder, its
// own key and no camera. A helper declared in a test's body is destroyed before these members,
// while its folder and the fake camera still exist.
class CameraHelperTest : public ::testing::Test {
protected:
    // Adds the fake camera with its credentials; its id.
    std::string addCamera(Helper& helper, const std::string& name = "Porch") {
        // Reads the address through `camera`, so the test must have emplaced a fake camera before
        // it calls this.
        Answer added = helper.post("/v1/cameras", {{"url", camera->url()},
                                                   {"username", FakeCamera::kUser},
                                                   {"password", FakeCamera::kPassword},
                                                   {"name", name}});
        // An ASSERT cannot be used in a function that returns a value, so a refused add is
        // recorded as a failure and the caller goes on, with an empty id if the answer holds none.
        EXPECT_EQ(added.status, 200u) << added.raw;
        return json::text(added.body["camera"], "id").value_or("");
    }

    // Asks for a new snapshot on each call, so it can be polled. The match is returned as a copy,
    // since the answer it sits in ends with the call.
    Json recording(Helper& helper, const std::string& id) {
        Answer snapshot = helper.get("/native/snapshot");
        for (const Json& item : snapshot.body["recordings"])
            if (json::text(item, "id") == id) return item;
        // A null value stands for a recording that is not listed; printed in a failure message it
        // shows as null.
        return Json();
    }

    // Until the recording has some seconds of video in its file (the test
    // camera sends about 10 kB a second).
    bool waitRecorded(Helper& helper, const std::string& id) {
        // At about 10 kB a second, 20,000 bytes are some two seconds of video, which is why
        // callers can expect clips longer than one second. A recording without a size yet counts
        // as 0 and the wait goes on, up to 90 s.
        return waitUntil([&] { return json::integer(recording(helper, id), "bytes").value_or(0) >= 20000; }, 90s);
    }

    // Compares with one status, so a recording that ended in a different one is waited on for the
    // full 90 s before this gives false. Callers print the recording with the failure to show
    // where it ended.
    bool waitRecordingStatus(Helper& helper, const std::string& id, const std::string& status) {
        return waitUntil([&] { return json::text(recording(helper, id), "status") == status; }, 90s);
    }

    // The argument lists of the media tools this test's helper runs (they
    // work in its private folder; other tests may run theirs meanwhile).
    std::vector<std::string> toolsOfThisHelper() const {
        // Walks /proc and keeps the processes that name ffmpeg in their arguments and also work in
        // this test's folder. With an error code in place of exceptions, a /proc that cannot be
        // opened gives an empty list.
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            // A process may end between the listing and this read, and /proc has entries that are
            // no processes. Both read as an empty string, which holds no "ffmpeg", so the entry is
            // passed over.
            auto cmdline = brindle::files::readFile(entry.path() / "cmdline").value_or("");
            std::error_code ignored;
            // The arguments in cmdline are separated by zero bytes, which std::string's find
            // searches past. The cwd link gives the folder's present path, so `folder` must be
            // spelled without links to match; a link that cannot be read gives an empty path and
            // no match.
            if (cmdline.find("ffmpeg") != std::string::npos &&
                fs::read_symlink(entry.path() / "cwd", ignored) == folder)
                found.push_back(cmdline);
        }
        return found;
    }

    // Must stay above `folder`, which is built from it. Members are destroyed in reverse order, so
    // the fake camera goes before the temporary folder does.
    testsupport::TempDir temp;
    fs::path folder = temp / "cameras";
    // A second helper in the same test must be given this same key to open the state the first one
    // saved; a test that wants the state unreadable passes another newKey().
    std::string key = newKey();
    // Empty until a test emplaces it, as tests of lights or of start-up need no camera. Replacing
    // the value swaps the camera behind an address the helper already knows.
    std::optional<FakeCamera> camera;
};

// Sends a table of bad requests to one running helper and checks the status and the sentence of
// each answer. Sharing the helper also shows that no row leaves it unable to serve the next.
TEST_F(CameraHelperTest, AnswersOnlyTheSessionHolderAndRefusesBadInputWithASentence) {
    // Without a private network the test ends here, before a helper is started. The fixed ports
    // and loopback addresses used further down rely on nothing else listening there.
    if (!testsupport::enterPrivateNetwork()) return;
    Helper helper(folder, key);
    ASSERT_TRUE(helper.start());

    Answer health = helper.get("/health");
    // The instance is named by the first 16 hex digits, 8 of the 32 bytes, of the session token's
    // SHA-256. A caller who holds the token can work out the same value, and the token itself is
    // not in the answer.
    EXPECT_EQ(health.body["nativeInstance"], crypto::hex(crypto::sha256(helper.session())).substr(0, 16));
    EXPECT_EQ(health.body["activeRecordings"], 0);

    // One request and the answer it must get. An empty `body` sends none, and an empty `token`
    // leaves the call with the helper's own session, which is how rows without a token get as far
    // as 400 and 404.
    struct Case {
        const char* what;
        std::string method, path;
        std::optional<std::string> body;
        std::optional<std::string> token;
        unsigned status;
        // A piece of the sentence, found anywhere in it; the rows about names give the sentence
        // whole, because there the exact wording is the point.
        std::string inDetail;
    };
    // Has the form of a real id, "cam_" and 16 hex digits, so the rows that use it are answered
    // for a camera that does not exist rather than for a malformed id.
    std::string camId = "cam_0123456789abcdef";
    // Values sit just past their limits: 70,000 letters exceed 64 KiB (65,536 bytes), and port
    // 70000 exceeds 65,535. Rows that expect 200 must be commands to devices, since the loop reads
    // that status as a command's outcome and looks for the sentence elsewhere.
    std::vector<Case> cases = {
        {"wrong token", "GET", "/v1/cameras", {}, "not-the-session", 401, "session credential"},
        {"token that is a prefix", "GET", "/health", {}, helper.session().substr(0, 10), 401, "session credential"},
        {"malformed body", "POST", "/v1/cameras", "{\"url\":", {}, 400, "not a JSON object"},
        {"body that is an array", "POST", "/native/wiz", "[1,2]", {}, 400, "not a JSON object"},
        {"oversized body", "POST", "/v1/cameras", "{\"x\":\"" + std::string(70000, 'a') + "\"}", {}, 413, "64 KiB"},
        {"not an RTSP address", "POST", "/v1/cameras", "{\"url\":\"http://127.0.0.1/x\"}", {}, 400, "RTSP"},
        {"address with a quote", "POST", "/v1/cameras", "{\"url\":\"rtsp://127.0.0.1/a'b\"}", {}, 400, "path"},
        {"bad port", "POST", "/v1/cameras/from-ip", "{\"ip\":\"127.0.0.1\",\"port\":70000}", {}, 400, "port"},
        {"unknown camera session", "POST", "/v1/cameras/" + camId + "/session", "{}", {}, 404, "No camera"},
        {"unknown camera removal", "DELETE", "/native/cameras/" + camId, "{}", {}, 404, "No camera"},
        {"recording of an unknown camera",
         "POST",
         "/native/recordings",
         "{\"cameraId\":\"" + camId + "\"}",
         {},
         404,
         "No camera"},
        {"stop of an unknown recording",
         "POST",
         "/native/recordings/6f1c2d3e-0000-4000-8000-000000000000/stop",
         {},
         {},
         404,
         "No recording"},
        {"cloud status of an unknown job",
         "GET",
         "/v1/recordings/6f1c2d3e-0000-4000-8000-000000000000",
         {},
         {},
         404,
         "No cloud recording"},
        {"command to an unknown light",
         "POST",
         "/native/commands",
         "{\"deviceId\":\"wiz_a8bb50000000\",\"action\":\"power\",\"value\":true}",
         {},
         200,
         "No WiZ light"},
        {"command without a value",
         "POST",
         "/native/commands",
         "{\"deviceId\":\"wiz_a8bb50000000\"}",
         {},
         400,
         "value"},
        {"WiZ light without an address", "POST", "/native/wiz", "{\"ip\":\"not an address\"}", {}, 400, "IPv4"},
        {"wrong method", "GET", "/native/recordings", {}, {}, 405, "POST"},
        {"wrong method on a route of two", "PUT", "/native/lg", {}, {}, 405, "takes POST and DELETE requests only"},
        {"Tapo account", "POST", "/v1/tapo/account", "{}", {}, 501, "Tapo"},
        {"Tapo sign-out", "DELETE", "/v1/tapo/account", {}, {}, 501, "Tapo"},
        {"Tapo camera check", "POST", "/v1/tapo/check", "{}", {}, 501, "Tapo"},
        {"Fire TV without an address", "POST", "/native/firetv", "{}", {}, 400, "address"},
        {"Fire TV on a port that cannot be",
         "POST",
         "/native/firetv",
         "{\"ip\":\"10.0.0.1\",\"port\":0}",
         {},
         400,
         "port"},
        {"retry of an unknown Fire TV",
         "POST",
         "/native/firetv/firetv_0123456789abcdef/connect",
         {},
         {},
         404,
         "No Fire TV"},
        {"command to an unknown Fire TV",
         "POST",
         "/native/commands",
         "{\"deviceId\":\"firetv_0123456789abcdef\",\"action\":\"power\",\"value\":true}",
         {},
         200,
         "No Fire TV"},
        {"LG television without an address", "POST", "/native/lg", "{}", {}, 400, "address"},
        // A name as a page's JSON.stringify writes a broken paste: the rule
        // of names' sentence, never the body's.
        {"a camera name with a lone surrogate",
         "POST",
         "/v1/cameras/from-ip",
         R"({"ip":"127.0.0.1","name":"a\ud800b"})",
         {},
         400,
         "Enter a camera name without control characters, such as tabs or line breaks."},
        {"a Fire TV name that is an emoji's second half",
         "POST",
         "/native/firetv",
         R"({"ip":"10.0.0.1","name":"\udc00"})",
         {},
         400,
         "Enter a device name without control characters, such as tabs or line breaks."},
        {"a television name with a line separator",
         "POST",
         "/native/lg",
         R"({"ip":"10.0.0.1","name":"Den\u2028TV"})",
         {},
         400,
         "Enter a television name without control characters, such as tabs or line breaks."},
        {"a Fire TV name of a blank braille pattern",
         "POST",
         "/native/firetv",
         R"({"ip":"10.0.0.1","name":"\u2800"})",
         {},
         400,
         "Enter a device name; it cannot be blank."},
        {"a lone surrogate in a body cut short",
         "POST",
         "/native/firetv",
         R"({"name":"\ud800)",
         {},
         400,
         "not a JSON object"},
        {"command to an LG television that is not paired",
         "POST",
         "/native/commands",
         "{\"deviceId\":\"lg_0123456789ab\",\"action\":\"volume\",\"value\":3}",
         {},
         200,
         "No LG television"},
        {"unknown route", "GET", "/v2/anything", {}, {}, 404, "no such route"},
    };
    for (const auto& c : cases) {
        // Names the row in each failure below; without it the rows would share the same source
        // lines and could not be told apart.
        SCOPED_TRACE(c.what);
        Answer answer = helper.call(c.method, c.path, c.body, c.token);
        EXPECT_EQ(answer.status, c.status) << answer.raw;
        // A command the device cannot take is answered as the command's
        // outcome, with the sentence as its message.
        bool outcome = c.status == 200;
        if (outcome) {
            EXPECT_EQ(answer.body["status"], "failed") << answer.raw;
        }
        // Refusals carry their sentence in "detail", command outcomes in "message", so the field
        // to read follows from the expected status.
        auto detail = json::text(answer.body, outcome ? "message" : "detail");
        // Has to be an ASSERT, as the lines after it dereference the value. A row without a
        // sentence therefore ends the test and the rows after it are not sent.
        ASSERT_TRUE(detail) << answer.raw;
        EXPECT_NE(detail->find(c.inDetail), std::string::npos) << *detail;
        EXPECT_EQ(detail->back(), '.') << "one finished sentence: " << *detail;
    }
    // The Tapo card's read answers an account that is not connected, with the
    // sentence of why, rather than a failure.
    Answer tapo = helper.get("/v1/tapo/status");
    EXPECT_EQ(tapo.status, 200u) << tapo.raw;
    EXPECT_EQ(tapo.body["accountSaved"], false);
    EXPECT_EQ(tapo.body["accountsSupported"], false);
    EXPECT_EQ(tapo.body["cameras"], Json::array());
    EXPECT_EQ(tapo.body["message"],
              "Tapo camera accounts and Tapo camera controls are not supported by this build of the camera helper.");
    // Still serving after all of it.
    EXPECT_EQ(helper.get("/health").status, 200u);
    EXPECT_EQ(helper.stop(), 0);
}

// Kills the process the helper takes for its application and expects the helper to finish the
// running clip and end by itself.
TEST_F(CameraHelperTest, EndsWithItsRecordingsFinishedWhenTheApplicationIsGone) {
    if (!testsupport::enterPrivateNetwork()) return;
    camera.emplace();
    // A stand-in for the application: the helper watches the process named
    // in its start message.
    pid_t application = fakes::spawnUntilReady({"sh", "-c", "echo ready; exec sleep 300"});
    // The shell's exec lets sleep take over the shell's own process, so the pid handed over here
    // is the very one that SIGKILL ends below, with no child left running.
    Helper helper(folder, key, "test-session-token", application);
    ASSERT_TRUE(helper.start());
    std::string id = addCamera(helper);
    Answer started = helper.post("/native/recordings", {{"cameraId", id}, {"seconds", 60}});
    std::string clip = started.body["recording"]["id"];
    // Waits for real video before the kill. The clip was asked to last 60 s, so what is found
    // afterwards was cut short by the ending and still had to be finished into a readable file.
    ASSERT_TRUE(waitRecorded(helper, clip)) << recording(helper, clip);
    ::kill(application, SIGKILL);
    // A killed child keeps its pid as a zombie until its parent waits for it. Reaping it makes the
    // process truly gone for a helper that watches that pid.
    waitExitStatus(application);
    // Must come before stop(), which would end the helper itself and hide that it had not noticed.
    ASSERT_TRUE(testsupport::waitGone(helper.pid(), 60s)) << "the helper did not end when the application was gone";
    EXPECT_EQ(helper.stop(), 0);
    auto facts = clipFacts(folder / "captures" / (clip + ".mp4"));
    EXPECT_GT(facts.duration, 1.0);
}

// Starts the helper on folders it must refuse, checks its exit status and message, then checks
// that the folders behind the refused paths were left as they were.
TEST_F(CameraHelperTest, APrivateFolderThatIsNoFolderALinkOrAnotherUsersEndsItWithItsOwnStatus) {
    // It ends before it listens; a network of its own keeps a helper that
    // wrongly goes on from meeting anyone else's.
    if (!testsupport::enterPrivateNetwork()) return;
    brindle::files::writeAtomic(temp / "not-a-folder", "a file in the way");
    // Folders a wrong helper would narrow and write its state into.
    auto planted = [&](const char* name) {
        fs::create_directory(temp / name);
        ::chmod((temp / name).c_str(), 0755);
        return temp / name;
    };
    fs::create_directory_symlink(planted("elsewhere"), temp / "linked");
    // Here the last part of the path, "sub", is a real folder and the link is its parent, so a
    // check of the final name alone would accept it.
    fs::create_directory_symlink(planted("above"), temp / "linked-above");
    fs::create_directory(temp / "above" / "sub");
    ::chmod((temp / "above" / "sub").c_str(), 0755);
    // Joins the path as text so the ending stays as written; `temp / "/linked/"` would give just
    // "/linked/", since an absolute right side replaces the left. The ending matters: with a
    // trailing slash or "/." the system follows the link, and a look at that path sees a folder,
    // not a link.
    auto spelled = [&](const char* rest) { return fs::path(temp.path().string() + rest); };
    std::vector<std::pair<const char*, fs::path>> cases = {
        {"a file", temp / "not-a-folder"},
        {"a link to a folder", temp / "linked"},
        {"a link with a trailing slash", spelled("/linked/")},
        {"a link with a trailing \"/.\"", spelled("/linked/.")},
        {"a folder in a linked folder", spelled("/linked-above/sub")},
    };
    // Only root can give a folder to another user.
    if (::geteuid() == 0) {
        // Without the change of owner this would be an ordinary folder the helper may use, so the
        // test stops if it fails.
        ASSERT_EQ(::chown(planted("foreign").c_str(), 65534, 65534), 0);
        cases.emplace_back("another user's folder", temp / "foreign");
    }
    // The start message the helper reads from its input. It names this test process as the parent,
    // which is alive throughout, so the helper has no other reason to end.
    std::string message = json::dump(Json{{"session", "s"}, {"key", key}, {"parentPid", static_cast<int>(::getpid())}});
    // `folder` here is the row's path and hides the fixture's member of the same name.
    for (const auto& [what, folder] : cases) {
        SCOPED_TRACE(what);
        // The shell takes the message as "$0" and the helper's path as "$1", so neither is read as
        // shell code, and '%s' prints the message unchanged without a newline. A pipeline's exit
        // status is that of its last command, so the code checked below is the helper's, not
        // printf's.
        auto result = testsupport::runProcess({"/bin/sh", "-c", "printf '%s' \"$0\" | \"$1\"", message,
                                               std::string(ORVELLO_RUNTIME_DIR) + "/helper/orvello-helper"},
                                              {{"ORVELLO_PRIVATE_DIR", folder.string()}});
        EXPECT_EQ(result.exitCode, 4) << result.err;
        // Compares the whole error output, so a second line, such as one from a step taken after
        // the refusal, fails too.
        EXPECT_EQ(result.err, "orvello-helper: the private folder cannot be used\n");
    }
    // Looks at the real folders behind the links, by their own names. Narrowing to 0700 or a state
    // file written inside would show that the helper had gone on through the link.
    for (const char* name : {"elsewhere", "foreign", "above/sub"}) {
        // "foreign" is made only when the test runs as root; otherwise there is nothing to look
        // at.
        if (!fs::exists(temp / name)) continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(brindle::files::modeOf(temp / name), 0755u) << "narrowed";
        EXPECT_TRUE(fs::is_empty(temp / name)) << "written into";
    }
}

// Swaps the folder after the start, when the check of the path is already past. To pass, the
// helper must keep working in the folder it began with rather than look its path up again for each
// write.
TEST_F(CameraHelperTest, APrivateFolderSwappedForALinkAfterTheStartGetsNothingWrittenThroughIt) {
    if (!testsupport::enterPrivateNetwork()) return;
    camera.emplace();
    Helper helper(folder, key);
    ASSERT_TRUE(helper.start());
    // The folder moves away and a link to another folder takes its name.
    fs::path moved = temp / "moved";
    fs::path elsewhere = temp / "elsewhere";
    // The rename has to come first: it frees the name that the link then takes.
    fs::rename(folder, moved);
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, folder);

    std::string id = addCamera(helper, "Porch");
    // Adding the camera saves the state, so this is the first write after the swap; recording
    // below is the second kind.
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "the camera's state was written through the link";
    // symlink_status does not follow links, so a "state" that was itself a link would not pass as
    // a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(moved / "state")));
    Answer started = helper.post("/native/recordings", {{"cameraId", id}, {"seconds", 3}});
    ASSERT_EQ(started.status, 200u) << started.raw;
    std::string clip = started.body["recording"]["id"];
    ASSERT_TRUE(waitRecordingStatus(helper, clip, "saved")) << recording(helper, clip);
    EXPECT_EQ(helper.stop(), 0);
    // Checked again after the helper has ended, when its last writes, including those of shutting
    // down, are done.
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "the recording was written through the link";
    auto facts = clipFacts(moved / "captures" / (clip + ".mp4"));
    EXPECT_NEAR(facts.duration, 3.0, 1.0);
    EXPECT_TRUE(facts.faststart) << "the index comes first";

    // What it saved is the next run's, in the folder it had.
    Helper next(moved, key);
    ASSERT_TRUE(next.start());
    Answer list = next.get("/v1/cameras");
    ASSERT_EQ(list.body["cameras"].size(), 1u) << list.raw;
    EXPECT_EQ(list.body["cameras"][0]["name"], "Porch");
    EXPECT_EQ(json::text(recording(next, clip), "status"), "saved");
    EXPECT_EQ(next.stop(), 0);
}

// Follows one camera from refused attempts through adding, listing and live viewing to its
// removal, and searches the answers, process arguments and state file for its credentials on the
// way.
TEST_F(CameraHelperTest, AddsACheckedCameraAndStreamsItLiveWithoutShowingItsCredentials) {
    if (!testsupport::enterPrivateNetwork()) return;
    camera.emplace();
    Helper helper(folder, key);
    ASSERT_TRUE(helper.start());

    Answer refused = helper.post("/v1/cameras", {{"url", camera->url()}, {"username", "viewer"}, {"password", "x"}});
    EXPECT_EQ(refused.status, 422u);
    EXPECT_EQ(refused.body["detail"], "The camera refused the user name or password.");
    Answer nothing = helper.post("/v1/cameras/from-ip", {{"ip", "127.0.0.1"}, {"port", 8555}, {"path", "/stream"}});
    // Nothing listens on port 8555 in the test's own network, so the connection is refused
    // straight away. That gets a different sentence from the server below, which accepts and stays
    // silent.
    EXPECT_EQ(nothing.body["detail"], "Nothing answered at that camera address and port.");
    {
        // A server that takes the connection and never says a word.
        int mute = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(8556);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Listening is enough to seem alive: the system completes connections into the queue
        // although accept is not called. The socket has to stay open until the answer is in, or
        // the helper would see a closed connection instead of silence.
        ASSERT_EQ(::listen(mute, 4), 0);
        Answer silent = helper.post("/v1/cameras/from-ip", {{"ip", "127.0.0.1"}, {"port", 8556}, {"path", "/stream"}});
        ::close(mute);
        EXPECT_EQ(silent.status, 504u) << silent.raw;
        EXPECT_EQ(silent.body["detail"], "The camera did not answer in time.");
    }

    std::string id = addCamera(helper);
    // 4 characters of "cam_" and 16 of hex make 20. The search below starts at position 4 and
    // accepts lower-case digits alone. An ASSERT, as the rest of the test builds its addresses
    // from this id.
    ASSERT_EQ(id.size(), 20u);
    EXPECT_EQ(id.substr(0, 4), "cam_");
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos);
    // The same stream added again (from its address) keeps its id.
    Answer again = helper.post("/v1/cameras/from-ip", {{"ip", "127.0.0.1"},
                                                       {"port", "8554"},
                                                       {"path", "stream"},
                                                       {"username", FakeCamera::kUser},
                                                       {"password", FakeCamera::kPassword}});
    // The second add spells the stream differently, with the port as a string and the path without
    // its leading slash, and must still be recognised as the same camera.
    EXPECT_EQ(json::text(again.body["camera"], "id"), id) << again.raw;
    // Nothing was replaced, as the id stayed the same.
    EXPECT_EQ(again.body["supersededCameraIds"], Json::array());

    Answer list = helper.get("/v1/cameras");
    // One entry after two successful adds; a second would mean the repeated add had made a camera
    // of its own.
    ASSERT_EQ(list.body["cameras"].size(), 1u) << list.raw;
    const Json& listed = list.body["cameras"][0];
    EXPECT_EQ(listed["id"], id);
    // The second add gave no name, and the name from the first stays.
    EXPECT_EQ(listed["name"], "Porch");
    EXPECT_EQ(listed["address"], camera->url());
    EXPECT_EQ(listed["video"]["codec"], "h264");
    EXPECT_EQ(listed["hasCredentials"], true);

    Answer session = helper.post("/v1/cameras/" + id + "/session", Json::object());
    ASSERT_EQ(session.status, 200u) << session.raw;
    const Json& live = session.body["session"];
    EXPECT_NE(json::text(live, "mimeType").value_or("").find("avc1.42"), std::string::npos) << session.raw;
    // A second viewer shares the stream.
    Answer shared = helper.post("/v1/cameras/" + id + "/session", Json::object());
    EXPECT_EQ(shared.body["session"]["url"], live["url"]);

    // The live addresses carry their own token in the path. The calls below pass "ignored" as the
    // session token and still get 200, so what admits them is the path and the Origin.
    std::vector<brindle::net::HttpHeader> fromApp = {{"Origin", "orvello://app"}};
    Answer init = helper.call("GET", live["init"].get<std::string>(), std::nullopt, "ignored", fromApp);
    ASSERT_EQ(init.status, 200u);
    // An MP4 box begins with 4 bytes of size followed by 4 of type, so the type of the first box
    // is at offset 4.
    EXPECT_EQ(init.raw.substr(4, 4), "ftyp");
    EXPECT_NE(init.raw.find("moov"), std::string::npos);
    EXPECT_EQ(init.header("Access-Control-Allow-Origin"), "orvello://app");
    // A segment's address is the "segments" prefix, a number and ".m4s". Counting starts from
    // "firstSegment", which the session gives, rather than from an assumed 0 or 1.
    std::string first = live["segments"].get<std::string>() + std::to_string(live["firstSegment"].get<int>()) + ".m4s";
    Answer segment = helper.call("GET", first, std::nullopt, "ignored", fromApp);
    ASSERT_EQ(segment.status, 200u) << segment.raw;
    EXPECT_EQ(segment.raw.substr(4, 4), "moof");
    EXPECT_NE(segment.raw.find("mdat"), std::string::npos);
    // The init and that segment together are a playable piece of video.
    brindle::files::writeAtomic(temp / "live.mp4", init.raw + segment.raw);
    EXPECT_EQ(clipFacts(temp / "live.mp4").videoCodec, "h264");

    // Another page's origin is refused; a token that is not the stream's
    // finds nothing.
    Answer foreign = helper.call("GET", live["init"].get<std::string>(), std::nullopt, "ignored",
                                 {{"Origin", "http://127.0.0.1:8000"}});
    EXPECT_EQ(foreign.status, 403u);
    // Without this header a browser also keeps the answer from the page that asked.
    EXPECT_FALSE(foreign.header("Access-Control-Allow-Origin"));
    Answer guessed = helper.call("GET", "/live/" + std::string(43, 'A') + "/init.mp4");
    EXPECT_EQ(guessed.status, 404u);

    // The password appears in no answer and in no process's arguments.
    std::string password = FakeCamera::kPassword;
    // Looks for a fragment of the password rather than the whole, so an answer that held just part
    // of it would fail too.
    for (const Answer* answer : {&list, &session, &again})
        EXPECT_EQ(answer->raw.find("ss:w"), std::string::npos) << answer->raw;
    int tools = 0;
    for (const auto& cmdline : toolsOfThisHelper()) {
        ++tools;
        EXPECT_EQ(cmdline.find("ss:w"), std::string::npos);
        // In a URL a space is written %20, so the percent-encoded spelling has to be looked for as
        // well; a search for the plain text would pass over it.
        EXPECT_EQ(cmdline.find("pa%20ss"), std::string::npos);
        EXPECT_EQ(cmdline.find("viewer"), std::string::npos);
    }
    // Also shows that the loop had something to look at: with no ffmpeg running, its checks would
    // have passed on nothing.
    EXPECT_EQ(tools, 1) << "one ffmpeg serves both viewers";
    // Nor in the state file, which is sealed.
    auto state = brindle::files::readFile(folder / "state").value_or("");
    EXPECT_EQ(state.find("viewer"), std::string::npos);
    EXPECT_EQ(state.find("127.0.0.1"), std::string::npos);

    // Removing the camera ends its stream.
    Answer removed = helper.call("DELETE", "/native/cameras/" + id, "{}");
    EXPECT_EQ(removed.status, 200u);
    // Polled, since the stream may still be closing down when the removal is answered.
    EXPECT_TRUE(waitUntil([&] { return helper.get("/health").body["liveViews"] == 0; }));
    EXPECT_EQ(helper.get("/v1/cameras").body["cameras"], Json::array());
    EXPECT_EQ(helper.stop(), 0);
}

#ifdef ORVELLO_LIVE_VIEW_PLAYER
// Plays the session in a real web view, which covers what the byte checks cannot: that a player
// accepts the type, the init and the segments together.
TEST_F(CameraHelperTest, TheLiveViewPlaysInAWebViewOfTheApplicationsOrigin) {
    if (!testsupport::enterPrivateNetwork()) return;
    camera.emplace();
    Helper helper(folder, key);
    ASSERT_TRUE(helper.start());
    std::string id = addCamera(helper);
    Answer session = helper.post("/v1/cameras/" + id + "/session", Json::object());
    ASSERT_EQ(session.status, 200u) << session.raw;
    // The session goes to the player as one argument of JSON. xvfb-run gives it a display without
    // a screen, and -a picks a free display number, so parallel runs do not collide. The player
    // has 90 s.
    auto played = testsupport::runProcess(
        {"/usr/bin/xvfb-run", "-a", ORVELLO_LIVE_VIEW_PLAYER, json::dump(session.body["session"])},
        // The desktop libraries keep what they allocate until the process ends.
        {{"ASAN_OPTIONS", "detect_leaks=0"}}, 90s);
    EXPECT_EQ(played.exitCode, 0) << played.out << played.err;
    EXPECT_NE(played.out.find("playing"), std::string::npos) << played.out;
    EXPECT_EQ(helper.stop(), 0);
}
#endif

// Records one clip to its full length and stops another early, and checks that both are saved and
// that neither counts as interrupted.
TEST_F(CameraHelperTest, RecordsALocalClipOfAboutFiveSecondsAndStopsOneOnRequest) {
    if (!testsupport::enterPrivateNetwork()) return;
    camera.emplace();
    Helper helper(folder, key);
    ASSERT_TRUE(helper.start());
    std::string id = addCamera(helper);

    // A captures folder that is a link elsewhere is not followed.
    fs::create_directories(temp / "elsewhere");
    // The link can take this name because nothing has been recorded yet, so the helper has not
    // made the folder.
    fs::create_directory_symlink(temp / "elsewhere", folder / "captures");
    Answer redirected = helper.post("/native/recordings", {{"cameraId", id}, {"seconds", 5}});
    EXPECT_EQ(redirected.status, 500u) << redirected.raw;
    EXPECT_EQ(redirected.body["detail"], "The recording folder could not be made.");
    EXPECT_TRUE(fs::is_empty(temp / "elsewhere"));
    // Removes the link itself and not the folder it points to, so the next recording can make a
    // real "captures".
    fs::remove(folder / "captures");

    Answer started = helper.post("/native/recordings", {{"cameraId", id}, {"seconds", 5}});
    ASSERT_EQ(started.status, 200u) << started.raw;
    std::string clip = started.body["recording"]["id"];
    EXPECT_TRUE(crypto::isUuidText(clip));
    EXPECT_EQ(started.body["recording"]["status"], "capturing");
    EXPECT_EQ(helper.get("/health").body["activeRecordings"], 1);
    ASSERT_TRUE(waitRecordingStatus(helper, clip, "saved")) << recording(helper, clip);
    // Read after the status is "saved", when the size is final and can be compared with the file
    // on disk.
    Json saved = recording(helper, clip);
    EXPECT_EQ(saved["storage"], "local");
    EXPECT_EQ(saved["cameraId"], id);
    EXPECT_EQ(saved["name"], "Porch");
    // The field is absent, not false, on a clip that ended as planned.
    EXPECT_FALSE(saved.contains("interrupted"));
    EXPECT_EQ(helper.get("/health").body["activeRecordings"], 0);

    fs::path file = folder / "captures" / (clip + ".mp4");
    // Must be an ASSERT: file_size throws on a missing file, and the mode check below would take
    // one as passing, since its fallback of 0 has no bits set.
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(saved["bytes"], fs::file_size(file));
    auto facts = clipFacts(file);
    EXPECT_NEAR(facts.duration, 5.0, 1.0);
    EXPECT_EQ(facts.videoCodec, "h264");
    EXPECT_TRUE(facts.faststart) << "the index comes first";
    // 077 keeps the bits of group and others: 0600 gives 0 and passes, 0644 gives 044 and fails.
    EXPECT_EQ(brindle::files::modeOf(file).value_or(0) & 077, 0u) << "clips are the user's own";

    // A long recording stopped after a moment keeps what it has.
    Answer longer = helper.post("/native/recordings", {{"cameraId", id}, {"seconds", 120}});
    std::string second = longer.body["recording"]["id"];
    ASSERT_TRUE(waitRecorded(helper, second)) << recording(helper, second);
    // The id is sent back in upper case, so the stop must match it without regard to case. The
    // cast to unsigned char is needed because toupper is undefined for negative values other than
    // EOF.
    std::string upper = second;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Answer stopped = helper.call("POST", "/native/recordings/" + upper + "/stop");
    EXPECT_EQ(stopped.status, 200u) << stopped.raw;
    ASSERT_TRUE(waitRecordingStatus(helper, second, "saved"));
    EXPECT_FALSE(recording(helper, second).contains("interrupted")) << "stopped by the user, not by the camera";
    auto stoppedFacts = clipFacts(folder / "captures" / (second + ".mp4"));
    EXPECT_GT(stoppedFacts.duration, 1.0);
    // Far below the 120 s asked for, so the stop and not the length ended it; the room up to 30 s
    // is for a slow machine.
    EXPECT_LT(stoppedFacts.duration, 30.0);
    // A clip that exists but has already ended is a conflict, 409, unlike the 404 for an id that
    // is not known.
    EXPECT_EQ(helper.call("POST", "/native/recordings/" + second + "/stop").status, 409u);
    // Newest first.
    Answer snapshot = helper.get("/native/snapshot");
    EXPECT_EQ(snapshot.body["recordings"][0]["id"], second);
    EXPECT_EQ(snapshot.body["fireTvConfigured"], false);
    EXPECT_EQ(snapshot.body["lgConnected"], false);
    EXPECT_EQ(helper.stop(), 0);
}

// Takes the camera away in the middle of a clip and expects the part already received to be saved
// and marked as interrupted, then records again with no camera there at all.
TEST_F(CameraHelperTest, EndsTheClipWithWhatWasRecordedWhenTheCameraDrops) {
    if (!testsupport::enterPrivateNetwork()) return;
    camera.emplace();
    Helper helper(folder, key);
    ASSERT_TRUE(helper.start());
    std::string id = addCamera(helper);

    Answer started = helper.post("/native/recordings", {{"cameraId", id}, {"seconds", 60}});
    std::string clip = started.body["recording"]["id"];
    // The camera must not stop before this: with no video received the clip would fail, as the
    // second recording below does, and not be saved.
    ASSERT_TRUE(waitRecorded(helper, clip)) << recording(helper, clip);
    camera->stop();
    ASSERT_TRUE(waitRecordingStatus(helper, clip, "saved")) << recording(helper, clip);
    Json saved = recording(helper, clip);
    EXPECT_EQ(saved["interrupted"], true);
    auto message = json::text(saved, "message").value_or("");
    EXPECT_NE(message.find("The camera stopped sending video after"), std::string::npos) << message;
    EXPECT_NE(message.find("the clip keeps what was recorded."), std::string::npos) << message;
    auto facts = clipFacts(folder / "captures" / (clip + ".mp4"));
    EXPECT_GT(facts.duration, 1.0);
    EXPECT_LT(facts.duration, 60.0) << "shorter than asked: it ended with the camera";
    // The sentence must give the clip's real length in whole seconds. lround goes to the nearest,
    // halves upward for a length: 2.4 becomes 2 and 2.5 becomes 3.
    EXPECT_EQ(message, "The camera stopped sending video after " + std::to_string(std::lround(facts.duration)) +
                           " seconds; the clip keeps what was recorded.");

    // A recording of a camera that is gone records nothing, and says so.
    Answer nothing = helper.post("/native/recordings", {{"cameraId", id}, {"seconds", 30}});
    // The start is accepted and gives an id even though the camera is gone; the failure shows
    // later, in the recording's status.
    std::string empty = nothing.body["recording"]["id"];
    ASSERT_TRUE(waitRecordingStatus(helper, empty, "failed"));
    EXPECT_EQ(recording(helper, empty)["message"], "The camera sent no video, so nothing was recorded.");
    // A failed recording must not leave an empty or broken file behind under the clip's name.
    EXPECT_FALSE(fs::exists(folder / "captures" / (empty + ".mp4")));
    EXPECT_EQ(helper.stop(), 0);
}

// Covers two cameras that would keep ffmpeg from ending by the clip's own length, one silent and
// one sending garbage, and uses the second to check that one camera is not recorded twice at once.
TEST_F(CameraHelperTest, EndsTheClipOfACameraThatSendsNothingOrGarbageAndRecordsOneClipOfACameraAtATime) {
    if (!testsupport::enterPrivateNetwork()) return;
    camera.emplace();
    Helper helper(folder, key);
    ASSERT_TRUE(helper.start());
    std::string id = addCamera(helper);

    // A camera that never answers DESCRIBE: ffmpeg gives up after its socket
    // wait (5 s), longer than this clip.
    camera.reset();
    // The camera was added while it still answered properly, as adding checks it. This one takes
    // its place at the address the helper has stored.
    camera.emplace(FakeCamera::Behaviour::SilentToDescribe);
    Answer silent = helper.post("/native/recordings", {{"cameraId", id}, {"seconds", 2}});
    std::string unanswered = silent.body["recording"]["id"];
    // Besides checking the outcome, this frees the camera: while the clip is running, the next
    // recording would be refused with 409.
    ASSERT_TRUE(waitRecordingStatus(helper, unanswered, "failed")) << recording(helper, unanswered);
    EXPECT_EQ(recording(helper, unanswered)["message"], "The camera sent no video, so nothing was recorded.");

    // One that sends garbage after PLAY: ffmpeg never has a frame, so its
    // own time never reaches the clip's length.
    camera.reset();
    camera.emplace(FakeCamera::Behaviour::GarbageAfterPlay);
    Answer started = helper.post("/native/recordings", {{"cameraId", id}, {"seconds", 2}});
    std::string clip = started.body["recording"]["id"];
    // Sent while the first clip is held open by the garbage, so the refusal does not hang on quick
    // timing.
    Answer retry = helper.post("/native/recordings", {{"cameraId", id}, {"seconds", 2}});
    EXPECT_EQ(retry.status, 409u) << retry.raw;
    EXPECT_EQ(retry.body["detail"], "This camera is already recording; try again once its clip has ended.");
    // The refused request must not have started an ffmpeg of its own before it was turned down.
    EXPECT_EQ(toolsOfThisHelper().size(), 1u) << "one ffmpeg records the camera";
    EXPECT_EQ(helper.get("/health").body["activeRecordings"], 1);
    // It ends within its limit, its length and 15 s (the wait leaves room
    // for a busy machine; the unit tests hold the limit itself).
    ASSERT_TRUE(waitUntil([&] { return json::text(recording(helper, clip), "status") == "failed"; }, 2s + 15s + 10s))
        << recording(helper, clip);
    EXPECT_EQ(recording(helper, clip)["message"], "The camera sent no video, so nothing was recorded.");
    EXPECT_FALSE(fs::exists(folder / "captures" / (clip + ".mp4")));
    EXPECT_EQ(helper.get("/health").body["activeRecordings"], 0);
    // The loop's body is the failure, so an empty list passes and a leftover process is reported
    // with its arguments.
    for (const auto& cmdline : toolsOfThisHelper()) ADD_FAILURE() << "left running: " << cmdline;
    EXPECT_EQ(helper.stop(), 0);
}

// Stops the helper with a live view and a recording both running, then checks the processes, the
// file, and what a second run on the same folder lists.
TEST_F(CameraHelperTest, SigtermMidRecordingLeavesAPlayableClipThatTheNextRunLists) {
    if (!testsupport::enterPrivateNetwork()) return;
    camera.emplace();
    // Declared outside the block because it is needed after the first helper is gone. The block
    // ends that helper before another one opens the same folder.
    std::string clip;
    {
        Helper helper(folder, key);
        ASSERT_TRUE(helper.start());
        std::string id = addCamera(helper);
        // Opens a live view as well, so that stopping has more than the recording to end.
        Answer session = helper.post("/v1/cameras/" + id + "/session", Json::object());
        ASSERT_EQ(session.status, 200u);
        Answer started = helper.post("/native/recordings", {{"cameraId", id}, {"seconds", 60}});
        clip = started.body["recording"]["id"];
        ASSERT_TRUE(waitRecorded(helper, clip)) << recording(helper, clip);
        EXPECT_EQ(helper.stop(), 0);
    }
    // No ffmpeg is left behind.
    for (const auto& cmdline : toolsOfThisHelper()) ADD_FAILURE() << "left running: " << cmdline;
    fs::path file = folder / "captures" / (clip + ".mp4");
    ASSERT_TRUE(fs::exists(file));
    // Measured before the second helper starts, so the clip must have been finished by the first
    // run and not repaired by the next.
    auto facts = clipFacts(file);
    EXPECT_GT(facts.duration, 2.0);
    EXPECT_TRUE(facts.faststart);

    Helper again(folder, key);
    ASSERT_TRUE(again.start());
    Json saved = recording(again, clip);
    EXPECT_EQ(saved["status"], "saved") << saved;
    // Ending with the helper is not the camera's doing, so the clip is not marked as interrupted.
    EXPECT_FALSE(saved.contains("interrupted"));
    EXPECT_EQ(again.stop(), 0);
}

// Records for a job named by the caller, uploads the clip to a fake storage server and checks the
// uploaded bytes, along with refused addresses, repeated requests and planted links.
TEST_F(CameraHelperTest, RecordsACloudJobUploadsItAndReportsDone) {
    if (!testsupport::enterPrivateNetwork()) return;
    camera.emplace();
    // Accepts PUT alone; an upload by another method would get 405, and the job should then not
    // come to "done".
    fakes::FakeHttpServer storage([](const fakes::Received& request, fakes::Reply& reply) {
        reply.send(request.method == "PUT" ? 200 : 405, "");
    });
    Helper helper(folder, key);
    ASSERT_TRUE(helper.start());
    std::string id = addCamera(helper);
    std::string job = "0f8fad5b-d9cb-469f-a165-70867728950e";
    std::string url = "http://127.0.0.1:" + std::to_string(storage.port()) + "/upload/" + job + "?signature=secret-sig";

    Answer refused = helper.post("/v1/recordings",
                                 {{"id", job}, {"cameraId", id}, {"seconds", 3}, {"uploadUrl", "http://10.0.0.5/up"}});
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(refused.body["detail"], "The upload address must be an https address.");

    // Links planted at the job's file names, which the request chooses,
    // redirect nothing: neither ffmpeg nor the upload goes through them.
    fs::create_directories(folder / "uploads");
    brindle::files::writeAtomic(temp / "victim", "not to be overwritten");
    // Links are planted at both names the job uses, the hidden one ffmpeg writes to and the
    // finished one the upload reads. Both can be known beforehand, since the id comes from the
    // request.
    fs::create_symlink(temp / "victim", folder / "uploads" / ("." + job + ".partial.mp4"));
    fs::create_symlink(temp / "victim", folder / "uploads" / (job + ".mp4"));

    Answer started = helper.post("/v1/recordings", {{"id", job}, {"cameraId", id}, {"seconds", 3}, {"uploadUrl", url}});
    ASSERT_TRUE(started.status >= 200 && started.status < 300) << started.raw;
    EXPECT_EQ(started.body["status"], "capturing");
    EXPECT_EQ(started.raw.find("secret-sig"), std::string::npos) << "the upload address is not answered back";
    // The same job again answers as it stands, without a second capture.
    Answer repeated =
        helper.post("/v1/recordings", {{"id", job}, {"cameraId", id}, {"seconds", 3}, {"uploadUrl", url}});
    EXPECT_EQ(repeated.body["id"], job);
    // Still one after the repeated request, so it joined the running job and did not start a
    // second capture.
    EXPECT_EQ(helper.get("/health").body["activeRecordings"], 1);

    ASSERT_TRUE(waitUntil([&] { return helper.get("/v1/recordings/" + job).body["status"] == "done"; }, 90s))
        << helper.get("/v1/recordings/" + job).raw;
    auto requests = storage.requests();
    // One upload although the job was asked for twice. An ASSERT, since the lines below read the
    // first element.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    // The query has to arrive unchanged: it carries the signature by which such an address grants
    // the upload.
    EXPECT_EQ(requests[0].target, "/upload/" + job + "?signature=secret-sig");
    EXPECT_EQ(requests[0].header("Content-Type"), "video/mp4");
    // Writes the received body to a file so that what is measured is what the storage got, not the
    // helper's own copy.
    brindle::files::writeAtomic(temp / "uploaded.mp4", requests[0].body);
    auto facts = clipFacts(temp / "uploaded.mp4");
    EXPECT_NEAR(facts.duration, 3.0, 1.0);
    EXPECT_TRUE(facts.faststart);
    // symlink_status looks at the name itself, so a leftover link would count as existing even if
    // its target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "uploads" / (job + ".mp4"))))
        << "the uploaded copy is not kept";
    // Writing through either planted link would have changed this text.
    EXPECT_EQ(brindle::files::readFile(temp / "victim"), "not to be overwritten");
    EXPECT_EQ(helper.get("/health").body["activeRecordings"], 0);
    // Cloud jobs are not local recordings.
    EXPECT_EQ(helper.get("/native/snapshot").body["recordings"], Json::array());
    EXPECT_EQ(helper.stop(), 0);
}

// Runs four helpers in turn on one folder: the first saves, the second reads it back, the third
// has a different key and must set the state aside, and the fourth opens it again with the first
// key.
TEST_F(CameraHelperTest, KeepsCamerasAcrossRestartsAndSetsAsideAStateAnotherKeyCannotOpen) {
    if (!testsupport::enterPrivateNetwork()) return;
    camera.emplace();
    std::string id;
    {
        // The block ends each helper before the next starts, so no two work in the folder at once.
        Helper helper(folder, key);
        ASSERT_TRUE(helper.start());
        id = addCamera(helper, "Garden");
        EXPECT_EQ(helper.stop(), 0);
    }
    EXPECT_EQ(brindle::files::modeOf(folder / "state").value_or(0), 0600u);
    {
        Helper helper(folder, key);
        ASSERT_TRUE(helper.start());
        Answer list = helper.get("/v1/cameras");
        ASSERT_EQ(list.body["cameras"].size(), 1u);
        EXPECT_EQ(list.body["cameras"][0]["id"], id);
        EXPECT_EQ(list.body["cameras"][0]["name"], "Garden");
        EXPECT_FALSE(list.body.contains("message"));
        // Its credentials came back too: the live view opens.
        EXPECT_EQ(helper.post("/v1/cameras/" + id + "/session", Json::object()).status, 200u);
        EXPECT_EQ(helper.stop(), 0);
    }
    // Keeps the exact bytes for the comparisons below. The ASSERT matters, as two missing files
    // would otherwise both read as empty.
    auto sealed = brindle::files::readFile(folder / "state").value_or("");
    ASSERT_FALSE(sealed.empty());
    {
        // Another key cannot open the state. The helper still starts, with no cameras, and says
        // why in the list and in its health answer.
        Helper helper(folder, newKey());
        ASSERT_TRUE(helper.start());
        Answer list = helper.get("/v1/cameras");
        EXPECT_EQ(list.body["cameras"], Json::array());
        auto message = json::text(list.body, "message").value_or("");
        EXPECT_NE(message.find("could not be opened"), std::string::npos) << message;
        EXPECT_NE(message.find("\"state.unreadable\""), std::string::npos) << message;
        EXPECT_EQ(helper.get("/health").body["stateProblem"], message);
        EXPECT_EQ(brindle::files::readFile(folder / "state.unreadable"), sealed) << "kept aside as it was";
        // What this run saves does not touch the kept file.
        addCamera(helper, "Other");
        EXPECT_EQ(helper.stop(), 0);
    }
    // Compared a second time, after the run has saved a camera of its own to "state" and ended.
    EXPECT_EQ(brindle::files::readFile(folder / "state.unreadable"), sealed);
    {
        // The first key still opens what was kept aside, once it is put back.
        fs::rename(folder / "state.unreadable", folder / "state");
        // The rename replaced the state saved under the other key, so this run reads the first
        // key's file and finds "Garden", not "Other".
        Helper helper(folder, key);
        ASSERT_TRUE(helper.start());
        EXPECT_EQ(helper.get("/v1/cameras").body["cameras"][0]["name"], "Garden");
        EXPECT_EQ(helper.stop(), 0);
    }
}

// A fake WiZ light in one of the namespace's light namespaces.
class FakeBulb {
public:
    // `ip netns exec` runs the fake inside the named network namespace, so it answers from that
    // namespace's address like a separate device. The constructor returns once the fake has
    // reported ready, so a scan can follow at once.
    FakeBulb(const std::string& netns, const std::string& mac, const std::string& module, fs::path log)
        : log_(std::move(log)),
          pid_(fakes::spawnUntilReady(
              {"ip", "netns", "exec", netns, ORVELLO_FAKE_WIZ_BULB, mac, module, log_.string()})) {}
    ~FakeBulb() {
        ::kill(pid_, SIGKILL);
        // Reaps the killed process, so that no zombie is left for the rest of the test run.
        waitExitStatus(pid_);
    }
    // Reads the log from the start on each call, so a later call includes the earlier lines. A
    // line that is not JSON becomes null and still counts towards the size; a missing log gives an
    // empty list.
    std::vector<Json> received() const {
        std::vector<Json> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line).value_or(Json()));
        return lines;
    }

private:
    // Must stay above `pid_`: members are initialised in the order they are declared, and starting
    // the process already reads this path.
    fs::path log_;
    pid_t pid_ = -1;
};

// Scans for two fake lights, adds one, and compares the commands given to the helper with the
// messages the light logged.
TEST_F(CameraHelperTest, DiscoversTwoWizLightsAddsOneAndSwitchesIt) {
    if (!testsupport::enterPrivateNetwork()) return;
    std::string lights = std::getenv("ORVELLO_WIZ_NETNS");
    // The variable must hold two names with one space between them: from "a b" the space is found
    // at 1, so `first` is "a" and `second`, from position 2, is "b".
    std::string first = lights.substr(0, lights.find(' ')), second = lights.substr(lights.find(' ') + 1);
    FakeBulb colour(first, "a8bb50e1c2d3", "ESP01_SHRGB1C_31", temp / "colour.log");
    FakeBulb socket(second, "a8bb50f4e5d6", "ESP10_SOCKET_06", temp / "socket.log");
    Helper helper(folder, key);
    ASSERT_TRUE(helper.start());

    Answer scan = helper.get("/native/wiz/discover");
    ASSERT_EQ(scan.status, 200u) << scan.raw;
    std::map<std::string, Json> found;
    // Keyed by address, because the order in which the lights answer is not fixed.
    for (const Json& device : scan.body["devices"]) found[device["ip"]] = device;
    ASSERT_EQ(found.size(), 2u) << scan.raw;
    EXPECT_EQ(found["10.231.9.11"]["kind"], "light");
    EXPECT_EQ(found["10.231.9.11"]["available"], true);
    // The id is "wiz_" followed by the light's hardware address, so it does not depend on the
    // network address it was found at.
    EXPECT_EQ(found["10.231.9.11"]["id"], "wiz_a8bb50e1c2d3");
    EXPECT_TRUE(found["10.231.9.11"]["capabilities"].contains("color"));
    // The module name is what sets the fakes apart: the one with RGB in it is listed as a light
    // with colour, the socket as a switch without brightness.
    EXPECT_EQ(found["10.231.9.12"]["kind"], "switch");
    EXPECT_FALSE(found["10.231.9.12"]["capabilities"].contains("brightness"));
    EXPECT_EQ(found["10.231.9.11"]["added"], false);

    // As "wiz.link" adds one: the socket is not a light.
    Answer wrongKind = helper.post("/native/wiz", {{"ip", "10.231.9.12"}, {"name", "Lamp"}, {"expectedKind", "light"}});
    // The caller says which kind it expects, and a device of another kind is refused instead of
    // being added under the wrong one.
    EXPECT_EQ(wrongKind.status, 409u);
    Answer added =
        helper.post("/native/wiz", {{"ip", "10.231.9.11"}, {"name", "Desk lamp"}, {"expectedKind", "light"}});
    ASSERT_EQ(added.status, 200u) << added.raw;
    EXPECT_EQ(added.body["id"], "wiz_a8bb50e1c2d3");
    EXPECT_EQ(added.body["kind"], "light");
    EXPECT_EQ(added.body["provider"], "wiz");
    EXPECT_EQ(added.body["name"], "Desk lamp");
    EXPECT_EQ(added.body["state"]["power"], false);

    // A command as the application gives it, and the message the light must receive for it.
    struct Step {
        const char* action;
        Json value;
        Json sent;
    };
    // "#FF8000" is split into bytes: FF is 255, 80 is 128 and 00 is 0. A kelvin of 3010 goes out
    // as 3000, so the light gets a rounded value. The order counts, as the snapshot below shows
    // the state after the last step.
    std::vector<Step> steps = {{"power", true, {{"state", true}}},
                               {"brightness", 40, {{"dimming", 40}}},
                               {"color", "#FF8000", {{"r", 255}, {"g", 128}, {"b", 0}}},
                               {"kelvin", 3010, {{"temp", 3000}}}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        Answer result = helper.post("/native/commands", {{"requestId", crypto::uuid4()},
                                                         {"deviceId", "wiz_a8bb50e1c2d3"},
                                                         {"action", step.action},
                                                         {"value", step.value},
                                                         {"confirmed", false}});
        EXPECT_EQ(result.status, 200u) << result.raw;
        EXPECT_EQ(result.body["status"], "adapter_acknowledged");
    }
    auto received = colour.received();
    // Four commands, four logged messages, so the scan and the adding are not in this log. An
    // ASSERT, since the loop below indexes both lists by the same number.
    ASSERT_EQ(received.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(received[i], steps[i].sent);
    // The other device on the network was found by the scan but must not be sent the commands.
    EXPECT_TRUE(socket.received().empty());

    // The refresh's read shows the light as the light now is.
    Answer snapshot = helper.get("/native/snapshot");
    ASSERT_EQ(snapshot.body["devices"].size(), 1u) << snapshot.raw;
    const Json& light = snapshot.body["devices"][0];
    EXPECT_EQ(light["available"], true);
    EXPECT_EQ(light["state"]["power"], true);
    EXPECT_EQ(light["state"]["brightness"], 40);
    // The state shows the rounded 3000 that was sent, not the 3010 that was asked for.
    EXPECT_EQ(light["state"]["kelvin"], 3000);
    EXPECT_FALSE(light["state"].contains("color")) << "a white setting replaces the colour";
    EXPECT_EQ(light["capabilities"]["brightness"]["min"], 10);

    // A value the light cannot take is refused before anything is sent.
    Answer badValue =
        helper.post("/native/commands", {{"deviceId", "wiz_a8bb50e1c2d3"}, {"action", "color"}, {"value", "orange"}});
    EXPECT_EQ(badValue.status, 200u) << badValue.raw;
    EXPECT_EQ(badValue.body["status"], "failed") << badValue.raw;
    EXPECT_EQ(badValue.body["message"], "This WiZ light does not take that control or value.");
    // Still four messages: the refusal came from the helper, without asking the light.
    EXPECT_EQ(colour.received().size(), steps.size());
    EXPECT_EQ(helper.stop(), 0);

    // The added light is kept.
    Helper again(folder, key);
    ASSERT_TRUE(again.start());
    // The second run has the same folder and key and was not told of the light again, so the name
    // can only come from the saved state.
    EXPECT_EQ(again.get("/native/snapshot").body["devices"][0]["name"], "Desk lamp");
    EXPECT_EQ(again.stop(), 0);
}

}  // namespace
