#pragma once
// The clip player of a playback window: GStreamer's playbin drawing into a
// GTK widget (the gtksink element), under a small floating bar with a
// play/pause button and a position slider that seeks. The slider is brought
// up to date four times a second while the clip plays; a paused player sets
// it once (after loading, pausing or seeking) and runs no timer. A clip that
// cannot be played, or one with neither a file nor an address, leaves the
// picture empty; the player does not fail.
//
// The clip is a remote address or a local clip's open file, which the player
// keeps until its pipeline has stopped. playbin reads that file as
// "/proc/self/fd/N": the kernel takes that name to the open file itself,
// never through the clip's own name or any link now in its place, and the
// file source opens a reading position of its own there each time the
// pipeline starts, so length, seeking and playing again after a stop work as
// for any file (fdsrc, reading the shared descriptor's position, could not
// start again once it had read to the end).
// Without the gtksink element (gstreamer1.0-gtk3) the view says that playback
// is unavailable.
//
// The first player made initialises GStreamer (gst_init). The pipeline is
// stopped and released with the player; the view widget belongs to whoever
// shows it.
#include <string>

#include "app/shell/app_shell.h"
#include "app/web/playback_clip.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

namespace orvello {

class GstPlayer : public ShellPlayer {
public:
    explicit GstPlayer(PlaybackClip clip);
    ~GstPlayer() override;
    GstPlayer(const GstPlayer&) = delete;
    GstPlayer& operator=(const GstPlayer&) = delete;

    void play() override;
    void pause() override;
    bool playing() const { return playing_; }

    // The player view (a floating reference until it is shown).
    GtkWidget* view() const { return view_; }

    // The address playbin is given for `clip` (empty for neither).
    static std::string clipAddress(const PlaybackClip& clip);

private:
    static int onBus(GstBus* bus, GstMessage* message, void* data);
    static int onTick(void* data);
    static int onSeek(GtkWidget* range, int scroll, double value, void* data);
    static void onToggle(GtkWidget* button, void* data);
    void showState();
    void showPosition();
    void stopTicking();

    PlaybackClip clip_;
    GstElement* pipeline_ = nullptr;
    GtkWidget* view_ = nullptr;
    GtkWidget* button_ = nullptr;
    GtkWidget* slider_ = nullptr;
    unsigned busWatch_ = 0;
    unsigned ticker_ = 0;
    bool playing_ = false;
};

}  // namespace orvello
