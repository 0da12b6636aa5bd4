// An IP camera for the camera helper's tests and benchmark: GStreamer's RTSP
// server on 127.0.0.1 serving a generated H.264 test pattern (320x240, 15
// frames a second, a key frame every second) at "/stream".
//
//   fake-rtsp-camera PORT [USER PASSWORD [WIDTH HEIGHT KBITS]]
//
// With USER and PASSWORD the stream needs them (basic authentication);
// WIDTH, HEIGHT and KBITS change the picture size and bit rate (the
// benchmark's camera is larger than the tests' one). It
// prints "ready" once it listens and serves until it is killed; SIGKILL is
// how a test makes the camera drop.
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc != 2 && argc != 4 && argc != 7) {
        std::fprintf(stderr, "usage: fake-rtsp-camera PORT [USER PASSWORD [WIDTH HEIGHT KBITS]]\n");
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
