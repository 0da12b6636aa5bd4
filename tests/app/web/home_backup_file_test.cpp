/*
 * Runs the export and import of a home backup against real files in a folder made for the test,
 * with scripted panels in place of a person's choice and a small model in place of the home.
 * Export goes from the panel through the model's home() and floorPlan() to the file; import goes
 * from the panel and the file through restoreHome() to snapshot(), which is its answer. A refusal
 * comes back from run() as a string that begins with "error: ", so a test compares success and
 * failure in the same way. A panel whose choice is unset counts as dismissed.
 */
#include "app/web/home_backup_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <fstream>

#include "app/storage/home_error.h"
#include "core/runtime/files.h"
#include "tests/app/web/web_test_fakes.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using brindle::Json;

class BackupModel : public orvello::HostModel {
public:
    // Puts the restored home in the answer, so the import's result itself shows that the restore
    // ran before the snapshot was taken.
    Json snapshot() const override { return Json{{"home", restored}, {"platform", "macos"}}; }
    Json home() const override { return Json{{"name", "Flat"}, {"revision", 4}, {"groups", Json::array()}}; }
    Json floorPlan() const override { return Json{{"rooms", Json::array()}, {"name", "Plan"}}; }
    brindle::Task<Json> handle(std::string, Json) override { co_return Json::object(); }
    // The version is checked before `restored` is touched, so a refused backup leaves it as it
    // was. A backup without a version counts as version 0 and is refused too.
    void restoreHome(const Json& backup) override {
        if (backup.value("version", 0) != 1) throw orvello::HomeError("This is not a Orvello settings backup.");
        restored = backup["home"];
    }
    // Null means that no restore has happened; the tests compare with it after a refusal.
    Json restored = nullptr;
};

class HomeBackupFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of one
        // another's folders. Remains of an earlier run under the same name are removed before the
        // folder is made.
        folder = fs::temp_directory_path() / ("orvello-backup-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    Json run(brindle::Task<Json> task) { return webfakes::answerOf(io, std::move(task)); }
    static std::string slurp(const fs::path& path) { return brindle::files::readFile(path).value_or("<missing>"); }

    testsupport::VirtualClock clock;
    boost::asio::io_context io;
    BackupModel model;
    webfakes::ScriptedPanels panels;
    fs::path folder;
};

TEST_F(HomeBackupFileTest, ExportWritesThePrettySortedDocumentUnderItsSuggestedName) {
    panels.choice = folder / "mine.json";
    EXPECT_EQ(run(orvello::exportHomeFile(panels, model)), (Json{{"saved", true}, {"path", panels.choice->string()}}));
    EXPECT_EQ(panels.asked, std::vector<std::string>{"save json Orvello-home.json"});
    std::string text = slurp(folder / "mine.json");
    EXPECT_EQ(Json::parse(text), (Json{{"version", 1}, {"home", model.home()}, {"floorPlan", model.floorPlan()}}));
    // Positions in the text show the order of the keys, which parsing would hide: floorPlan, home,
    // version outside, and groups before name inside the home.
    EXPECT_LT(text.find("\"floorPlan\""), text.find("\"home\""));
    EXPECT_LT(text.find("\"home\""), text.find("\"version\""));
    EXPECT_LT(text.find("\"groups\""), text.find("\"name\": \"Flat\""));
    EXPECT_NE(text.find("\n  \"home\""), std::string::npos);
}

TEST_F(HomeBackupFileTest, ExportToAnUnwritablePlaceFailsAndLeavesTheOldFileAlone) {
    std::ofstream(folder / "old.json") << "old";
    fs::create_directories(folder / "taken.json");
    // Two ways to fail: the first target's parent folder does not exist, and the second target is
    // itself a folder.
    for (const fs::path& target : {folder / "missing" / "x.json", folder / "taken.json"}) {
        SCOPED_TRACE(target.string());
        panels.choice = target;
        EXPECT_EQ(run(orvello::exportHomeFile(panels, model)),
                  Json("error: The file could not be saved in that location."));
    }
    EXPECT_EQ(slurp(folder / "old.json"), "old");
    EXPECT_TRUE(fs::is_directory(folder / "taken.json"));
    // The exact list also proves that a failed save leaves no half-written file behind under
    // another name.
    EXPECT_EQ(webfakes::entries(folder), (std::vector<std::string>{"old.json", "taken.json"}));
}

TEST_F(HomeBackupFileTest, DismissedPanelsAnswerCancelledAndChangeNothing) {
    EXPECT_EQ(run(orvello::exportHomeFile(panels, model)), (Json{{"cancelled", true}}));
    EXPECT_EQ(run(orvello::importHomeFile(panels, model)), (Json{{"cancelled", true}}));
    EXPECT_EQ(panels.asked, (std::vector<std::string>{"save json Orvello-home.json", "open json"}));
    EXPECT_TRUE(webfakes::entries(folder).empty());
    EXPECT_EQ(model.restored, nullptr);
}

TEST_F(HomeBackupFileTest, ImportAcceptsFilesBelowOneMebibyteAndRefusesTheRestBeforeRestoring) {
    const std::string backup = R"({"version": 1, "home": {"name": "Back"}, "floorPlan": {}})";
    struct Case {
        std::string name;
        std::string start;
        std::size_t size;
        std::string expected;  // "" for a restore
    };
    for (const Case& c : std::vector<Case>{
             {"largest accepted", backup, 1'048'575, ""},
             {"smallest refused", backup, 1'048'576, "Select a Orvello settings backup smaller than 1 MB."},
             {"a list", "[1, 2]", 20, "Select a Orvello settings backup smaller than 1 MB."},
             {"empty", "", 0, "The chosen file is not in the correct format."},
             {"not JSON", "{\"version\": ", 30, "The chosen file is not in the correct format."},
             {"refused by the restore", R"({"version": 2, "home": {}})", 40, "This is not a Orvello settings backup."},
         }) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, or the home restored by the first one would still be there when a
        // later refusal is checked.
        model.restored = nullptr;
        panels.choice = folder / "in.json";
        webfakes::writeSized(*panels.choice, c.start, c.size);
        Json answer = run(orvello::importHomeFile(panels, model));
        if (c.expected.empty()) {
            EXPECT_EQ(answer, (Json{{"home", {{"name", "Back"}}}, {"platform", "macos"}}));
        } else {
            EXPECT_EQ(answer, Json("error: " + c.expected));
            EXPECT_EQ(model.restored, nullptr);
        }
    }
    // Sparse: four gibibytes by its size, refused before anything is read.
    panels.choice = folder / "huge.json";
    std::ofstream(*panels.choice) << "{}";
    // The cast comes before the shift because 4 << 30 is 4,294,967,296, more than a 32-bit int can
    // hold.
    ASSERT_EQ(::truncate(panels.choice->c_str(), off_t{4} << 30), 0);
    EXPECT_EQ(run(orvello::importHomeFile(panels, model)),
              Json("error: Select a Orvello settings backup smaller than 1 MB."));

    panels.choice = folder / "gone.json";
    EXPECT_EQ(run(orvello::importHomeFile(panels, model)), Json("error: The chosen file could not be read."));
}

TEST_F(HomeBackupFileTest, AnExportedFileImportsBack) {
    panels.choice = folder / "round.json";
    run(orvello::exportHomeFile(panels, model));
    run(orvello::importHomeFile(panels, model));
    // Export wraps the home under "home" and restoreHome takes it out again, so the two must be
    // equal with nothing of the wrapping left.
    EXPECT_EQ(model.restored, model.home());
}

}  // namespace
