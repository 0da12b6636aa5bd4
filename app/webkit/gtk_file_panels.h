#pragma once
// FilePanels on GTK 3: each call shows a new GtkFileChooserNative (the
// desktop portal's dialog where one runs, else GTK's own), modal, filtered on
// the one MIME type of its kind ("application/json" or "video/mp4"). The save
// dialog proposes the suggested name and asks before replacing a file; the
// open dialog picks one file. Each dialog opens in the folder of the last
// file one of them chose while that folder still exists, else in the user's
// home folder (never the program's working folder). The task waits for the dialog's "response"
// signal, which resumes it on `executor`: GTK's main loop keeps running
// everything else meanwhile, and no loop is nested. Any answer but accept,
// or a choice without a local path, counts as dismissed.
//
// GTK must be initialised, and GTK's main loop and `executor` must run on the
// same thread.
#include <functional>

#include "app/web/file_panels.h"
#include "core/runtime/executor.h"

typedef struct _GtkWindow GtkWindow;

namespace orvello {

class GtkFilePanels final : public FilePanels {
public:
    // `parent`, when it gives a window, is the one the dialogs belong to.
    explicit GtkFilePanels(brindle::Executor executor, std::function<GtkWindow*()> parent = {})
        : executor_(std::move(executor)), parent_(std::move(parent)) {}

    brindle::Task<std::optional<std::filesystem::path>> chooseSave(FileKind kind, std::string suggestedName) override;
    brindle::Task<std::optional<std::filesystem::path>> chooseOpen(FileKind kind) override;

private:
    brindle::Task<std::optional<std::filesystem::path>> choose(bool save, FileKind kind, std::string suggestedName);
    std::filesystem::path startFolder() const;

    brindle::Executor executor_;
    std::function<GtkWindow*()> parent_;
    std::optional<std::filesystem::path> lastFolder_;
};

}  // namespace orvello
