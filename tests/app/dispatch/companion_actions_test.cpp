/*
 * Checks the page actions that talk to the companions: which single request an action turns into,
 * and what the page gets back. The fixture's runtime stores a request before it replies or
 * refuses, so an empty sent list proves that an action stopped earlier, as it must for a bad id.
 * The later tests cover actions that also change the model, by dropping a television's records or
 * by writing the settings of a camera added by address.
 */
#include "tests/app/dispatch/dispatch_fixture.h"

namespace dispatchtest {
namespace {

// Both ids are a prefix and sixteen lower-case hexadecimal digits. The refused ids further down
// differ from this form in length, letter case, prefix or JSON type.
constexpr const char* kCamera = "cam_0123456789abcdef";
constexpr const char* kFireTv = "firetv_0123456789abcdef";

// One action with its parameters and the exact request it must become. A body of nullopt means
// that the request carries none, which is not the same as an empty JSON object. The last field
// tells whether a refresh of the home must follow.
struct Route {
    const char* action;
    Json params;
    const char* component;
    const char* method;
    std::string path;
    std::optional<Json> body;
    double timeout;
    bool refreshes;
};

TEST_F(DispatchTest, EachCompanionActionMakesItsOneRequestAndAnswersTheReply) {
    // The id goes into the path and the rest into the body, so the camera rows that post send
    // {"quality": "high"} without the id, and the one that gets sends no body.
    const Json cameraParams{{"id", kCamera}, {"quality", "high"}};
    // Shared by the rows that pass their parameters on whole; rows that expect nullopt show that
    // the same fields are dropped there.
    const Json some{{"host", "10.0.0.7"}, {"code", 1234}};
    // The recording id in this table has both upper-case and lower-case letters, and the path must
    // keep it as given. Camera ids are stricter: the next test has an upper-case one refused.
    const Route routes[] = {
        {"camera.add", Json::object(), "cameras", "POST", "/v1/cameras", Json::object(), 20, true},
        {"camera.feedback", cameraParams, "cameras", "GET", std::string("/v1/tapo/cameras/") + kCamera + "/feedback",
         std::nullopt, 5, false},
        {"camera.session", cameraParams, "cameras", "POST", std::string("/v1/cameras/") + kCamera + "/session",
         Json{{"quality", "high"}}, 20, false},
        {"camera.check", cameraParams, "cameras", "POST", std::string("/v1/tapo/cameras/") + kCamera + "/check",
         Json{{"quality", "high"}}, 20, false},
        {"camera.enable", cameraParams, "cameras", "POST", std::string("/v1/tapo/cameras/") + kCamera + "/enable",
         Json{{"quality", "high"}}, 20, false},
        {"camera.command", cameraParams, "cameras", "POST", std::string("/v1/tapo/cameras/") + kCamera + "/commands",
         Json{{"quality", "high"}}, 20, false},
        {"camera.remove", Json{{"id", kCamera}}, "cameras", "DELETE", std::string("/native/cameras/") + kCamera,
         Json::object(), 20, true},
        {"recording.stop", Json{{"id", "0f8e2b1c-AAAA-4bbb-8ccc-123456789abc"}}, "cameras", "POST",
         "/native/recordings/0f8e2b1c-AAAA-4bbb-8ccc-123456789abc/stop", std::nullopt, 20, true},
        // The pairing routes wait for a person's approval on the television:
        // the helper ends them within 30 s.
        {"firetv.add", some, "cameras", "POST", "/native/firetv", some, 45, true},
        {"firetv.retry", Json{{"id", kFireTv}, {"x", 1}}, "cameras", "POST",
         std::string("/native/firetv/") + kFireTv + "/connect", std::nullopt, 45, true},
        {"wiz.discover", some, "cameras", "GET", "/native/wiz/discover", std::nullopt, 20, false},
        {"wiz.add", some, "cameras", "POST", "/native/wiz", some, 20, true},
        {"lg.connect", some, "cameras", "POST", "/native/lg", some, 45, true},
        {"alexa.status", some, "alexa", "GET", "/status", std::nullopt, 20, true},
        {"alexa.discover", Json::object(), "alexa", "POST", "/devices", Json::object(), 20, true},
        {"alexa.login", some, "alexa", "POST", "/login", some, 20, false},
        {"alexa.disconnect", some, "alexa", "DELETE", "/session", std::nullopt, 20, true},
        {"alexa.speakers", some, "alexa", "GET", "/voice-devices", std::nullopt, 20, true},
        {"alexa.speaker", some, "alexa", "POST", "/voice-target", some, 20, true},
        {"tapo.connect", some, "cameras", "POST", "/v1/tapo/account", some, 20, true},
        {"tapo.disconnect", some, "cameras", "DELETE", "/v1/tapo/account", std::nullopt, 20, true},
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(r.action);
        bridge->sent.clear();
        // The reply is stored under the expected path, so a request to another path would get a
        // different answer and fail the comparison below as well. Two rows may share a path, as
        // tapo.connect and tapo.disconnect do, and each overwrites the reply with its own.
        bridge->replies[r.path] = Json{{"answer", r.action}};
        // The counter runs on through the whole table, so each row checks its own step and not the
        // total.
        int before = refreshes;
        // Those that answer once their refresh has read wait for it; the
        // others may answer before it, naming its run.
        const std::string action = r.action;
        const bool waits = action == "firetv.add" || action == "firetv.retry" || action == "lg.connect";
        Json reply{{"answer", r.action}};
        // For example, wiz.add refreshes without waiting, so awaitsRun is added to its reply. The
        // reply of lg.connect comes bare because it has already waited, and that of camera.session
        // because it starts no refresh.
        EXPECT_EQ(answer(r.action, r.params), r.refreshes && !waits ? naming(reply) : reply);
        ASSERT_EQ(bridge->sent.size(), 1u);
        const auto& sent = bridge->sent[0];
        EXPECT_EQ(sent.component, r.component);
        EXPECT_EQ(sent.method, r.method);
        EXPECT_EQ(sent.path, r.path);
        EXPECT_EQ(sent.body, r.body);
        EXPECT_EQ(sent.timeout, r.timeout);
        EXPECT_EQ(refreshes, before + (r.refreshes ? 1 : 0));
    }
}

TEST_F(DispatchTest, IdsThatGoIntoARouteAreCheckedAsWholeTexts) {
    // Each row breaks one part of the accepted form: fifteen or seventeen digits instead of
    // sixteen, upper-case digits, a foreign prefix, an underscore for a hyphen, or a value that is
    // not text. The row ending in a line break is there because some pattern matchers let an end
    // anchor match just before one.
    struct Case {
        const char* action;
        Json id;
        const char* sentence;
    } cases[] = {
        {"camera.feedback", "cam_0123456789ABCDEF", "Select an enrolled camera."},
        {"camera.session", "cam_0123456789abcde", "Select an enrolled camera."},
        {"camera.remove", "cam_0123456789abcdef0", "Select an enrolled camera."},
        {"camera.check", "cam_0123456789abcdef\n", "Select an enrolled camera."},
        {"camera.command", "tap_0123456789abcdef", "Select an enrolled camera."},
        {"camera.enable", 12, "Select an enrolled camera."},
        {"camera.remove", nullptr, "Select an enrolled camera."},
        {"firetv.retry", "firetv_0123456789ABCDEF", "Choose an enrolled Fire TV."},
        {"firetv.remove", "0123456789abcdef", "Choose an enrolled Fire TV."},
        {"firetv.remove", "firetv_0123456789abcde", "Choose an enrolled Fire TV."},
        {"firetv.retry", 7, "Choose an enrolled Fire TV."},
        {"recording.stop", "", "Select an active recording."},
        {"recording.stop", kCamera, "Select an active recording."},
        {"recording.stop", "0f8e2b1c-aaaa-4bbb-8ccc-123456789abcd", "Select an active recording."},
        {"recording.stop", "0f8e2b1c_aaaa-4bbb-8ccc-123456789abc", "Select an active recording."},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.action, Json{{"id", c.id}}), c.sentence) << c.action << c.id;
    // An id becomes part of a request path, so it has to be refused before anything is sent.
    EXPECT_TRUE(bridge->sent.empty());
    EXPECT_EQ(refreshes, 0);
}

TEST_F(DispatchTest, ACompanionRefusalIsTheActionsErrorAndNothingRefreshes) {
    // The id is valid and the refused path is the full route, so the error arises in the request
    // itself and not in the check of the id.
    bridge->refusedPath = std::string("/v1/cameras/") + kCamera + "/session";
    EXPECT_EQ(refusal("camera.session", Json{{"id", kCamera}}), bridge->refusal);
    bridge->refusedPath = "/native/lg";
    EXPECT_EQ(refusal("lg.disconnect"), bridge->refusal);
    EXPECT_EQ(refreshes, 0);
}

TEST_F(DispatchTest, RemovingAFireTvDropsItsRecordsBeforeTheRefresh) {
    // The television is listed twice, so the removal has to drop every record with its id and not
    // stop at the first.
    model->devices = {Json{{"id", kFireTv}}, Json{{"id", "lamp"}}, Json{{"id", kFireTv}, {"second", true}}};
    // Read before the call, because the removal has to raise it.
    auto revision = model->inventoryRevision;
    answer("firetv.remove", Json{{"id", kFireTv}});
    ASSERT_EQ(model->devices.size(), 1u);
    EXPECT_EQ(model->devices[0]["id"], "lamp");
    EXPECT_EQ(bridge->sent[0].method, "DELETE");
    EXPECT_EQ(bridge->sent[0].path, std::string("/native/firetv/") + kFireTv);
    EXPECT_EQ(refreshes, 1);
    EXPECT_GT(model->inventoryRevision, revision) << "a refresh reading meanwhile would bring the record back";
}

TEST_F(DispatchTest, AFireTvTheHelperNoLongerKnowsIsRemovedFromTheListAndItsRetrySaysToRemoveIt) {
    const std::string removePath = std::string("/native/firetv/") + kFireTv;
    // Both rows give the same refusal text and differ in the status alone. With 404 the helper has
    // no such television, so removing it succeeds and a retry advises to remove it; with 500 the
    // helper's own sentence is passed on and the record stays.
    struct Case {
        const char* what;
        unsigned status;  // the helper's answer to both routes
        bool removed;     // Remove succeeds and drops the record
        std::string retried;
    };
    const std::string notSetUp =
        "This Fire TV is no longer set up on this computer. Choose Remove to take it off the list, then add it again.";
    const Case cases[] = {
        {"unknown to the helper", 404, true, notSetUp},
        {"a helper that fails", 500, false, "No Fire TV with that id is enrolled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Laid out anew for each row, since the first one takes the television off the list.
        model->devices = {Json{{"id", kFireTv}, {"provider", "firetv"}, {"available", false}}, Json{{"id", "lamp"}}};
        bridge->refusal = "No Fire TV with that id is enrolled.";
        bridge->refusalStatus = c.status;
        refreshes = 0;

        // The runtime refuses one path at a time, so the retry is tried first and the refusal is
        // then moved to the removal route.
        bridge->refusedPath = removePath + "/connect";
        EXPECT_EQ(refusal("firetv.retry", Json{{"id", kFireTv}}), c.retried);
        EXPECT_EQ(model->devices.size(), 2u) << "a retry removes nothing";

        bridge->refusedPath = removePath;
        // Uses call() because the outcome depends on the row: answer() and refusal() would each
        // fail the test for one of the two.
        auto removed = call("firetv.remove", Json{{"id", kFireTv}});
        if (c.removed) {
            ASSERT_FALSE(removed.error) << *removed.error;
            // The helper's route threw, so this result cannot be its reply: the action makes it
            // itself and still names the run of its refresh.
            EXPECT_EQ(removed.result, naming(Json{{"removed", true}, {"id", kFireTv}}));
            ASSERT_EQ(model->devices.size(), 1u);
            EXPECT_EQ(model->devices[0]["id"], "lamp");
            EXPECT_EQ(refreshes, 1);
        } else {
            EXPECT_EQ(removed.error, bridge->refusal);
            EXPECT_EQ(model->devices.size(), 2u);
            EXPECT_EQ(refreshes, 0);
        }
    }
}

TEST_F(DispatchTest, DisconnectingLgAnswersTheSnapshotAfterARefresh) {
    Json snapshot = answer("lg.disconnect", Json{{"ignored", true}});
    // The page gets the state of the home here, not the companion's own reply of {"ok": true}.
    EXPECT_EQ(snapshot, naming(whileUnderWay(model->snapshot(), "lg.disconnect")));
    // The parameters given above are not forwarded.
    EXPECT_FALSE(bridge->sent[0].body);
    EXPECT_EQ(refreshes, 1);
}

TEST_F(DispatchTest, ACameraAddedByAddressIsIncludedNamedAndReplacesItsPredecessors) {
    // This camera already has a name, which must survive when it is replaced. The other
    // predecessor, cam_older, has no settings at all, so an entry has to be made for it.
    setSettings("cam_old", Json{{"name", "Old door"}});
    bridge->replies["/v1/cameras/from-ip"] =
        Json{{"camera", Json{{"id", "cam_new"}}}, {"supersededCameraIds", {"cam_old", "cam_older"}}};
    Json params{{"host", "10.0.0.8"}, {"name", "Front door"}};
    Json reply = answer("camera.addIP", params);
    EXPECT_EQ(reply, naming(bridge->replies["/v1/cameras/from-ip"]));
    EXPECT_EQ(bridge->sent[0].body, params);
    Json metadata = model->home()["metadata"];
    // The predecessors are excluded and keep their other settings, while the new camera is marked
    // as included and takes the name the page sent.
    EXPECT_EQ(metadata["cam_new"], (Json{{"excluded", false}, {"name", "Front door"}}));
    EXPECT_EQ(metadata["cam_old"], (Json{{"excluded", true}, {"name", "Old door"}}));
    EXPECT_EQ(metadata["cam_older"], (Json{{"excluded", true}}));
    EXPECT_EQ(refreshes, 1);

    // A name out of bounds is left out; a reply without a camera saves nothing.
    answer("camera.addIP", Json{{"name", testsupport::repeated("n", 81)}});
    // A name that is left out does not erase the one stored by the first call.
    EXPECT_EQ(model->home()["metadata"]["cam_new"], (Json{{"excluded", false}, {"name", "Front door"}}));
    // The next reply has the number 5 as its camera id, which counts as no camera. An unchanged
    // revision shows that the home was not saved at all.
    auto revision = model->home().value("revision", 0);
    bridge->replies["/v1/cameras/from-ip"] = Json{{"camera", Json{{"id", 5}}}};
    answer("camera.addIP", params);
    EXPECT_EQ(model->home().value("revision", 0), revision);
    // All three calls refreshed, including the one that saved nothing.
    EXPECT_EQ(refreshes, 3);
}

TEST_F(DispatchTest, ACameraAddedByAddressIsNamedAsTheHelperKeepsItsNameAndNotWhenThatShowsNothing) {
    bridge->replies["/v1/cameras/from-ip"] = Json{{"camera", Json{{"id", "cam_new"}}}};
    // Blanks around the name are cut, so " Front door\t" is kept as "Front door". Spaces alone, a
    // zero-width space and a text with a control character inside leave the camera unnamed, but
    // the action still succeeds.
    struct Case {
        std::string sent;
        Json name;  // null: the camera is not named here
    } cases[] = {
        {" Front door\t", "Front door"},
        {"   ", nullptr},
        {"\u200B", nullptr},
        {"a\u0007b", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Json(c.sent).dump());
        // Clears what the previous case saved; otherwise its name could pass for one stored by
        // this case.
        setSettings("cam_new", Json::object());
        answer("camera.addIP", Json{{"host", "10.0.0.8"}, {"name", c.sent}});
        // A missing name reads as null here, which is how the table marks a camera that stays
        // unnamed.
        EXPECT_EQ(model->home()["metadata"]["cam_new"].value("name", Json()), c.name);
    }
}

}  // namespace
}  // namespace dispatchtest
