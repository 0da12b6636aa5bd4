// The GTK file dialogs on a headless display (tests/support/with-display.sh):
// what each dialog offers, and that the waiting task is resumed by the
// dialog's answer while GTK's loop and the executor keep running.
#include "app/webkit/gtk_file_panels.h"

#include <gtk/gtk.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdlib>

#include "tests/support/test_support.h"
#include "tests/support/web_view_driver.h"

namespace {

namespace fs = std::filesystem;
using Chosen = std::optional<fs::path>;
using orvello::FileKind;

// GTK's callbacks and the executor's handlers share the test's thread and get their turns inside
// pumpUntil. A test therefore starts a task with choose(), pumps until the dialog is up, answers
// it by code and pumps again until `done`.
class GtkFilePanelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* reason = std::getenv("ORVELLO_NO_DISPLAY")) GTEST_SKIP() << "no headless display: " << reason;
        // gtk_init_check reports a display it cannot open, where gtk_init would end the whole test
        // process.
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK could not open the headless display";
    }

    bool pumpUntil(const std::function<bool()>& done) { return testsupport::pumpDesktopUntil(io, done); }

    static GtkWidget* shownDialog() { return testsupport::shownFileChooser(); }
    static std::string filterText(GtkWidget* dialog) {
        // The chooser keeps ownership of the filter, so it is not released here. A dialog without
        // a filter gives an empty text, in which the search for a MIME type fails.
        GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
        if (!filter) return "";
        GVariant* variant = gtk_file_filter_to_gvariant(filter);
        gchar* text = g_variant_print(variant, FALSE);
        std::string result = text;
        g_free(text);
        g_variant_unref(variant);
        return result;
    }

    void choose(brindle::Task<Chosen> task) {
        // The lambda takes what it needs as parameters, which are kept in the coroutine's frame.
        // Captures would live in the lambda object, a temporary gone after this statement, while
        // the task still waits for its dialog. `chosen` is written before `done`, so whoever sees
        // `done` can read the answer.
        brindle::spawn(io.get_executor(),
                       [](brindle::Task<Chosen> task, Chosen* into, bool* done) -> brindle::Task<void> {
                           *into = co_await std::move(task);
                           *done = true;
                       }(std::move(task), &chosen, &done));
    }

    // Declared before `panels`, whose initializer takes its executor, and so destroyed after them.
    boost::asio::io_context io;
    testsupport::TempDir dir;
    orvello::GtkFilePanels panels{io.get_executor()};
    Chosen chosen;
    bool done = false;
};

TEST_F(GtkFilePanelsTest, TheSaveDialogProposesTheNameForItsTypeAndItsAnswerResumesTheTask) {
    choose(panels.chooseSave(FileKind::movie, "Orvello-0a1b2c3d.mp4"));
    ASSERT_TRUE(pumpUntil([] { return shownDialog() != nullptr; })) << "no dialog was shown";
    GtkWidget* dialog = shownDialog();
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(name, "Orvello-0a1b2c3d.mp4");
    g_free(name);
    EXPECT_NE(filterText(dialog).find("video/mp4"), std::string::npos) << filterText(dialog);
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));

    // The executor keeps running other work while the dialog waits.
    bool otherWorkRan = false;
    boost::asio::post(io, [&] { otherWorkRan = true; });
    ASSERT_TRUE(pumpUntil([&] { return otherWorkRan; }));
    // Still unanswered: the posted work ran beside the open dialog, not after it.
    EXPECT_FALSE(done);

    // The answer is the dialog's folder plus the proposed name, so the folder is moved to the
    // temporary one before accepting.
    gtk_file_chooser_set_current_folder(chooser, dir.path().c_str());
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(pumpUntil([&] { return done; })) << "the task was not resumed";
    EXPECT_EQ(chosen, dir / "Orvello-0a1b2c3d.mp4");
    EXPECT_TRUE(pumpUntil([] { return shownDialog() == nullptr; }));
}

TEST_F(GtkFilePanelsTest, TheOpenDialogPicksOneJsonFileAndADismissalAnswersNothing) {
    choose(panels.chooseOpen(FileKind::json));
    ASSERT_TRUE(pumpUntil([] { return shownDialog() != nullptr; })) << "no dialog was shown";
    GtkWidget* dialog = shownDialog();
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
    EXPECT_NE(filterText(dialog).find("application/json"), std::string::npos) << filterText(dialog);

    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pumpUntil([&] { return done; })) << "the task was not resumed";
    // `chosen` is empty from the start, so this says something only because `done` was waited for
    // first.
    EXPECT_EQ(chosen, std::nullopt);
}

TEST_F(GtkFilePanelsTest, DialogsOpenInTheHomeFolderThenInTheFolderOfTheLastFileChosenWhileItExists) {
    // The folder a dialog shows, once it is shown; answered as `answer` says.
    auto folderOfNextDialog = [&](brindle::Task<Chosen> task, std::optional<fs::path> answer) {
        // Left true by the dialog before, it would no longer show that this task was resumed.
        done = false;
        choose(std::move(task));
        std::string folder;
        // A dialog may be up before it can name its folder, so both are polled together. A null
        // folder counts as not yet, and g_free accepts null.
        EXPECT_TRUE(pumpUntil([&] {
            GtkWidget* dialog = shownDialog();
            gchar* current = dialog ? gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)) : nullptr;
            folder = current ? current : "";
            g_free(current);
            return !folder.empty();
        })) << "no dialog showed a folder";
        GtkWidget* dialog = shownDialog();
        if (dialog && answer) {
            // exports/home.json is entered as the folder `exports` and the name `home.json`. GTK
            // takes a typed name only in save dialogs, so an `answer` is not for open dialogs.
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), answer->parent_path().c_str());
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), answer->filename().c_str());
        }
        if (dialog) gtk_dialog_response(GTK_DIALOG(dialog), answer ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        // Waits for the dialog to go as well, or the next call could take this one for its own.
        EXPECT_TRUE(pumpUntil([&] { return done && shownDialog() == nullptr; })) << "the task was not resumed";
        return fs::path(folder);
    };
    const fs::path home = g_get_home_dir();
    const fs::path exports = dir / "exports";
    fs::create_directories(exports);

    // The four dialogs are expected in home, exports, exports and home: only the first is
    // accepted, so only it moves the folder, and the last comes after the folder was removed.
    EXPECT_EQ(folderOfNextDialog(panels.chooseSave(FileKind::json, "Orvello-home.json"), exports / "home.json"), home);
    EXPECT_EQ(chosen, exports / "home.json");
    EXPECT_EQ(folderOfNextDialog(panels.chooseOpen(FileKind::json), std::nullopt), exports) << "the open dialog";
    EXPECT_EQ(folderOfNextDialog(panels.chooseSave(FileKind::movie, "clip.mp4"), std::nullopt), exports)
        << "a dismissed dialog leaves the folder as it was";
    fs::remove_all(exports);
    EXPECT_EQ(folderOfNextDialog(panels.chooseSave(FileKind::movie, "clip.mp4"), std::nullopt), home)
        << "the folder is gone";
}

}  // namespace
