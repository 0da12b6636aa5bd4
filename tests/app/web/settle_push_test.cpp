// What the main window is pushed while commands are sent and settle in a home
// that keeps many of them: the real home model behind the real web host,
// and a page that lays each change as the pages' store does.
#include <set>

#include "app/web/home_model_pages.h"
#include "app/web/native_web_host.h"
#include "tests/app/model/command_fixture.h"
#include "tests/app/web/web_test_fakes.h"

namespace {

using modeltest::Json;
using orvello::NativeWebHost;
using namespace std::chrono_literals;

class SettlePush : public modeltest::CommandTest {
protected:
    void SetUp() override {
        buildWithDevices();
        NativeWebHost::Dependencies d;
        d.executor = io.get_executor();
        d.model = std::make_shared<orvello::HomeModelPages>(model);
        d.view = view;
        d.checkChanges = [](const std::string& fault) { ADD_FAILURE() << fault; };
        host = NativeWebHost::create({}, std::move(d));
    }

    // Pushes the state as the shell does after a change: the script the
    // page got, laid on its state ("" when none went).
    std::string push() {
        std::size_t before = view->evaluated.size();
        host->push();
        advance(NativeWebHost::kPushGathering);
        if (view->evaluated.size() == before) return "";
        const std::string& script = view->evaluated.back();
        EXPECT_TRUE(page.take(script)) << script;
        EXPECT_EQ(page.asked, 0) << "the page could not lay a change: " << script;
        return script;
    }

    std::shared_ptr<webfakes::ScriptView> view = std::make_shared<webfakes::ScriptView>();
    std::shared_ptr<NativeWebHost> host;
    webfakes::PageState page;
};

// A light is sent 210 brightness commands a tenth of a second apart, each
// confirmed by the next read: by the last ones the model keeps all of them
// in the snapshot and in the light's own record (each settled one stays
// there 30 s) and 200 in Activity, and still the push of a command sent, and
// of one settled, holds that command's entries and what changed in the
// light's record, no larger than when ten were kept.
TEST_F(SettlePush, ACommandSentOrSettledAmongTwoHundredKeptPushesItsEntriesAndTheRecordsChangedMembersOnly) {
    ASSERT_EQ(push().rfind("window.orvello?.update(", 0), 0u) << "the first push goes whole";
    std::vector<std::string> ids;
    std::map<std::string, std::vector<std::size_t>> sizes;
    for (int i = 0; i < 210; ++i) {
        // The pushes of the 11th command and of the 206th are looked at:
        // the page holds the state before each.
        const bool looked = i == 10 || i == 205;
        if (looked) push();
        // Two digits each, so that every push of its kind is as long.
        int value = 10 + i % 90;
        Json command = request("light-1", "brightness", value);
        ids.push_back(command["requestId"]);
        send(command);
        std::string sent = looked ? push() : "";
        advance(50ms);
        // What a refresh reads of the light, and tells the model's ledger.
        for (auto& device : model->devices)
            if (device["id"] == "light-1") device["state"]["brightness"] = double(value);
        model->touchRecord("light-1");
        model->settleSentCommands(model->beginReads());
        std::string settled = looked ? push() : "";
        advance(50ms);
        if (!looked) continue;
        EXPECT_EQ(page.document, host->stateDocument()) << "the page does not hold the state";
        ASSERT_NE(sent, "");
        ASSERT_NE(settled, "");
        EXPECT_NE(settled.find("\"confirmed\""), std::string::npos) << settled;
        // No command but this one, and (Activity being full) the oldest line
        // it pushes out, is named.
        for (std::size_t other = 0; other + 1 < ids.size(); ++other) {
            bool pushedOut = other + 200 == ids.size() - 1;
            if (!pushedOut) EXPECT_EQ(sent.find(ids[other]), std::string::npos) << "command " << other << ": " << sent;
            EXPECT_EQ(settled.find(ids[other]), std::string::npos) << "command " << other << ": " << settled;
        }
        sizes["sent"].push_back(sent.size());
        sizes["settled"].push_back(settled.size());
    }
    Json state = host->stateDocument();
    Json record;
    for (const auto& device : state["devices"])
        if (device["id"] == "light-1") record = device;
    EXPECT_EQ(record["sentCommands"].size(), 210u) << "the light's record does not keep what it should";
    EXPECT_EQ(state["sentCommands"].size(), 210u);
    EXPECT_EQ(state["activity"].size(), 200u);
    // The oldest line pushed out of a full Activity adds its id; the stamps
    // are a digit longer.
    EXPECT_LE(sizes["sent"][1], sizes["sent"][0] + 2 + 50) << "ten kept: " << sizes["sent"][0];
    EXPECT_LE(sizes["settled"][1], sizes["settled"][0] + 2) << "ten kept: " << sizes["settled"][0];
    EXPECT_LT(sizes["sent"][1], 1000u);
    EXPECT_LT(sizes["settled"][1], 600u);
}

}  // namespace
