// Quitting the running application while a camera records: the prompt
// "A camera is recording", a SIGTERM that comes while it is open, and the
// fixture's own bound on a quit that never ends.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "app/companions/companion_runtime.h"
#include "app/storage/home_error.h"
#include "tests/app/pages/end_to_end/pages_fixture.h"

namespace {

using brindle::Json;
using namespace std::chrono_literals;
using pagestest::PagesTest;

// A companion runtime whose camera helper has counted one recording in
// progress; it answers no request.
class RecordingRuntime : public orvello::CompanionRuntime {
public:
    RecordingRuntime() { noteActiveRecordings(1, std::nullopt); }
    const std::map<std::string, std::string>& statuses() const override { return statuses_; }
    void start() override {}
    void stop() override { stopped = true; }
    brindle::Task<Json> request(orvello::RuntimeRequest) override {
        throw orvello::HomeError("The device service could not complete this request.");
        co_return Json();
    }
    brindle::Task<void> retrySavedAccess() override { co_return; }

    bool stopped = false;

private:
    std::map<std::string, std::string> statuses_{{"cameras", "Ready"}, {"alexa", "Runtime not packaged"}};
};

class QuitTest : public PagesTest {
protected:
    orvello::HomeModel::Builders recording() {
        orvello::HomeModel::Builders builders;
        builders.runtime = [this](brindle::Executor, const std::filesystem::path&) { return runtime; };
        return builders;
    }

    // The text of the shown message dialog, or "".
    static std::string shownPrompt() {
        std::string text;
        GList* all = gtk_window_list_toplevels();
        for (GList* item = all; item && text.empty(); item = item->next)
            if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                text = dialogText(GTK_WINDOW(item->data));
        g_list_free(all);
        return text;
    }

    std::shared_ptr<RecordingRuntime> runtime = std::make_shared<RecordingRuntime>();
};

TEST_F(QuitTest, ASigtermWhileTheRecordingPromptIsOpenEndsTheApplicationAsQuitAndStopDoes) {
    // Once the fixture's SIGTERM has opened the prompt, a second one comes,
    // as a logout's does.
    struct Seen {
        std::string prompt;
        guint watch = 0;
    } seen;
    runApplication(
        [&] {
            seen.watch = g_timeout_add(
                50,
                [](gpointer data) -> gboolean {
                    auto* seen = static_cast<Seen*>(data);
                    seen->prompt = shownPrompt();
                    if (seen->prompt.empty()) return G_SOURCE_CONTINUE;
                    ::raise(SIGTERM);
                    seen->watch = 0;
                    return G_SOURCE_REMOVE;
                },
                &seen);
        },
        recording());
    if (seen.watch) g_source_remove(seen.watch);
    EXPECT_EQ(seen.prompt,
              "A camera is recording · Keep Orvello open until the recording finishes, or quit and "
              "interrupt the capture.");
    EXPECT_TRUE(runtime->stopped) << "the companions were not told to end (and finish their clips)";
}

TEST_F(QuitTest, AQuitLeftWaitingInADialogFailsTheTestWithTheDialogsTextWithinItsLimit) {
    // Only the fixture's one SIGTERM comes: the prompt waits for an answer.
    quitLimit = 5s;
    EXPECT_NONFATAL_FAILURE(runApplication([] {}, recording()),
                            "did not end within 5 s of SIGTERM; still showing:\n  \"A camera is recording · Keep "
                            "Orvello open until the recording finishes");
    EXPECT_TRUE(runtime->stopped) << "answering the prompt with its last button quits";
}

}  // namespace
