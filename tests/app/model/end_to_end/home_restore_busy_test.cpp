// A restore while another process holds the record store's write lock.
#include "app/rules/floor_plan.h"
#include "app/storage/home_error.h"
#include "tests/app/model/model_fixture.h"
#include "tests/app/storage/sqlite_cli.h"

namespace modeltest {
namespace {

// Another connection owns the write lock, so the restore fails before its first write. Memory,
// both records and the change count must then be as before.
TEST_F(ModelTest, ARestoreWhoseTransactionCannotBeginLeavesBothRecordsAndTheHomeAsTheyWere) {
    Json storedHome = Json{{"name", "Mac home"}, {"revision", 2}};
    Json storedPlan = orvello::defaultFloorPlan();
    storedPlan["name"] = "On the Mac";
    store("home", storedHome);
    store(orvello::kFloorPlanRecord, storedPlan);
    build();

    Json backup =
        Json{{"version", 1}, {"home", Json{{"name", "Backup home"}}}, {"floorPlan", orvello::defaultFloorPlan()}};
    {
        storagetest::SqliteSession other(home / HomeModel::kStoreFile);
        // BEGIN IMMEDIATE takes the write lock at once without writing anything, so a second
        // writer is refused although the data is untouched.
        other.run("BEGIN IMMEDIATE;");
        try {
            model->restoreHome(backup);
            ADD_FAILURE() << "the restore went through";
        } catch (const orvello::HomeError& error) {
            EXPECT_STREQ(error.what(), "Home storage is busy. Please retry.");
        }
        // Checked while the lock is still held: the home in memory must not run ahead of the
        // store.
        EXPECT_EQ(model->home(), storedHome);
        EXPECT_EQ(changes, 0);
        other.run("ROLLBACK;");
    }
    EXPECT_EQ(model->database()->read("home"), storedHome);
    EXPECT_EQ(model->database()->read(orvello::kFloorPlanRecord), storedPlan);

    // Once the other writer is gone, the same backup goes through.
    model->restoreHome(backup);
    EXPECT_EQ(model->home()["name"], "Backup home");
    // Revision 2 becomes 3, not 4: the refused attempt used up no number.
    EXPECT_EQ(model->home()["revision"], 3);
    EXPECT_EQ(model->database()->read(orvello::kFloorPlanRecord), orvello::defaultFloorPlan());
    EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace modeltest
