#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "core/runtime/files.h"
#include "helper/live_view.h"
#include "tests/helper/mp4_boxes.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using brindle::Json;
using namespace orvello::helper;
using namespace std::chrono_literals;

// A stand-in for ffmpeg: writes a fixed fragmented MP4 (an init and two
// fragments) and then waits to be stopped, as a live camera stream does.
class LiveViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string stream =
            helpertest::mp4Box("ftyp", "isom") +
            helpertest::mp4Box("moov", helpertest::mp4Box("avcC", std::string("\x01\x64\x00\x28", 4))) +
            helpertest::mp4Box("moof", "1") + helpertest::mp4Box("mdat", "first") + helpertest::mp4Box("moof", "2") +
            helpertest::mp4Box("mdat", "second");
        brindle::files::writeAtomic(temp / "stream.mp4", stream);
        brindle::files::writeAtomic(temp / "ffmpeg",
                                    "#!/bin/sh\ncat '" + (temp / "stream.mp4").string() + "'\nexec sleep 600\n", 0755);
        camera.id = "cam_0123456789abcdef";
        camera.videoCodec = "h264";
    }

    brindle::HTTPRequest get(const std::string& url, const std::string& origin = "orvello://app") {
        brindle::HTTPRequest request("GET", url.substr(url.find("/live/")));
        request.headers["origin"] = origin;
        return request;
    }

    testsupport::TempDir temp;
    boost::asio::io_context io;
    Camera camera;
};

TEST_F(LiveViewTest, ServesSegmentsInOrderAndStopsAStreamNobodyReadsForAMinute) {
    testsupport::VirtualClock clock;
    LiveViews live(io.get_executor(), MediaTools{temp / "ffmpeg", temp / "ffprobe"}, "http://127.0.0.1:18788");
    auto session = testsupport::await(io, live.session(camera));
    ASSERT_TRUE(session);
    const Json& s = (*session)["session"];
    EXPECT_EQ(s["mimeType"], "video/mp4; codecs=\"avc1.640028\"");
    EXPECT_EQ(live.running(), 1u);

    auto init = testsupport::await(io, live.serve(get(s["init"])));
    ASSERT_TRUE(init);
    EXPECT_EQ(init->status, 200);
    EXPECT_EQ(init->headers["Access-Control-Allow-Origin"], "orvello://app");
    EXPECT_EQ(init->body.substr(4, 4), "ftyp");
    auto first = testsupport::await(io, live.serve(get(s["segments"].get<std::string>() + "0.m4s")));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, helpertest::mp4Box("moof", "1") + helpertest::mp4Box("mdat", "first"));
    auto second = testsupport::await(io, live.serve(get(s["segments"].get<std::string>() + "1.m4s")));
    EXPECT_EQ(second->body, helpertest::mp4Box("moof", "2") + helpertest::mp4Box("mdat", "second"));
    auto foreign = testsupport::await(io, live.serve(get(s["init"], "https://example.com")));
    EXPECT_EQ(foreign->status, 403);
    EXPECT_FALSE(foreign->headers.count("Access-Control-Allow-Origin"));

    // Read 50 seconds ago: still running; a minute without a reader: stopped.
    testsupport::advance(io, 50s, 1s);
    EXPECT_EQ(live.running(), 1u);
    auto again = testsupport::await(io, live.serve(get(s["segments"].get<std::string>() + "1.m4s")));
    EXPECT_EQ(again->status, 200);
    testsupport::advance(io, 59s, 1s);
    EXPECT_EQ(live.running(), 1u);
    testsupport::advance(io, 10s, 1s);
    EXPECT_EQ(live.running(), 0u);
    auto gone = testsupport::await(io, live.serve(get(s["init"])));
    EXPECT_EQ(gone->status, 404);
    bool ended = false;
    brindle::spawn(io.get_executor(), [](LiveViews& views, bool& flag) -> brindle::Task<void> {
        co_await views.shutdown();
        flag = true;
    }(live, ended));
    EXPECT_TRUE(testsupport::runUntil(io, [&] { return ended; }));
}

}  // namespace
