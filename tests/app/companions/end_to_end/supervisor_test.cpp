#include <sys/stat.h>

#include "core/runtime/crypto.h"
#include "tests/app/companions/end_to_end/runtime_fixture.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/support/scoped_env.h"

namespace {

using namespace runtimetest;
namespace crypto = brindle::crypto;

class SupervisorTest : public RuntimeTest {};

TEST_F(SupervisorTest, TokenAndInstanceTagHaveTheirForm) {
    auto first = make();
    std::string token = first->token();
    EXPECT_EQ(token.size(), 44u);
    EXPECT_EQ(token.back(), '=');
    EXPECT_EQ(token.find('='), 43u);
    for (char c : token.substr(0, 43)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    EXPECT_EQ(first->instanceTag(), crypto::hex(crypto::sha256(token)).substr(0, 16));
    EXPECT_EQ(first->instanceTag().size(), 16u);
    EXPECT_EQ(first->instanceTag().find_first_not_of("0123456789abcdef"), std::string::npos);

    orvello::CompanionSupervisor second(io.get_executor(), directory, settings());
    EXPECT_NE(second.token(), token);
    EXPECT_NE(second.instanceTag(), first->instanceTag());

    // A fresh supervisor starts nothing and makes no folder.
    EXPECT_EQ(first->status("cameras"), "Starting");
    EXPECT_EQ(first->status("alexa"), "Starting");
    EXPECT_EQ(first->activeRecordings(), 0);
    EXPECT_FALSE(fs::exists(directory));
}

TEST_F(SupervisorTest, StartsBothCompanionsWithTheirMessageAndEnvironmentThenReady) {
    testsupport::VirtualClock clock;
    testsupport::ScopedEnv env;
    env.set("ORVELLO_TEST_SECRET", "must not be inherited");
    env.set("LANG", "C.UTF-8");
    orders("cameras", {{"modes", {"ok"}}, {"activeRecordings", 2}});
    orders("alexa", {{"modes", {"ok"}}, {"activeRecordings", 7}});
    make()->start();
    ASSERT_TRUE(waitLaunched("cameras"));
    ASSERT_TRUE(waitLaunched("alexa"));
    EXPECT_EQ(runtime->status("cameras"), "Starting");
    // Nothing listened, so each first check launched at once.
    ASSERT_FALSE(history.empty());
    EXPECT_NE(history.front().find("Opening saved connection"), std::string::npos);
    ASSERT_TRUE(waitServing("cameras", 1));
    ASSERT_TRUE(waitServing("alexa", 1));

    fs::path runtimeFolder = resources / "Runtime";
    for (const char* component : {"cameras", "alexa"}) {
        SCOPED_TRACE(component);
        Json got = report(component, 1);
        fs::path folder = directory / component;
        EXPECT_EQ(brindle::files::modeOf(folder), 0700u);
        EXPECT_EQ(got["cwd"], folder.string());
        EXPECT_EQ(got["ppid"], ::getpid());
        EXPECT_EQ(got["stdout"], "/dev/null");
        EXPECT_EQ(got["stderr"], "/dev/null");
        EXPECT_EQ(got["fds"], Json({0, 1, 2}));  // nothing of ours leaked

        Json env = got["env"];
        EXPECT_EQ(env["ORVELLO_PRIVATE_DIR"], folder.string());
        EXPECT_EQ(env["ORVELLO_MEDIAMTX"], (runtimeFolder / "mediamtx").string());
        EXPECT_EQ(env["ORVELLO_FFMPEG"], (runtimeFolder / "ffmpeg").string());
        EXPECT_EQ(env["ORVELLO_FFPROBE"], (runtimeFolder / "ffprobe").string());
        EXPECT_EQ(env["LANG"], "C.UTF-8");
        std::set<std::string> allowed = {"HOME",
                                         "USER",
                                         "LOGNAME",
                                         "TMPDIR",
                                         "PATH",
                                         "LANG",
                                         "LC_ALL",
                                         "ORVELLO_PRIVATE_DIR",
                                         "ORVELLO_MEDIAMTX",
                                         "ORVELLO_FFMPEG",
                                         "ORVELLO_FFPROBE"};
        for (const auto& [name, value] : env.items()) EXPECT_TRUE(allowed.count(name)) << name;

        Json message = got["message"];
        EXPECT_EQ(message.size(), 3u);
        EXPECT_EQ(message["session"], runtime->token());
        EXPECT_EQ(message["parentPid"], ::getpid());
        // The key is the vault's, in the component's form.
        std::string standard = crypto::base64(*vault->item(keyAccount(component)));
        std::string urlSafe = standard;
        for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
        EXPECT_EQ(message["key"], std::string(component) == "cameras" ? urlSafe : standard);
    }
    EXPECT_EQ(report("cameras", 1)["argv"], Json({(runtimeFolder / "helper" / "orvello-helper").string()}));
    EXPECT_EQ(report("alexa", 1)["argv"],
              Json({(runtimeFolder / "node" / "bin" / "node").string(), (runtimeFolder / "alexa-entry.mjs").string()}));

    int before = notifications;
    tick();
    EXPECT_EQ(runtime->status("cameras"), "Ready");
    EXPECT_EQ(runtime->status("alexa"), "Ready");
    EXPECT_EQ(notifications, before + 2);
    EXPECT_EQ(runtime->activeRecordings(), 2);  // the voice bridge's number is not taken

    // "Ready" again: no notice, even when the number of recordings changes;
    // a number that is no integer, or none, counts as 0.
    struct Step {
        Json recordings;
        std::int64_t expected;
    } steps[] = {{1, 1}, {"3", 0}, {4, 4}, {2.5, 0}, {5, 5}, {nullptr, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.recordings.dump());
        Json cameraOrders = {{"modes", {"ok"}}};
        if (!step.recordings.is_null()) cameraOrders["activeRecordings"] = step.recordings;
        orders("cameras", cameraOrders);
        tick();
        EXPECT_EQ(runtime->activeRecordings(), step.expected);
    }
    EXPECT_EQ(notifications, before + 2);
    EXPECT_EQ(launches("cameras"), 1);
}

TEST_F(SupervisorTest, ACompanionThatKeepsDyingIsRestartedWithGrowingBackOff) {
    testsupport::VirtualClock clock;
    crashingCompanion("cameras");
    make()->start();
    ASSERT_TRUE(waitLaunched("cameras"));

    // The tick (every 5 s) at which each launch happens: deaths wait 2, 4, 8,
    // 16 and then 32 s, counted from the tick that noticed the death, and the
    // launch comes at the first tick after that.
    std::vector<int> launchTicks;
    for (int tickNumber = 1; tickNumber <= 40 && launchTicks.size() < 6; ++tickNumber) {
        int launchesBefore = launches("cameras");
        ASSERT_TRUE(waitFor([&] { return reportedPid("cameras", launchesBefore).has_value(); }));
        auto pid = reportedPid("cameras", launchesBefore);
        ASSERT_TRUE(waitFor([&] { return ended(*pid); }));
        tick();
        if (launches("cameras") > launchesBefore || runtime->status("cameras") == "Starting") {
            ASSERT_TRUE(waitFor([&] { return launches("cameras") > launchesBefore; }));
            launchTicks.push_back(tickNumber);
            EXPECT_EQ(runtime->status("cameras"), "Starting");
        } else {
            EXPECT_EQ(runtime->status("cameras"), "Restarting shortly");
        }
    }
    // Deaths noticed at ticks 1, 3, 5, 8, 13 and 21 (5, 15, 25, 40, 65 and
    // 105 s): relaunches after 7, 19, 33, 56, 97 and 137 s.
    EXPECT_EQ(launchTicks, (std::vector<int>{2, 4, 7, 12, 20, 28}));
}

TEST_F(SupervisorTest, AfterReadyTheNextDeathWaitsTwoSecondsAgain) {
    testsupport::VirtualClock clock;
    orders("cameras", {{"modes", {"crash", "crash", "ok", "ok"}}});
    make()->start();
    ASSERT_TRUE(waitLaunched("cameras"));
    // Two deaths: relaunches at ticks 2 and 4; the third launch is fine.
    ASSERT_TRUE(waitEnded("cameras", 1));
    tick();
    tick();
    ASSERT_TRUE(waitEnded("cameras", 2));
    tick();
    EXPECT_EQ(runtime->status("cameras"), "Restarting shortly");
    // Starting and dying before it ever answered: never ready yet.
    EXPECT_FALSE(runtime->hasBeenReady("cameras"));
    tick();
    ASSERT_TRUE(waitServing("cameras", 3));
    tick();
    EXPECT_EQ(runtime->status("cameras"), "Ready");
    EXPECT_TRUE(runtime->hasBeenReady("cameras"));

    auto pid = *reportedPid("cameras", 3);
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return ended(pid); }));
    tick();
    EXPECT_EQ(runtime->status("cameras"), "Restarting shortly");
    tick();
    EXPECT_EQ(runtime->status("cameras"), "Starting");
    EXPECT_TRUE(waitFor([&] { return launches("cameras") == 4; }));
    // Once ready, a companion that ends and starts again has been ready.
    EXPECT_TRUE(runtime->hasBeenReady("cameras"));
}

// Moves virtual time to `seconds` after `origin`, running what comes due.
void advanceTo(boost::asio::io_context& io, brindle::Clock::time_point origin, double seconds) {
    auto target = origin + std::chrono::duration_cast<brindle::Clock::duration>(std::chrono::duration<double>(seconds));
    if (target > brindle::Clock::now()) testsupport::advance(io, target - brindle::Clock::now(), 250ms);
}

TEST_F(SupervisorTest, AHungCompanionIsEndedAndRestarted) {
    testsupport::VirtualClock clock;
    orders("cameras", {{"modes", {"hang", "ok"}}});
    auto origin = brindle::Clock::now();
    make()->start();
    ASSERT_TRUE(waitServing("cameras", 1));
    pid_t hung = *reportedPid("cameras", 1);

    // The checks at 5, 10 and 15 s fail after their 2 s; the one at 20 s
    // fails more than 20 s after the launch, with its 4th miss.
    for (double second : {5.0, 10.0, 15.0}) {
        int before = notifications;
        advanceTo(io, origin, second + 2.6);
        ASSERT_TRUE(waitStatus("cameras", "Connecting")) << second;
        EXPECT_GT(notifications, before);
        EXPECT_FALSE(ended(hung));
    }
    advanceTo(io, origin, 22.6);
    ASSERT_TRUE(waitStatus("cameras", "Recovering local service"));
    ASSERT_TRUE(waitFor([&] { return ended(hung); }));  // SIGTERM ended it

    advanceTo(io, origin, 27.6);  // the death is noticed at 25 s: 2 s to wait
    EXPECT_EQ(runtime->status("cameras"), "Restarting shortly");
    advanceTo(io, origin, 32.6);
    ASSERT_TRUE(waitFor([&] { return launches("cameras") == 2; }));
    ASSERT_TRUE(waitServing("cameras", 2));
    // Just past the check at 35 s, whose answer then comes in real time: moving
    // on to 37 s would end the check by its 2 s limit before the companion
    // could answer.
    advanceTo(io, origin, 35.1);
    EXPECT_TRUE(waitStatus("cameras", "Ready"));
}

TEST_F(SupervisorTest, ACompanionThatIgnoresSigtermIsKilled) {
    testsupport::VirtualClock clock;
    orders("cameras", {{"modes", {"ignore-term", "ok"}}});
    auto origin = brindle::Clock::now();
    make()->start();
    ASSERT_TRUE(waitServing("cameras", 1));
    pid_t stubborn = *reportedPid("cameras", 1);

    advanceTo(io, origin, 22.6);  // SIGTERM at 22 s, ignored
    ASSERT_TRUE(waitStatus("cameras", "Recovering local service"));
    advanceTo(io, origin, 27.6);
    EXPECT_FALSE(ended(stubborn));
    advanceTo(io, origin, 32.6);  // SIGTERM again at 27 s, then SIGKILL at 32 s
    ASSERT_TRUE(waitFor([&] { return ended(stubborn); }));
    advanceTo(io, origin, 42.6);  // noticed at 35 s, relaunched at 40 s
    EXPECT_TRUE(waitFor([&] { return launches("cameras") == 2; }));
}

TEST_F(SupervisorTest, ASquatterOnThePortNeverReceivesTheToken) {
    testsupport::VirtualClock clock;
    make();
    // The worst case: a program that even knows the instance tag to answer.
    std::string tag = runtime->instanceTag();
    auto answer = [tag](const fakes::Received&, fakes::Reply& reply) {
        fakes::sendJson(reply, 200, "{\"nativeInstance\":\"" + tag + "\"}");
    };
    fakes::FakeHttpServer squatter(answer, {.port = camerasPort, .tls = std::nullopt});
    // The voice bridge runs but does not listen; then someone takes its port.
    orders("alexa", {{"modes", {"silent"}}});
    runtime->start();
    ASSERT_TRUE(waitStatus("cameras", "Another runtime is using this port"));
    ASSERT_TRUE(waitLaunched("alexa"));
    fakes::FakeHttpServer alexaSquatter(answer, {.port = alexaPort, .tls = std::nullopt});

    int before = notifications;
    tick();
    EXPECT_EQ(runtime->status("cameras"), "Another runtime is using this port");
    EXPECT_EQ(runtime->status("alexa"), "Another runtime is using this port");
    tick();
    EXPECT_EQ(notifications, before + 4);  // a notice at every check
    EXPECT_EQ(squatter.connections(), 0u);
    EXPECT_EQ(alexaSquatter.connections(), 0u);
    EXPECT_EQ(launches("cameras"), 0);  // nothing is launched against a foreign service
    EXPECT_EQ(launches("alexa"), 1);
}

TEST_F(SupervisorTest, OurCompanionWithAnotherTagIsAnotherRuntime) {
    testsupport::VirtualClock clock;
    orders("cameras", {{"modes", {"wrong"}}});
    make()->start();
    ASSERT_TRUE(waitServing("cameras", 1));
    tick();
    EXPECT_EQ(runtime->status("cameras"), "Another runtime is using this port");
    tick();
    EXPECT_EQ(launches("cameras"), 1);
}

TEST_F(SupervisorTest, StopTerminatesBothAndEndsSupervision) {
    testsupport::VirtualClock clock;
    make()->start();
    ASSERT_TRUE(waitServing("cameras", 1));
    ASSERT_TRUE(waitServing("alexa", 1));
    tick();
    ASSERT_EQ(runtime->status("cameras"), "Ready");
    pid_t cameras = *reportedPid("cameras", 1);
    pid_t alexa = *reportedPid("alexa", 1);

    int before = notifications;
    runtime->stop();
    EXPECT_FALSE(runtime->childPid("cameras"));
    // Both end (only SIGTERM ends a healthy fake while the test runs).
    ASSERT_TRUE(waitFor([&] { return ended(cameras) && ended(alexa); }));
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(notifications, before);
    EXPECT_EQ(runtime->status("cameras"), "Ready");
    EXPECT_EQ(runtime->status("alexa"), "Ready");
    EXPECT_EQ(launches("cameras"), 1);
    EXPECT_EQ(launches("alexa"), 1);
}

TEST_F(SupervisorTest, MissingRuntimeFilesAreReportedAtEveryTick) {
    testsupport::VirtualClock clock;
    auto custom = settings();
    custom.resources.reset();
    make(custom)->start();
    ASSERT_TRUE(waitStatus("cameras", "Runtime files missing"));
    ASSERT_TRUE(waitStatus("alexa", "Runtime files missing"));
    int before = notifications;
    tick();
    EXPECT_EQ(notifications, before + 2);
    EXPECT_FALSE(fs::exists(directory));
}

TEST_F(SupervisorTest, AnExecutableThatIsNotThereOrNotExecutableIsNotPackaged) {
    testsupport::VirtualClock clock;
    fs::remove(resources / "Runtime" / "node" / "bin" / "node");
    fs::remove(resources / "Runtime" / "helper" / "orvello-helper");
    brindle::files::writeAtomic(resources / "Runtime" / "helper" / "orvello-helper", "#!/bin/sh\n", 0644);
    make()->start();
    ASSERT_TRUE(waitStatus("cameras", "Runtime not packaged"));
    ASSERT_TRUE(waitStatus("alexa", "Runtime not packaged"));
    int before = notifications;
    tick();
    EXPECT_EQ(notifications, before + 2);  // no back-off: tried and told again

    // Nothing of ours can listen for a companion that is not there: a
    // program on its port is neither asked nor taken for another runtime.
    {
        auto answer = [](const fakes::Received&, fakes::Reply& reply) { fakes::sendJson(reply, 200, "{}"); };
        fakes::FakeHttpServer other(answer, {.port = alexaPort, .tls = std::nullopt});
        tick();
        tick();
        EXPECT_EQ(runtime->status("alexa"), "Runtime not packaged");
        EXPECT_EQ(other.connections(), 0u);
    }

    // Its executable laid in: the next check starts it.
    fs::create_symlink(ORVELLO_FAKE_COMPANION, resources / "Runtime" / "node" / "bin" / "node");
    tick();
    EXPECT_TRUE(waitLaunched("alexa")) << "the companion laid in was not started";
}

TEST_F(SupervisorTest, NoCompanionFolderIsUsedInsideALinkedFolderHoweverTheFolderIsSpelled) {
    testsupport::VirtualClock clock;
    const std::string unusable = "Private folder cannot be used; check that it is yours";
    fs::path elsewhere = temp / "elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    fs::create_directory_symlink(elsewhere, temp / "linked");
    for (const fs::path& spelled : {temp / "linked" / "RuntimeData", fs::path((temp / "linked").string() + "/.")}) {
        SCOPED_TRACE(spelled.string());
        directory = spelled;
        make()->start();
        ASSERT_TRUE(waitStatus("cameras", unusable)) << runtime->status("cameras");
        ASSERT_TRUE(waitStatus("alexa", unusable)) << runtime->status("alexa");
        runtime->stop();
        EXPECT_EQ(brindle::files::modeOf(elsewhere), 0755u) << "the linked folder was narrowed";
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "the linked folder was used";
    }
}

TEST_F(SupervisorTest, APrivateFolderThatCannotBeUsedIsSaidSoWhicheverSideFindsIt) {
    testsupport::VirtualClock clock;
    const std::string unusable = "Private folder cannot be used; check that it is yours";
    // The application finds it: a link where the camera helper's folder goes
    // (its folder neither narrowed nor used), then a file.
    fs::path elsewhere = directory / "elsewhere";
    fs::create_directories(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    fs::create_directory_symlink(elsewhere, directory / "cameras");
    make()->start();
    ASSERT_TRUE(waitStatus("cameras", unusable));
    ASSERT_TRUE(waitLaunched("alexa"));
    EXPECT_EQ(brindle::files::modeOf(elsewhere), 0755u);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    fs::remove(directory / "cameras");
    brindle::files::writeAtomic(directory / "cameras", "in the way");
    tick();
    EXPECT_EQ(runtime->status("cameras"), unusable);

    // The helper finds it and ends with its status for that: said while it
    // waits to start again, where a crash says "Restarting shortly".
    fs::remove(directory / "cameras");
    crashingCompanion("cameras", 4);
    tick();
    ASSERT_TRUE(waitLaunched("cameras"));
    ASSERT_TRUE(waitEnded("cameras", 1));
    tick();
    EXPECT_EQ(runtime->status("cameras"), unusable);
    crashingCompanion("cameras", 3);
    tick();
    ASSERT_TRUE(waitLaunched("cameras", 2));
    ASSERT_TRUE(waitEnded("cameras", 2));
    tick();
    EXPECT_EQ(runtime->status("cameras"), "Restarting shortly");
}

TEST_F(SupervisorTest, ARefusedKeyBlocksTheLaunchUntilTheUserRetries) {
    testsupport::VirtualClock clock;
    vault->refuse(keyAccount("cameras"));
    make()->start();
    ASSERT_TRUE(waitStatus("cameras", "Saved access needs approval"));
    ASSERT_TRUE(waitLaunched("alexa"));
    ASSERT_TRUE(waitServing("alexa", 1));
    int reads = vault->reads;
    int before = notifications;
    tick();
    tick();
    EXPECT_EQ(runtime->status("cameras"), "Saved access needs approval");
    EXPECT_EQ(launches("cameras"), 0);
    EXPECT_EQ(vault->reads, reads);        // not asked again
    EXPECT_EQ(notifications, before + 1);  // only the voice bridge's "Ready"

    vault->refuse(keyAccount("cameras"), false);
    bool done = false;
    brindle::spawn(io.get_executor(), runtime->retrySavedAccess(), [&](std::exception_ptr) { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(runtime->status("cameras"), "Starting");
    EXPECT_EQ(vault->interactiveReads, 1);  // the retry may prompt
    ASSERT_TRUE(waitServing("cameras", 1));
    tick();
    EXPECT_EQ(runtime->status("cameras"), "Ready");
}

TEST_F(SupervisorTest, AStopDuringTheKeyFetchLaunchesNothing) {
    testsupport::VirtualClock clock;
    vault->gate(true);
    make()->start();
    ASSERT_TRUE(waitFor([&] { return runtime->status("cameras") == "Opening saved connection"; }));
    runtime->stop();
    vault->gate(false);
    ASSERT_TRUE(waitFor([&] { return !runtime->checking("cameras") && !runtime->checking("alexa"); }));
    EXPECT_EQ(runtime->status("cameras"), "Opening saved connection");
    EXPECT_FALSE(runtime->childPid("cameras"));
    EXPECT_EQ(launches("cameras"), 0);
    EXPECT_TRUE(vault->item(keyAccount("cameras")));  // the key itself was made
}

TEST_F(SupervisorTest, ACheckInProgressIsNotRunTwice) {
    testsupport::VirtualClock clock;
    orders("cameras", {{"modes", {"hang"}}});
    make()->start();
    ASSERT_TRUE(waitServing("cameras", 1));
    testsupport::advance(io, 5s);  // the tick's check now waits on the hung helper
    ASSERT_TRUE(runtime->checking("cameras"));
    bool done = false;
    brindle::spawn(io.get_executor(), runtime->retrySavedAccess(), [&](std::exception_ptr) { done = true; });
    // The retry skips the camera helper (its check is in progress) and checks
    // the voice bridge.
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(runtime->checking("cameras"));
    testsupport::advance(io, 2100ms);
    EXPECT_TRUE(waitStatus("cameras", "Connecting"));
}

}  // namespace
