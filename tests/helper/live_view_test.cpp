#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "core/runtime/files.h"
#include "helper/live_view.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using brindle::Json;
using namespace orvello::helper;
using namespace std::chrono_literals;

std::string box(const std::string& type, const std::string& payload) {
    std::uint32_t size = static_cast<std::uint32_t>(payload.size() + 8);
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
    return out + type + payload;
}

// A stand-in for ffmpeg: writes a fixed fragmented MP4 (an init and two
// fragments) and then waits to be stopped, as a live camera stream does.
class LiveViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string stream = box("ftyp", "isom") + box("moov", box("avcC", std::string("\x01\x64\x00\x28", 4))) +
                             box("moof", "1") + box("mdat", "first") + box("moof", "2") + box("mdat", "second");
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
    EXPECT_EQ(first->body, box("moof", "1") + box("mdat", "first"));
    auto second = testsupport::await(io, live.serve(get(s["segments"].get<std::string>() + "1.m4s")));
    EXPECT_EQ(second->body, box("moof", "2") + box("mdat", "second"));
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
