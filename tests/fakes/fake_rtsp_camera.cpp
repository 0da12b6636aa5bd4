// An IP camera for the camera helper's tests and benchmark: GStreamer's RTSP
// server on 127.0.0.1 serving a generated H.264 test pattern (320x240, 15
// frames a second, a key frame every second) at "/stream".
//
//   fake-rtsp-camera PORT [USER PASSWORD [WIDTH HEIGHT KBITS]]
//   fake-rtsp-camera PORT garbage|silent
//
// With USER and PASSWORD the stream needs them (basic authentication);
// WIDTH, HEIGHT and KBITS change the picture size and bit rate (the
// benchmark's camera is larger than the tests' one). A camera that goes
// wrong, any path and no password: "garbage" answers OPTIONS, DESCRIBE (one
// H.264 stream), SETUP (over the connection) and PLAY, and then sends bytes
// that are neither a packet nor an answer, without end; "silent" answers
// OPTIONS and never DESCRIBE. It prints "ready" once it listens and serves
// until it is killed; SIGKILL is how a test makes the camera drop.
#include <arpa/inet.h>
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

// The value of header `name` (lower case) in a request's head, or "".
std::string headerValue(const std::string& head, const std::string& name) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    at += name.size() + 3;
    auto end = head.find("\r\n", at);
    std::string value = head.substr(at, end - at);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
}

bool sendAll(int fd, const std::string& data) {
    for (std::size_t sent = 0; sent < data.size();) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Bytes after PLAY: never "$" (which starts a packet over the connection)
// and never a line end, so nothing in them is a packet or an answer.
void sendGarbage(int fd) {
    std::mt19937 random(62);
    std::string chunk(1400, '\0');
    for (;;) {
        for (char& c : chunk) {
            c = static_cast<char>(random() & 0xff);
            if (c == '$' || c == '\r' || c == '\n') c = 'x';
        }
        if (!sendAll(fd, chunk)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void serveBroken(int fd, bool garbage) {
    const std::string sdp =
        "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Fake\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
        "a=control:track1\r\n";
    std::string buffer;
    char piece[4096];
    for (;;) {
        ssize_t got = ::recv(fd, piece, sizeof piece, 0);
        if (got <= 0) break;
        buffer.append(piece, static_cast<std::size_t>(got));
        for (auto end = buffer.find("\r\n\r\n"); end != std::string::npos; end = buffer.find("\r\n\r\n")) {
            std::string head = buffer.substr(0, end + 2);
            buffer.erase(0, end + 4);
            std::string method = head.substr(0, head.find(' '));
            if (!garbage && method != "OPTIONS") continue;
            std::string answer = "RTSP/1.0 200 OK\r\nCSeq: " + headerValue(head, "cseq") + "\r\n";
            std::string body;
            if (method == "OPTIONS") answer += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n";
            if (method == "DESCRIBE") {
                body = sdp;
                answer += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
            }
            if (method == "SETUP") answer += "Session: 62\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";
            if (method == "PLAY") answer += "Session: 62\r\n";
            if (!sendAll(fd, answer + "\r\n" + body)) break;
            if (method == "PLAY") sendGarbage(fd);
        }
    }
    ::close(fd);
}

int runBroken(const char* port, bool garbage) {
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 8) != 0) {
        std::fprintf(stderr, "fake-rtsp-camera: port %s cannot be used\n", port);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        int client = ::accept(server, nullptr, nullptr);
        if (client >= 0) std::thread(serveBroken, client, garbage).detach();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && (std::string(argv[2]) == "garbage" || std::string(argv[2]) == "silent"))
        return runBroken(argv[1], std::string(argv[2]) == "garbage");
    gst_init(&argc, &argv);
    if (argc != 2 && argc != 4 && argc != 7) {
        std::fprintf(stderr,
                     "usage: fake-rtsp-camera PORT [USER PASSWORD [WIDTH HEIGHT KBITS]]\n"
                     "       fake-rtsp-camera PORT garbage|silent\n");
        return 2;
    }
    int width = argc == 7 ? std::atoi(argv[4]) : 320, height = argc == 7 ? std::atoi(argv[5]) : 240;
    int kbits = argc == 7 ? std::atoi(argv[6]) : 400;
    std::string launch =
        "( videotestsrc is-live=true pattern=ball ! video/x-raw,width=" + std::to_string(width) +
        ",height=" + std::to_string(height) +
        ",framerate=15/1 ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 bitrate=" +
        std::to_string(kbits) +
        " ! video/x-h264,profile=constrained-baseline ! rtph264pay name=pay0 pt=96 config-interval=1 )";
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, argv[1]);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launch.c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    if (argc >= 4) {
        GstRTSPAuth* auth = gst_rtsp_auth_new();
        GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
        gchar* basic = gst_rtsp_auth_make_basic(argv[2], argv[3]);
        gst_rtsp_auth_add_basic(auth, basic, token);
        g_free(basic);
        gst_rtsp_token_unref(token);
        gst_rtsp_server_set_auth(server, auth);
        g_object_unref(auth);
        gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
                                        GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
    }
    gst_rtsp_mount_points_add_factory(mounts, "/stream", factory);
    g_object_unref(mounts);
    if (gst_rtsp_server_attach(server, nullptr) == 0) {
        std::fprintf(stderr, "fake-rtsp-camera: port %s cannot be used\n", argv[1]);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    g_main_loop_run(loop);
    return 0;
}
