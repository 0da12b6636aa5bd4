/*
 * Shows a native file dialog and turns its "response" signal into the result of an awaited task.
 * choose() builds the dialog and suspends, with its completion handler travelling in a Waiting as
 * the signal's data. responded() reads the choice, takes the dialog down and posts the result to
 * the executor, after which choose() resumes and remembers the folder.
 */
#include "app/webkit/gtk_file_panels.h"

#include <gtk/gtk.h>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <memory>

namespace orvello {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Chosen = std::optional<fs::path>;

namespace {

// One shown dialog and the task waiting for it.
struct Waiting {
    // Called once, by moving from it; the call resumes the suspended choose().
    asio::any_completion_handler<void(Chosen)> resume;
    brindle::Executor executor;
};

void responded(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes over the Waiting that choose() made with new, and frees it on return.
    std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
    Chosen chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = fs::path(name);
            g_free(name);
        }
    }
    // Disconnected before the dialog is destroyed, so no further response can arrive with `data`
    // that is about to be freed.
    g_signal_handlers_disconnect_by_data(dialog, data);
    gtk_native_dialog_destroy(dialog);
    // The reference taken when the dialog was made; the signal holds its own
    // until the emission ends.
    g_object_unref(dialog);
    // Posted rather than called, so the task goes on after this signal handler has returned and
    // not inside GTK's emission.
    asio::post(waiting->executor, [resume = std::move(waiting->resume), chosen = std::move(chosen)]() mutable {
        std::move(resume)(std::move(chosen));
    });
}

// The filter is returned with a floating reference, which gtk_file_chooser_add_filter takes over,
// so the caller has nothing to release.
GtkFileFilter* filterFor(FileKind kind) {
    GtkFileFilter* filter = gtk_file_filter_new();
    if (kind == FileKind::json) {
        gtk_file_filter_set_name(filter, "JSON");
        gtk_file_filter_add_mime_type(filter, "application/json");
    } else {
        gtk_file_filter_set_name(filter, "MPEG-4 movie");
        gtk_file_filter_add_mime_type(filter, "video/mp4");
    }
    return filter;
}

}  // namespace

brindle::Task<Chosen> GtkFilePanels::chooseSave(FileKind kind, std::string suggestedName) {
    return choose(true, kind, std::move(suggestedName));
}

brindle::Task<Chosen> GtkFilePanels::chooseOpen(FileKind kind) { return choose(false, kind, {}); }

fs::path GtkFilePanels::startFolder() const {
    std::error_code error;
    // The error_code overload keeps a folder that has vanished or cannot be read from throwing; it
    // then counts as no folder.
    if (lastFolder_ && fs::is_directory(*lastFolder_, error)) return *lastFolder_;
    return fs::path(g_get_home_dir());
}

brindle::Task<Chosen> GtkFilePanels::choose(bool save, FileKind kind, std::string suggestedName) {
    GtkWindow* parent = parent_ ? parent_() : nullptr;
    brindle::Executor executor = executor_;
    fs::path folder = startFolder();
    // Runs when the co_await below starts the operation, with `resume` as the handler that
    // continues this coroutine. It holds copies of what it needs.
    auto show = [save, kind, suggestedName, parent, executor, folder](auto resume) {
        // A native dialog is no widget and has no floating reference: the one received here is
        // released in responded().
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            save ? "Save" : "Open", parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
            nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
        gtk_file_chooser_add_filter(chooser, filterFor(kind));
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        if (save) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            gtk_file_chooser_set_current_name(chooser, suggestedName.c_str());
        }
        auto* waiting = new Waiting{std::move(resume), executor};
        g_signal_connect(dialog, "response", G_CALLBACK(responded), waiting);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    };
    Chosen chosen = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Chosen)>(std::move(show),
                                                                                               asio::use_awaitable);
    // A dismissed dialog leaves the remembered folder as it was; choosing "/home/a/x.json" sets
    // "/home/a". This object is used after the wait, so it must outlive an open dialog.
    if (chosen && chosen->has_parent_path()) lastFolder_ = chosen->parent_path();
    co_return chosen;
}

}  // namespace orvello
