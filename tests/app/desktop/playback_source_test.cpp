// What the playback window's player reads for a local clip: "recording.play"
// checks the clip's file and hands the shell that open file, and the address
// playbin gets for it reads that file, whatever takes the clip's name later.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <fstream>

#include "app/desktop/gst_player.h"
#include "app/web/recording_files.h"
#include "core/runtime/files.h"
#include "tests/app/web/web_test_fakes.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using brindle::Json;

const std::string kClipId = "0a1b2c3d-4e5f-4a7b-8c9d-aabbccddeeff";

// One saved local clip in a runtime folder.
class OneLocalClip : public orvello::ClipLibrary {
public:
    explicit OneLocalClip(fs::path runtime) : runtime_(std::move(runtime)) {}
    std::vector<Json> recordings() const override { return {Json{{"id", kClipId}, {"status", "saved"}}}; }
    fs::path runtimeDirectory() const override { return runtime_; }
    brindle::Task<std::string> playback(std::string) override { co_return ""; }
    brindle::Task<void> download(std::string, fs::path) override { co_return; }

private:
    fs::path runtime_;
};

brindle::Task<Json> played(brindle::Task<void> task) {
    co_await std::move(task);
    co_return Json::object();
}

// The bytes a file: address names, or "<unreadable>".
std::string readAddress(const std::string& address) {
    const std::string scheme = "file://";
    if (address.rfind(scheme, 0) != 0) return "<not a file address: " + address + ">";
    return brindle::files::readFile(address.substr(scheme.size())).value_or("<unreadable>");
}

TEST(PlaybackSource, TheAddressOfALocalClipReadsTheFileThatWasCheckedWhileLinksAndFilesTakeItsName) {
    testsupport::TempDir dir;
    boost::asio::io_context io;
    OneLocalClip clips(dir / "RuntimeData");
    fs::path captures = dir / "RuntimeData" / "cameras" / "captures";
    fs::create_directories(captures);
    fs::path clip = captures / (kClipId + ".mp4");
    std::ofstream(clip) << "the clip that was checked";
    std::ofstream(dir / "outside") << "a file outside the captures folder";

    orvello::NativeWebHost::Dependencies dependencies;
    dependencies.executor = io.get_executor();
    dependencies.model = std::make_shared<webfakes::EmptyPages>();
    dependencies.view = std::make_shared<webfakes::ScriptView>();
    auto host = orvello::NativeWebHost::create({}, std::move(dependencies));
    std::optional<orvello::PlaybackClip> handed;
    host->onPlayRecording = [&](const orvello::PlaybackClip& playback, const std::string&) { handed = playback; };
    ASSERT_EQ(webfakes::answerOf(io, played(orvello::playRecording(clips, *host, Json{{"id", kClipId}}))),
              Json::object());
    ASSERT_TRUE(handed);
    const std::string address = orvello::GstPlayer::clipAddress(*handed);
    EXPECT_EQ(readAddress(address), "the clip that was checked");

    // The clip's name flips between a link to the outside file and another
    // file, as it might while the clip plays; every read of the player's
    // address still finds the checked clip.
    for (int flip = 0; flip < 4; ++flip) {
        SCOPED_TRACE("flip " + std::to_string(flip));
        fs::remove(clip);
        if (flip % 2 == 0)
            fs::create_symlink(dir / "outside", clip);
        else
            std::ofstream(clip) << "a file put in the clip's place";
        EXPECT_EQ(readAddress(address), "the clip that was checked");
    }
    EXPECT_EQ(orvello::GstPlayer::clipAddress(orvello::PlaybackClip{"https://clips.example/a.mp4?sig=1"}),
              "https://clips.example/a.mp4?sig=1")
        << "a cloud clip's address is played as it is";
}

}  // namespace
