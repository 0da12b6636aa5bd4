/*
 * Wraps a top-level GTK window for the shell and runs modal alerts. create() builds the window
 * hidden and wires three signals to static handlers, which get the object back from their data
 * pointer. A close request goes through close(), while iconify and activation changes go through
 * stateChanged(); both reach the shell by locking the weak delegate_, and stay silent if it has
 * expired. Alerts run a nested main loop, and dismissAlert() ends one from inside that loop.
 */
#include "app/desktop/gtk_window.h"

#include <gtk/gtk.h>

#include "app/desktop/main_window_frame.h"
#include "app/menubar/desktop_material.h"

namespace orvello {

std::shared_ptr<GtkShellWindow> GtkShellWindow::create(const WindowSpec& spec, GtkWidget* content,
                                                       std::weak_ptr<AppShell> delegate, bool hasDelegate,
                                                       bool seeThrough) {
    std::shared_ptr<GtkShellWindow> self(new GtkShellWindow(std::move(delegate), hasDelegate));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK keeps its own reference to a top-level window; this second one keeps window_ a valid
    // object until the destructor's unref, even once the widget is destroyed.
    self->window_ = GTK_WIDGET(g_object_ref_sink(window));
    GtkWindow* gtkWindow = GTK_WINDOW(window);
    gtk_window_set_title(gtkWindow, spec.title.c_str());
    gtk_window_set_default_size(gtkWindow, spec.width, spec.height);
    GdkGeometry minimum{};
    minimum.min_width = spec.minimumWidth;
    minimum.min_height = spec.minimumHeight;
    gtk_window_set_geometry_hints(gtkWindow, nullptr, &minimum, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(gtkWindow, GTK_WIN_POS_CENTER);
    if (seeThrough) useSeeThroughWindow(window);
    // The content keeps the minimum also under a header bar, whose window
    // the hints alone would measure with its title bar.
    gtk_widget_set_size_request(content, spec.minimumWidth, spec.minimumHeight);
    gtk_widget_show_all(content);
    gtk_container_add(GTK_CONTAINER(window), content);
    gtk_widget_add_events(window, GDK_STRUCTURE_MASK);
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShellWindow::onDelete), self.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(&GtkShellWindow::onState), self.get());
    g_signal_connect(window, "notify::is-active", G_CALLBACK(&GtkShellWindow::onActive), self.get());
    return self;
}

GtkShellWindow::~GtkShellWindow() {
    // Comes first so that no signal raised by the destruction reaches these handlers, where
    // shared_from_this() would throw because no owner is left. The handlers of keepWindowFrame
    // carry other data and stay connected, so "destroy" still stores the frame.
    g_signal_handlers_disconnect_by_data(window_, this);
    noteWindowFrame(GTK_WINDOW(window_));
    gtk_widget_destroy(window_);
    g_object_unref(window_);
}

GtkWindow* GtkShellWindow::window() const { return GTK_WINDOW(window_); }

bool GtkShellWindow::isVisible() const { return gtk_widget_get_visible(window_); }

void GtkShellWindow::front() {
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
}

void GtkShellWindow::close() {
    // Must precede the hide: the hide signal stores the frame, and an unmapped window is no longer
    // read.
    noteWindowFrame(GTK_WINDOW(window_));
    gtk_widget_hide(window_);
    if (!hasDelegate_) return;
    if (auto shell = delegate_.lock()) shell->windowWillClose(*this);
}

int GtkShellWindow::onDelete(GtkWidget*, void*, void* data) {
    // The shell may drop this window while it is told; it stays alive until
    // the handler returns.
    auto self = static_cast<GtkShellWindow*>(data)->shared_from_this();
    self->close();
    // TRUE stops GTK's default handling, which would destroy the window instead of leaving it
    // hidden.
    return TRUE;
}

int GtkShellWindow::onState(GtkWidget*, void* event, void* data) {
    auto* state = static_cast<GdkEventWindowState*>(event);
    auto* self = static_cast<GtkShellWindow*>(data);
    if (state->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
        // Set before the shell is told, so isMiniaturized() already answers the new state.
        self->iconified_ = (state->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        self->stateChanged();
    }
    // FALSE lets further handlers of this event run, such as the one that tracks the maximized
    // state.
    return FALSE;
}

void GtkShellWindow::onActive(void*, void*, void* data) {
    auto* self = static_cast<GtkShellWindow*>(data);
    // The property also changes when the window loses activity; only gaining it is announced.
    if (gtk_window_is_active(GTK_WINDOW(self->window_))) self->stateChanged();
}

void GtkShellWindow::stateChanged() {
    if (!hasDelegate_) return;
    auto keep = shared_from_this();
    if (auto shell = delegate_.lock()) shell->windowStateChanged();
}

int runGtkAlert(GtkWindow* parent, const std::string& message, const std::string& information,
                const std::vector<std::string>& buttons, GtkWidget** showing) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", information.c_str());
    std::vector<std::string> labels = buttons.empty() ? std::vector<std::string>{"OK"} : buttons;
    for (std::size_t i = 0; i < labels.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), labels[i].c_str(), static_cast<int>(i));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    // An alert opened from within another one hands the slot back when done.
    GtkWidget* outer = showing ? *showing : nullptr;
    if (showing) *showing = dialog;
    int answer = gtk_dialog_run(GTK_DIALOG(dialog));
    // Restored before the dialog is destroyed, so the slot never names a dead widget.
    if (showing) *showing = outer;
    gtk_widget_destroy(dialog);
    // Button responses are their indexes, GTK's own are negative: the second button gives 1, while
    // a dismissal gives -4 and so answers 0.
    return answer >= 0 ? answer : 0;
}

void dismissAlert(GtkWidget* showing) {
    if (showing) gtk_dialog_response(GTK_DIALOG(showing), GTK_RESPONSE_DELETE_EVENT);
}

}  // namespace orvello
