#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <sstream>

#include "core/runtime/files.h"
#include "helper/recorder_ledger.h"
#include "helper/recordings.h"
#include "helper/request_error.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using brindle::Json;
using namespace orvello::helper;
using namespace std::chrono_literals;

// A shell's wait that its traps end (within a tenth of a second), leaving
// no child behind.
const std::string kWaitForSignals = "while :; do sleep 0.1; done";

// The recorder with stand-ins for ffmpeg and ffprobe (shell scripts), on
// virtual time. The ffmpeg stand-in is this test's script: it sets itself
// up, notes its pid in "pid", and goes on; it writes into the clip it is
// given (descriptor 4) as ffmpeg would. The ffprobe stand-in reads the clip's length from a line
// "duration=N" in it and fails on a clip without one, as on one ffmpeg did
// not finish.
class RecordingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        brindle::files::writeAtomic(temp / "ffprobe",
                                    "#!/bin/sh\nd=$(sed -n 's/^duration=//p' /dev/fd/4)\n[ -n \"$d\" ] || exit 1\n"
                                    "printf '{\"format\":{\"duration\":\"%s\"}}\\n' \"$d\"\n",
                                    0755);
        fs::create_directories(temp / "private");
        porch.id = "cam_0123456789abcdef";
        porch.name = "Porch";
        porch.host = "127.0.0.1";
        porch.videoCodec = "h264";
        garden = porch;
        garden.id = "cam_fedcba9876543210";
        garden.name = "Garden";
    }

    Recorder makeRecorder(const std::string& setUp, const std::string& then) {
        brindle::files::writeAtomic(
            temp / "ffmpeg", "#!/bin/sh\n" + setUp + "\necho $$ > '" + (temp / "pid").string() + "'\n" + then + "\n",
            0755);
        return Recorder(io.get_executor(), MediaTools{temp / "ffmpeg", temp / "ffprobe"},
                        PrivateFolder::open(temp / "private").value(), [] {});
    }

    // The stand-in's pid once it has noted it.
    pid_t standInPid() {
        std::optional<std::string> noted;
        EXPECT_TRUE(testsupport::waitUntil([&] {
            noted = brindle::files::readFile(temp / "pid");
            return noted && noted->find('\n') != std::string::npos;
        })) << "the ffmpeg stand-in did not start";
        return noted ? std::stoi(*noted) : -1;
    }

    static bool reaped(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

    // The record of `id`, local or cloud.
    static Json recordOf(const Recorder& recorder, const std::string& id) {
        for (const Json& item : recorder.localList())
            if (item["id"] == id) return item;
        return recorder.cloudStatus(id);
    }

    // Runs the loop in real time until the record of `id` has settled.
    bool settles(const Recorder& recorder, const std::string& id) {
        return testsupport::runUntil(io, [&] {
            auto status = recordOf(recorder, id)["status"];
            return status != "capturing" && status != "stopping" && status != "uploading";
        });
    }

    testsupport::TempDir temp;
    boost::asio::io_context io;
    Camera porch, garden;
};

TEST_F(RecordingsTest, ARecordingIsToldToFinishAfterItsLengthAndEndsWithinItsLimitThoughFfmpegIgnoresThat) {
    // The one that sent four seconds of video before the garbage finishes its
    // clip when asked, as ffmpeg does; the other hangs and ignores it.
    const std::string finishes =
        "trap 'printf \"duration=4.0\\n\" >&4; exit 255' TERM\nprintf 'frame=60\\nprogress=continue\\n'";
    const std::string hangs = "trap '' TERM";
    const std::string kKilled =
        "ffmpeg did not finish the clip when asked, so it was ended at the recording's limit and nothing was kept.";
    struct Case {
        const char* what;
        std::string setUp, then;
        bool cloud;
        std::string status;
        std::string message;
    };
    std::vector<Case> cases = {
        {"finishes with what it has", finishes, kWaitForSignals, false, "saved",
         "The camera stopped sending video after 4 seconds; the clip keeps what was recorded."},
        // Whatever the camera sent, the clip ffmpeg did not finish is lost:
        // the recording says so.
        {"hangs", hangs, "exec sleep 600", false, "failed", kKilled},
        {"hangs, for a cloud job", hangs, "exec sleep 600", true, "failed", kKilled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::VirtualClock clock;
        fs::remove(temp / "pid");
        Recorder recorder = makeRecorder(c.setUp, c.then);
        auto started = brindle::Clock::now();
        std::string id;
        if (c.cloud) {
            id = "0f8fad5b-d9cb-469f-a165-70867728950e";
            recorder.startCloud(porch,
                                {{"id", id}, {"seconds", 120}, {"uploadUrl", "http://127.0.0.1:9/never-reached"}});
        } else {
            id = recorder.startLocal(porch, {{"seconds", 120}})["recording"]["id"];
        }
        pid_t pid = standInPid();

        // Its limit is 120 + 15 + 2 seconds (one a minute of length); it is
        // asked to finish at 120 + 9.
        testsupport::advance(io, 128s, 1s);
        EXPECT_EQ(recordOf(recorder, id)["status"], "capturing");
        EXPECT_EQ(recorder.active(), 1);
        testsupport::advance(io, 1s, 1s);
        if (c.status == "saved") ASSERT_TRUE(settles(recorder, id)) << "ffmpeg finished its clip when asked";
        if (c.status == "failed") {
            testsupport::advance(io, 6s, 1s);
            EXPECT_EQ(recordOf(recorder, id)["status"], c.cloud ? "capturing" : "stopping");
            EXPECT_FALSE(reaped(pid)) << "it was asked to finish, not killed";
            // The clock stands at the limit while the recording ends.
            testsupport::advance(io, 2s, 1s);
            ASSERT_TRUE(settles(recorder, id)) << "the recording did not end at its limit";
            EXPECT_LE(brindle::Clock::now() - started, 137s);
        }
        Json record = recordOf(recorder, id);
        EXPECT_EQ(record["status"], c.status) << record;
        EXPECT_EQ(record["message"], c.message) << record;
        EXPECT_EQ(record.contains("interrupted"), c.status == "saved") << record;
        EXPECT_EQ(recorder.active(), 0) << "the quit guard no longer counts it";
        EXPECT_TRUE(reaped(pid)) << "no ffmpeg is left, not even unreaped";
    }
}

TEST_F(RecordingsTest, ACameraRecordsOneClipAtATime) {
    testsupport::VirtualClock clock;
    Recorder recorder = makeRecorder("trap 'exit 0' TERM", kWaitForSignals);
    std::string first = recorder.startLocal(porch, {{"seconds", 60}})["recording"]["id"];

    const std::string busy = "This camera is already recording; try again once its clip has ended.";
    for (bool cloud : {false, true}) {
        SCOPED_TRACE(cloud ? "cloud" : "local");
        try {
            if (cloud) {
                recorder.startCloud(porch, {{"id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                                            {"seconds", 30},
                                            {"uploadUrl", "http://127.0.0.1:9/up"}});
            } else {
                recorder.startLocal(porch, {{"seconds", 60}});
            }
            ADD_FAILURE() << "a second recording of the camera was started";
        } catch (const RequestError& error) {
            EXPECT_EQ(error.status(), 409);
            EXPECT_EQ(std::string(error.what()), busy);
        }
    }
    EXPECT_EQ(recorder.localList().size(), 1u) << "the refused ones left no record";
    EXPECT_EQ(recorder.active(), 1);

    // Another camera records meanwhile; the first again once its clip ended.
    std::string other = recorder.startLocal(garden, {{"seconds", 60}})["recording"]["id"];
    recorder.stopLocal(first);
    ASSERT_TRUE(settles(recorder, first));
    std::string again = recorder.startLocal(porch, {{"seconds", 60}})["recording"]["id"];
    EXPECT_NE(again, first);
    EXPECT_EQ(recorder.active(), 2);
    auto shutdown = [](Recorder& recorder) -> brindle::Task<bool> {
        co_await recorder.shutdown();
        co_return true;
    };
    EXPECT_TRUE(testsupport::await(io, shutdown(recorder)));
    EXPECT_EQ(recordOf(recorder, other)["status"], "failed") << "nothing was written";
}

TEST_F(RecordingsTest, AClipWithoutVideoSaysWhetherTheCameraSentNoneOrTheClipCouldNotBeWritten) {
    // The stand-in ends with ffmpeg's failure status once the test lets it.
    struct Case {
        const char* what;
        std::string before;  // what it does first
        int seconds;         // the clip's length
        std::chrono::seconds after;
        std::string message;
    };
    std::vector<Case> cases = {
        // ffmpeg gives up on a camera that never answers DESCRIBE after its
        // socket wait, longer than this clip.
        {"camera never answers", "", 3, 6s, "The camera sent no video, so nothing was recorded."},
        // Video reached ffmpeg, and the clip could not take it.
        {"disk full", "printf 'frame=20\\nprogress=continue\\n'; printf 'ftyp' >&4", 30, 2s,
         "The clip could not be written."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::VirtualClock clock;
        fs::remove(temp / "go");
        Recorder recorder =
            makeRecorder(c.before, "while [ ! -e '" + (temp / "go").string() + "' ]; do sleep 0.02; done\nexit 1");
        std::string id = recorder.startLocal(porch, {{"seconds", c.seconds}})["recording"]["id"];
        testsupport::advance(io, c.after, 1s);
        testsupport::writeFile(temp / "go", "");
        ASSERT_TRUE(settles(recorder, id));
        Json record = recordOf(recorder, id);
        EXPECT_EQ(record["status"], "failed") << record;
        EXPECT_EQ(record["message"], c.message) << record;
        EXPECT_FALSE(fs::exists(temp / "private" / "captures" / (id + ".mp4")));
    }
}

TEST_F(RecordingsTest, AClipLandsInTheFolderGivenAtTheStartThoughALinkToAnotherTookItsPlaceSince) {
    // The stand-in writes a whole clip of one second into the file it is
    // given and ends.
    const std::string writesAClip = "printf 'duration=1.0\\n' >&4\nprintf 'frame=25\\nprogress=end\\n'\nexit 0";
    for (bool cloud : {false, true}) {
        SCOPED_TRACE(cloud ? "a cloud job" : "a local recording");
        testsupport::VirtualClock clock;
        fs::remove_all(temp / "private");
        fs::remove_all(temp / "moved");
        fs::remove_all(temp / "elsewhere");
        fs::create_directories(temp / "private");
        Recorder recorder = makeRecorder("", writesAClip);
        // The folder moves away and a link to another takes its name.
        fs::rename(temp / "private", temp / "moved");
        fs::create_directories(temp / "elsewhere");
        fs::create_directory_symlink(temp / "elsewhere", temp / "private");

        std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
        if (cloud) {
            recorder.startCloud(porch, {{"id", id}, {"seconds", 1}, {"uploadUrl", "http://127.0.0.1:9/never-reached"}});
        } else {
            id = recorder.startLocal(porch, {{"seconds", 1}})["recording"]["id"];
        }
        ASSERT_TRUE(settles(recorder, id));
        EXPECT_TRUE(fs::is_empty(temp / "elsewhere")) << "written through the link";
        if (cloud) {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(temp / "moved" / "uploads")));
        } else {
            EXPECT_EQ(recordOf(recorder, id)["status"], "saved") << recordOf(recorder, id);
            EXPECT_EQ(brindle::files::readFile(temp / "moved" / "captures" / (id + ".mp4")), "duration=1.0\n");
        }
    }
}

// Whether the process `pid` waits as it did, sent no SIGKILL: asleep, with
// none pending (the kernel marks a killed process's SIGKILL pending in the
// very call that sends it, until it begins to end).
bool leftAlone(pid_t pid) {
    auto status = brindle::files::readFile("/proc/" + std::to_string(pid) + "/status", 65536);
    if (!status) return false;
    bool asleep = false, killed = false;
    std::istringstream lines(*status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("State:", 0) == 0) asleep = line.substr(line.find_first_not_of(" \t", 6), 1) == "S";
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            killed = killed || (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGKILL - 1))) != 0;
    }
    return asleep && !killed;
}

// Whether the process of `pidfd` has ended (reaped or not, by whoever is
// its parent now).
bool pidfdEnded(int pidfd) {
    pollfd ready{pidfd, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
}

TEST_F(RecordingsTest, ARecorderLeftRunningByAHelperThatEndedIsEndedByTheNextHelperBeforeItRecordsThatCamera) {
    // The first helper (a child of this test) starts a recording whose
    // ffmpeg ignores SIGTERM, and ends: the recorder outlives it, its
    // parent-death signal ignored.
    pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        try {
            Recorder recorder = makeRecorder("trap '' TERM", "exec sleep 600");
            recorder.startLocal(porch, {{"seconds", 60}});
            bool noted = testsupport::waitUntil([&] {
                auto noted = brindle::files::readFile(temp / "pid");
                return noted && noted->find('\n') != std::string::npos;
            });
            // Ended as a helper ends when it is killed: nothing of it runs
            // after this, its recorder's destructor included.
            ::_exit(noted ? 0 : 2);
        } catch (...) {
            ::_exit(3);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the first helper's recording did not start (" << status << ")";
    pid_t left = standInPid();
    brindle::UniqueFd leftover(static_cast<int>(::syscall(SYS_pidfd_open, left, 0)));
    ASSERT_TRUE(leftover) << "the recorder did not outlive its helper";
    fs::remove(temp / "pid");

    // The next helper's recorder ends it as it starts, and records the
    // camera once it has gone.
    testsupport::VirtualClock clock;
    Recorder next = makeRecorder("trap 'exit 0' TERM", kWaitForSignals);
    EXPECT_TRUE(testsupport::waitUntil([&] { return pidfdEnded(leftover.get()); }, 30s))
        << "the recorder the first helper left still runs";
    std::string id = next.startLocal(porch, {{"seconds", 60}})["recording"]["id"];
    EXPECT_EQ(recordOf(next, id)["status"], "capturing");
    // Whatever happened above, the leftover ends with the test.
    ::syscall(SYS_pidfd_send_signal, leftover.get(), SIGKILL, nullptr, 0);
}

TEST_F(RecordingsTest, ARecorderIsEndedAtTheStartOnlyWhenItIsProvablyTheOneNoted) {
    // Processes of this test that wait as a recorder does, each with a clip
    // of the private folder's "captures" as its descriptor 4.
    fs::create_directories(temp / "private" / "captures");
    struct Target {
        std::string clip;
        brindle::UniqueFd file;
        std::unique_ptr<ChildTool> tool;
        std::uint64_t startTime = 0;
    };
    std::vector<Target> targets(3);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        auto& target = targets[i];
        target.clip = ".clip-" + std::to_string(i) + ".partial.mp4";
        brindle::UniqueFd opened(
            ::open((temp / "private" / "captures" / target.clip).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(opened);
        // Above the descriptors the tool is given (a file at 3 or 4 would
        // be replaced by its input before it is handed over).
        target.file.reset(::fcntl(opened.get(), F_DUPFD_CLOEXEC, 10));
        ASSERT_TRUE(target.file);
        ToolSpec spec;
        spec.program = "/bin/sleep";
        spec.arguments = {"600"};
        spec.file = target.file.get();
        target.tool = ChildTool::start(io.get_executor(), spec);
        target.startTime = RecorderLedger::startTimeOf(target.tool->pid()).value_or(0);
        ASSERT_GT(target.startTime, 0u);
        // Waiting as a recorder does once it runs: the program, with its clip.
        const std::string proc = "/proc/" + std::to_string(target.tool->pid());
        ASSERT_TRUE(testsupport::waitUntil([&] {
            struct stat held {};
            struct stat clip {};
            return brindle::files::readFile(proc + "/comm") == "sleep\n" &&
                   ::stat((proc + "/fd/4").c_str(), &held) == 0 && ::fstat(target.file.get(), &clip) == 0 &&
                   held.st_ino == clip.st_ino && held.st_dev == clip.st_dev;
        })) << "the stand-in of a recorder did not start";
    }
    auto entry = [&](const Target& target, std::int64_t startOffset, const std::string& clip) {
        return Json{{"pid", target.tool->pid()},
                    {"startTime", static_cast<std::int64_t>(target.startTime) + startOffset},
                    {"cameraId", porch.id},
                    {"folder", "captures"},
                    {"clip", clip}};
    };
    auto ledger = [&](const std::string& boot, const Json& entries) {
        brindle::files::writeAtomic(temp / "private" / "recorders",
                                    Json{{"bootId", boot}, {"recorders", entries}}.dump(), 0600);
    };
    const std::string boot = RecorderLedger::bootId();
    ASSERT_FALSE(boot.empty());

    // Noted in another boot: the pid and start time name nothing of this one.
    std::string otherBoot = boot;
    otherBoot[0] = boot[0] == '0' ? '1' : '0';
    ledger(otherBoot, Json::array({entry(targets[0], 0, targets[0].clip)}));
    { Recorder recorder = makeRecorder("", kWaitForSignals); }
    EXPECT_TRUE(leftAlone(targets[0].tool->pid())) << "a recorder noted in another boot was signalled";

    // This boot: each entry but the last is wrong in one way; the last is
    // the recorder as noted.
    ledger(boot, Json::array({
                     entry(targets[0], 1, targets[0].clip),                   // another start time
                     entry(targets[0], 0, targets[1].clip),                   // a clip it does not hold
                     entry(targets[1], 0, "../captures/" + targets[1].clip),  // a clip out of the folder
                     entry(targets[2], 0, targets[2].clip),                   // the recorder noted
                 }));
    brindle::UniqueFd noted(static_cast<int>(::syscall(SYS_pidfd_open, targets[2].tool->pid(), 0)));
    ASSERT_TRUE(noted);
    Recorder recorder = makeRecorder("", kWaitForSignals);
    EXPECT_TRUE(testsupport::waitUntil([&] { return pidfdEnded(noted.get()); }, 30s))
        << "the recorder noted was not ended";
    EXPECT_TRUE(leftAlone(targets[0].tool->pid())) << "a process noted with another start time or clip was signalled";
    EXPECT_TRUE(leftAlone(targets[1].tool->pid())) << "a process noted with a clip out of the folder was signalled";
}

}  // namespace
