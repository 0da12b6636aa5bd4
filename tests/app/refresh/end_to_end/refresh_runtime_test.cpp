// One refresh through the real runtime supervisor, which starts the fake
// companion program for both companions, and the real device hub with
// in-process doubles of its integrations.
#include "app/model/device_identifier.h"
#include "app/model/home_model.h"
#include "app/refresh/refresh_steps.h"
#include "tests/app/companions/end_to_end/runtime_fixture.h"
#include "tests/app/refresh/refresh_doubles.h"

namespace {

using brindle::Json;
using orvello::HomeModel;
namespace fs = std::filesystem;

// The runtime fixture supplies the supervisor, its directory and the waiting helpers, while
// HubDoubles supplies the integration doubles. The doubles are a base class so that build() can
// pass the fixture itself to the builders.
class RefreshEndToEnd : public runtimetest::RuntimeTest, protected refreshtest::HubDoubles {
protected:
    std::shared_ptr<HomeModel> model;

    // Called once the companions' orders and the doubles are set. It checks that the model holds
    // the very supervisor the fixture has, since the test starts the companions through the
    // fixture's pointer and a second supervisor would never be seen running.
    void build() {
        auto b = refreshtest::refreshBuilders(make(), *this);
        model = HomeModel::create(io.get_executor(), directory.parent_path(), b);
        EXPECT_EQ(model->runtime(), runtime);
    }
};

TEST_F(RefreshEndToEnd, OneRefreshRebuildsTheHomeFromTheCompanionsAndTheHub) {
    // The camera's check time is stamped with the present wall clock, in seconds since the epoch,
    // so that the settings count as freshly verified below.
    double now = std::chrono::duration<double>(brindle::Clock::wallNow().time_since_epoch()).count();
    orders(
        "cameras",
        {{"modes", {"ok"}},
         {"routes",
          {{"/v1/cameras", {{"cameras", {{{"id", "porch"}}}}}},
           {"/native/snapshot",
            {{"devices", {{{"id", "tv"}, {"provider", "firetv"}, {"available", true}}}},
             {"recordings", {{{"id", "clip"}}}},
             {"lgError", "The TV refused pairing."}}},
           {"/v1/tapo/status", {{"accountSaved", true}, {"cameras", {{{"route", "account"}, {"checkedAt", now}}}}}}}}});
    // The echo device carries no "available" field, yet its record is expected to be available.
    orders("alexa",
           {{"modes", {"ok"}},
            {"routes",
             {{"/status",
               {{"phase", "connected"},
                {"sessionSaved", true},
                {"devices", {{{"id", "echo"}, {"category", "LIGHT"}, {"controls", {"turnOn", "turnOff"}}}}}}}}}});
    homeAssistant->connected = true;
    homeAssistant->listed = {brindle::ServiceDevice("climate.den", "Den", brindle::DeviceKind::ac)};
    // The reading is keyed by the integration's own id. The model later shows the device under the
    // stable id made from "homeassistant" and "climate.den".
    homeAssistant->readings["climate.den"] =
        brindle::DeviceReading{std::nullopt, Json{{"on", true}, {"target", 21}}, std::nullopt, std::nullopt, true};
    hue->connected = false;

    build();
    runtime->start();
    ASSERT_TRUE(waitStatus("cameras", "Ready")) << runtime->status("cameras");
    ASSERT_TRUE(waitStatus("alexa", "Ready")) << runtime->status("alexa");
    // The hooks may have started refreshes of their own; this one runs or
    // asks for a re-run, and the model settles on the companions' state.
    bool ended = false;
    // The lambda captures nothing and takes the model and the flag as parameters. Parameters are
    // copied into the coroutine's frame, whereas captures would stay in the temporary lambda,
    // which is gone after this statement while the coroutine may still be suspended.
    brindle::spawn(io.get_executor(), [](std::shared_ptr<HomeModel> m, bool* flag) -> brindle::Task<void> {
        co_await m->refresh();
        *flag = true;
    }(model, &ended));
    // The end of this refresh() call is not enough, because it may merely have asked for a re-run.
    // The wait also needs the model to be idle and to hold one device from each source: the
    // television, the echo and the air conditioner.
    ASSERT_TRUE(waitFor([&] { return ended && !model->refreshing && model->devices.size() == 3; }))
        << "the refresh did not end with three devices: " << Json(model->devices).dump() << " warnings "
        << Json(model->warnings).dump();

    std::string den = orvello::stableDeviceId("homeassistant", "climate.den");
    // The indexes fix the order of the merged list: camera helper devices first, then Alexa's,
    // then the hub's.
    EXPECT_EQ(model->devices[0]["id"], "tv");
    EXPECT_EQ(model->devices[1]["id"], "echo");
    EXPECT_EQ(model->devices[1]["available"], true);
    EXPECT_EQ(model->devices[2]["id"], den);
    // The reading's "on" becomes "power" in the record, while "target" keeps its name and value.
    EXPECT_EQ(model->devices[2]["state"], (Json{{"power", true}, {"target", 21}}));
    EXPECT_EQ(model->cameras, (std::vector<Json>{Json{{"id", "porch"}}}));
    EXPECT_EQ(model->recordings, (std::vector<Json>{Json{{"id", "clip"}}}));
    EXPECT_EQ(model->localConnections["firetv"]["connected"], true);
    EXPECT_EQ(model->localConnections["lg"]["attention"], true);
    EXPECT_EQ(model->localConnections["alexa"]["connected"], true);
    EXPECT_EQ(model->localConnections["tapo"]["message"], "Local settings verified");
    // The one pairing error has two effects, the attention mark on the connection and this
    // warning. The disconnected Hue double adds no warning of its own.
    EXPECT_EQ(model->warnings, std::vector<std::string>{"The TV refused pairing."});
    EXPECT_TRUE(model->hub()->serviceLinks().count(den));
    EXPECT_EQ(model->database()->read("snapshot"), orvello::refresh::snapshotRecord(model->devices, model->cameras));
}

}  // namespace
