// The web hosts' adapters on a real home model: its recordings, runtime
// folder and cloud for the clips, and the floor plan the room pages save.
#include "app/rules/floor_plan.h"
#include "app/web/home_model_pages.h"
#include "app/web/recording_files.h"
#include "tests/app/model/model_fixture.h"

namespace {

using modeltest::Json;

class HomeModelClipsTest : public modeltest::ModelTest {};

TEST_F(HomeModelClipsTest, ClipsAreTheModelsRecordingsInItsRuntimeFolderAndItsCloud) {
    build();
    // One recording on each side, so the expected list shows both the joining and its order: the
    // model's own first, the cloud's after them.
    model->recordings = {Json{{"id", "local"}}};
    cloud->list = {Json{{"id", "cloud"}, {"storage", "cloud"}}};
    orvello::HomeModelClips clips(model);
    EXPECT_EQ(clips.recordings(),
              (std::vector<Json>{Json{{"id", "local"}}, Json{{"id", "cloud"}, {"storage", "cloud"}}}));
    EXPECT_EQ(clips.runtimeDirectory(), home / "RuntimeData");
    EXPECT_EQ(testsupport::await(io, clips.playback("A")), "https://clips.example/A");
    // The wrapper gives await a task that ends in a value. `clips` goes in as a parameter because
    // a coroutine's frame keeps its parameters, while captures stay in the lambda object.
    testsupport::await(io, [](orvello::HomeModelClips& clips) -> brindle::Task<int> {
        co_await clips.download("B", "/out/b.mp4");
        co_return 0;
    }(clips));
    EXPECT_EQ(cloud->clips, (std::vector<std::string>{"play A", "download B to /out/b.mp4"}));
}

TEST_F(HomeModelClipsTest, ASavedFloorPlanIsStoredAndPushedAndARefusedOneChangesNothing) {
    build();
    orvello::HomeModelPages pages(model);
    Json plan = orvello::defaultFloorPlan();
    plan["name"] = "Ground floor";
    pages.saveFloorPlan(plan);
    EXPECT_EQ(pages.floorPlan(), plan);
    EXPECT_EQ(changes, 1);

    // A plan without rooms is refused. The stored plan and the count of changes are read again
    // afterwards, so a refusal that had already stored or pushed something would show.
    Json empty = plan;
    empty["rooms"] = Json::array();
    EXPECT_THROW(pages.saveFloorPlan(empty), orvello::HomeError);
    EXPECT_EQ(pages.floorPlan(), plan);
    EXPECT_EQ(changes, 1);
}

}  // namespace
