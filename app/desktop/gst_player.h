#pragma once
// The clip player of a playback window: GStreamer's playbin drawing into a
// GTK widget (the gtksink element), under a small floating bar with a
// play/pause button and a position slider that seeks. The slider is brought
// up to date four times a second while the clip plays; a paused player sets
// it once (after loading, pausing or seeking) and runs no timer. The clip is a local
// file (an absolute path or a file: address) or a remote address. A clip
// that cannot be played leaves the picture empty; the player does not fail.
// Without the gtksink element (gstreamer1.0-gtk3) the view says that playback
// is unavailable.
//
// The first player made initialises GStreamer (gst_init). The pipeline is
// stopped and released with the player; the view widget belongs to whoever
// shows it.
#include <string>

#include "app/shell/app_shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

namespace orvello {

class GstPlayer : public ShellPlayer {
public:
    explicit GstPlayer(const std::string& clip);
    ~GstPlayer() override;
    GstPlayer(const GstPlayer&) = delete;
    GstPlayer& operator=(const GstPlayer&) = delete;

    void play() override;
    void pause() override;
    bool playing() const { return playing_; }

    // The player view (a floating reference until it is shown).
    GtkWidget* view() const { return view_; }

    // The address playbin is given for `clip`.
    static std::string clipAddress(const std::string& clip);

private:
    static int onBus(GstBus* bus, GstMessage* message, void* data);
    static int onTick(void* data);
    static int onSeek(GtkWidget* range, int scroll, double value, void* data);
    static void onToggle(GtkWidget* button, void* data);
    void showState();
    void showPosition();
    void stopTicking();

    GstElement* pipeline_ = nullptr;
    GtkWidget* view_ = nullptr;
    GtkWidget* button_ = nullptr;
    GtkWidget* slider_ = nullptr;
    unsigned busWatch_ = 0;
    unsigned ticker_ = 0;
    bool playing_ = false;
};

}  // namespace orvello
