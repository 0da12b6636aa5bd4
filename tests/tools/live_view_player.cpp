// live-view-player SESSION-JSON: plays a camera helper live view in a
// WebKitGTK web view, the way the application's pages do, and reports
// whether the video reached the "playing" state.
//
// SESSION-JSON is the "session" object of the helper's session answer. The
// page is served from "orvello://app" (a secure scheme, as the application's
// own pages are), so its requests carry that origin. It creates a Media
// Source buffer for the session's type, appends the initialisation segment
// and then media segments in order (going on from "next" when one has
// passed, and starting where its buffer starts), and plays the muted video. Exit status:
// 0 once the video element fires "playing"; 1 when a fetch, an append or the
// element fails (the reason on standard output); 2 after 40 seconds without
// either. Run it under a display (xvfb-run).
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string page;

const char* kPage = R"HTML(<!doctype html><html><body><video id="v" muted playsinline></video><script>
const s = SESSION;
const v = document.getElementById('v');
const report = (text) => { document.title = text; };
v.addEventListener('playing', () => report('playing'));
v.addEventListener('error', () => report('failed: video ' + (v.error ? v.error.message : '')));
const ms = new MediaSource();
v.src = URL.createObjectURL(ms);
ms.addEventListener('sourceopen', async () => {
  try {
    const buffer = ms.addSourceBuffer(s.mimeType);
    const append = (bytes) => new Promise((done, fail) => {
      buffer.addEventListener('updateend', done, {once: true});
      buffer.addEventListener('error', () => fail(new Error('append')), {once: true});
      buffer.appendBuffer(bytes);
    });
    const get = async (url) => {
      const answer = await fetch(url);
      if (!answer.ok) throw new Error('status ' + answer.status + ' for ' + url);
      return await answer.arrayBuffer();
    };
    await append(await get(s.init));
    for (let n = s.firstSegment, i = 0; i < 30; ++n, ++i) {
      const answer = await fetch(s.segments + n + '.m4s');
      if (answer.status === 410) {
        // That part has passed: go on from the newest segment.
        n = (await answer.json()).next - 1;
        continue;
      }
      if (!answer.ok) throw new Error('status ' + answer.status + ' for segment ' + n);
      await append(await answer.arrayBuffer());
      // A view joined mid-stream starts where its buffer starts.
      if (buffer.buffered.length && v.currentTime < buffer.buffered.start(0)) v.currentTime = buffer.buffered.start(0);
      if (i === 1) v.play().catch((e) => report('failed: play ' + e));
    }
  } catch (e) {
    report('failed: ' + e);
  }
});
</script></body></html>)HTML";

void serve(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
    g_object_unref(stream);
}

void titleChanged(GObject* view, GParamSpec*, gpointer) {
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
    if (!title) return;
    if (std::strcmp(title, "playing") == 0) {
        std::printf("playing\n");
        std::fflush(stdout);
        std::exit(0);
    }
    if (std::strncmp(title, "failed", 6) == 0) {
        std::printf("%s\n", title);
        std::fflush(stdout);
        std::exit(1);
    }
}

gboolean tooLong(gpointer) {
    std::printf("the video did not start within 40 seconds\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: live-view-player SESSION-JSON\n");
        return 64;
    }
    gtk_init(&argc, &argv);
    page = kPage;
    page.replace(page.find("SESSION"), 7, argv[1]);
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "orvello", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "orvello");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    g_signal_connect(view, "notify::title", G_CALLBACK(titleChanged), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "orvello://app/index.html");
    g_timeout_add_seconds(40, tooLong, nullptr);
    gtk_main();
    return 2;
}
