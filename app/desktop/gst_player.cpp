/*
 * Plays one clip in a GTK overlay, with GStreamer behind the picture and a small bar to steer it.
 * Button clicks go through onToggle to play() or pause(), and slider moves go through onSeek to
 * the pipeline. The pipeline answers over its bus, where onBus turns the end of the clip or an
 * error into a stopped player. The callbacks carry a bare pointer to the player, so the destructor
 * removes them before it releases what they use.
 */
#include "app/desktop/gst_player.h"

#include <gst/gst.h>
#include <gtk/gtk.h>

namespace orvello {

std::string GstPlayer::clipAddress(const PlaybackClip& clip) {
    if (clip.file && *clip.file) return "file:///proc/self/fd/" + std::to_string(clip.file->get());
    return clip.address;
}

GstPlayer::GstPlayer(PlaybackClip clip) : clip_(std::move(clip)) {
    // GStreamer starts with the first player: on a fresh home its start
    // scans every plugin, which would hold up the application's own start.
    gst_init_check(nullptr, nullptr, nullptr);
    GtkWidget* overlay = gtk_overlay_new();
    view_ = overlay;
    GtkWidget* picture = nullptr;
    GstElement* sink = gst_element_factory_make("gtksink", nullptr);
    pipeline_ = gst_element_factory_make("playbin", nullptr);
    if (sink && pipeline_) {
        // The getter returns a new reference to the widget, which the unref after the container
        // add gives back. The label in the other branch takes an extra reference so that the same
        // unref suits both.
        g_object_get(sink, "widget", &picture, nullptr);
        g_object_set(pipeline_, "video-sink", sink, nullptr);  // takes the sink
        std::string address = clipAddress(clip_);
        // No address at all is an invalid one: the pipeline reports it as it
        // does any clip it cannot play.
        g_object_set(pipeline_, "uri", address.c_str(), nullptr);
        GstBus* bus = gst_element_get_bus(pipeline_);
        busWatch_ = gst_bus_add_watch(bus, &GstPlayer::onBus, this);
        gst_object_unref(bus);
    } else {
        // Either element can be missing on its own. A null pipeline_ is what the other methods
        // test before touching GStreamer.
        if (sink) gst_object_unref(sink);
        if (pipeline_) gst_object_unref(pipeline_);
        pipeline_ = nullptr;
        picture = gtk_label_new("Video playback is not available on this computer.");
        g_object_ref(picture);
    }
    gtk_container_add(GTK_CONTAINER(overlay), picture);
    g_object_unref(picture);

    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "osd");
    gtk_widget_set_halign(bar, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(bar, GTK_ALIGN_END);
    gtk_widget_set_margin_bottom(bar, 16);
    gtk_widget_set_size_request(bar, 360, -1);
    button_ = gtk_button_new_from_icon_name("media-playback-start-symbolic", GTK_ICON_SIZE_BUTTON);
    slider_ = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 1, 0.1);
    gtk_scale_set_draw_value(GTK_SCALE(slider_), FALSE);
    gtk_widget_set_hexpand(slider_, TRUE);
    gtk_box_pack_start(GTK_BOX(bar), button_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar), slider_, TRUE, TRUE, 0);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
    g_signal_connect(button_, "clicked", G_CALLBACK(&GstPlayer::onToggle), this);
    g_signal_connect(slider_, "change-value", G_CALLBACK(&GstPlayer::onSeek), this);
    g_object_ref_sink(view_);
    // Held until the player goes, whatever happens to the window first.
    g_object_ref(button_);
    g_object_ref(slider_);
}

// The timer, signals and bus watch go first, since each would call into a player half gone.
// GStreamer wants an element in the NULL state before its last reference is dropped, and clip_ is
// destroyed after this body, so its file outlasts the pipeline's run.
GstPlayer::~GstPlayer() {
    if (ticker_) g_source_remove(ticker_);
    g_signal_handlers_disconnect_by_data(button_, this);
    g_signal_handlers_disconnect_by_data(slider_, this);
    if (pipeline_) {
        if (busWatch_) g_source_remove(busWatch_);
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    g_object_unref(slider_);
    g_object_unref(button_);
    g_object_unref(view_);
}

void GstPlayer::play() {
    playing_ = true;
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    showState();
    // The slider follows the clip while it plays, and only then.
    if (!ticker_) ticker_ = g_timeout_add(250, &GstPlayer::onTick, this);
}

void GstPlayer::pause() {
    playing_ = false;
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    showState();
    stopTicking();
}

// ticker_ must return to 0, because play() starts a timer only then and the destructor would
// otherwise remove a source already gone.
void GstPlayer::stopTicking() {
    if (ticker_) g_source_remove(ticker_);
    ticker_ = 0;
    showPosition();
}

void GstPlayer::showState() {
    gtk_button_set_image(GTK_BUTTON(button_), gtk_image_new_from_icon_name(playing_ ? "media-playback-pause-symbolic"
                                                                                    : "media-playback-start-symbolic",
                                                                           GTK_ICON_SIZE_BUTTON));
}

int GstPlayer::onBus(GstBus*, GstMessage* gstMessage, void* data) {
    auto* self = static_cast<GstPlayer*>(data);
    if (GST_MESSAGE_TYPE(gstMessage) == GST_MESSAGE_EOS) {
        self->pause();
    } else if (GST_MESSAGE_TYPE(gstMessage) == GST_MESSAGE_ERROR) {
        // What an unplayable clip shows is the empty picture.
        self->playing_ = false;
        // READY lets go of the failed stream but keeps the pipeline, so a later play() can try
        // again.
        gst_element_set_state(self->pipeline_, GST_STATE_READY);
        self->showState();
        self->stopTicking();
    } else if (GST_MESSAGE_TYPE(gstMessage) == GST_MESSAGE_ASYNC_DONE && !self->playing_) {
        // A paused clip that has loaded, or moved to where it was sought.
        self->showPosition();
    }
    return G_SOURCE_CONTINUE;
}

int GstPlayer::onTick(void* data) {
    static_cast<GstPlayer*>(data)->showPosition();
    return G_SOURCE_CONTINUE;
}

// GStreamer counts in nanoseconds and the slider in seconds: a position of 22,500,000,000 in a
// 90-second clip sets the range to 0..90 and the value to 22.5. The range comes first because GTK
// clamps the value to it. Until the length is known the slider is left alone.
void GstPlayer::showPosition() {
    gint64 position = 0, duration = 0;
    if (pipeline_ && gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) && duration > 0 &&
        gst_element_query_position(pipeline_, GST_FORMAT_TIME, &position)) {
        double seconds = static_cast<double>(duration) / GST_SECOND;
        gtk_range_set_range(GTK_RANGE(slider_), 0, seconds);
        // Block and unblock must stay paired: blocks are counted, and one left over would stop the
        // slider from seeking.
        g_signal_handlers_block_by_func(slider_, reinterpret_cast<gpointer>(&GstPlayer::onSeek), this);
        gtk_range_set_value(GTK_RANGE(slider_), static_cast<double>(position) / GST_SECOND);
        g_signal_handlers_unblock_by_func(slider_, reinterpret_cast<gpointer>(&GstPlayer::onSeek), this);
    }
}

// A value of 12.5 seeks to 12,500,000,000 ns. FLUSH drops what is already queued, and KEY_UNIT
// moves to a key frame, so playback may resume slightly off the chosen spot. Returning FALSE lets
// GTK move the slider itself.
int GstPlayer::onSeek(GtkWidget*, int, double value, void* data) {
    auto* self = static_cast<GstPlayer*>(data);
    if (self->pipeline_ && value >= 0)
        gst_element_seek_simple(self->pipeline_, GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                static_cast<gint64>(value * GST_SECOND));
    return FALSE;
}

void GstPlayer::onToggle(GtkWidget*, void* data) {
    auto* self = static_cast<GstPlayer*>(data);
    if (self->playing_)
        self->pause();
    else
        self->play();
}

}  // namespace orvello
