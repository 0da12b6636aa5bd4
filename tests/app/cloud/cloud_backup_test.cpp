// The home backup in the cloud: the revision handshake, and the download.
#include "tests/app/cloud/cloud_fixture.h"

namespace cloudtest {
namespace {

const Json kBackup = {
    {"home", {{"name", "Flat"}}}, {"floorPlan", {{"rooms", Json::array()}}}, {"cameras", Json::array()}};

std::vector<std::string> methods(const std::vector<fakes::Received>& requests) {
    std::vector<std::string> found;
    for (const auto& r : requests) found.push_back(r.method);
    return found;
}

// The account keeps the revision of its last successful save or load as the base for the next one.
// With no base known, save first sends a GET; the later save goes straight to PUT and names r1,
// the revision the first upload was given. That is why three requests are expected for two saves.
TEST_F(CloudTest, TheFirstUploadLooksAtTheCloudAndLaterOnesNameTheirBase) {
    auto account = connectedAccount();
    changes = 0;
    auto answer = run(account->save(kBackup));
    EXPECT_EQ(answer, (Json{{"revision", "r1"}}));
    EXPECT_EQ(account->message(), "Home arrangement saved to your private cloud account.");
    EXPECT_EQ(changes, 1);
    run(account->save(kBackup));
    auto home = apiRequests("/home");
    EXPECT_EQ(methods(home), (std::vector<std::string>{"GET", "PUT", "PUT"}));
    // The first PUT states a null base explicitly: the look at the cloud found no home to replace.
    EXPECT_EQ(Json::parse(home[1].body), (Json{{"backup", kBackup}, {"baseRevision", nullptr}}));
    EXPECT_EQ(Json::parse(home[2].body)["baseRevision"], "r1");
    EXPECT_EQ(cloud.home(), kBackup);
}

TEST_F(CloudTest, AFirstUploadOverAnExistingCloudHomeNeedsReplace) {
    cloud.setHome(Json{{"home", {{"name", "Elsewhere"}}}}, "r5");
    auto account = connectedAccount();
    changes = 0;
    EXPECT_EQ(failure(account->save(kBackup)),
              "A cloud home already exists. Download it, or choose Replace cloud backup to upload this "
              "Mac\u2019s arrangement.");
    // The refusal comes after the look and before any PUT, so the existing home is untouched and
    // neither the message nor the change count moves.
    EXPECT_EQ(methods(apiRequests("/home")), (std::vector<std::string>{"GET"}));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(account->message(), "");
    // Replacing still takes part in the handshake: the PUT names r5, the revision it is about to
    // overwrite.
    run(account->save(kBackup, true));
    EXPECT_EQ(Json::parse(apiRequests("/home").back().body)["baseRevision"], "r5");
}

TEST_F(CloudTest, AnUploadOnAStaleRevisionIsRefusedAndKeepsItsBase) {
    auto account = connectedAccount();
    run(account->save(kBackup));
    // This changes the cloud without telling the account, which still holds the revision of its
    // own save while the cloud is at r9.
    cloud.setHome(Json{{"home", {{"name", "From another computer"}}}}, "r9");
    EXPECT_EQ(failure(account->save(kBackup)), "The cloud home changed since this computer last saw it.");
    EXPECT_EQ(cloud.home(), (Json{{"home", {{"name", "From another computer"}}}}));
    EXPECT_EQ(account->message(), "Home arrangement saved to your private cloud account.");  // from the first
    // The download adopts r9 as the new base, which lets the same upload through.
    run(account->load());
    run(account->save(kBackup));  // now based on the downloaded revision
    EXPECT_EQ(Json::parse(apiRequests("/home").back().body)["baseRevision"], "r9");
}

TEST_F(CloudTest, AnUploadAnswerWithoutARevisionMakesTheNextUploadLookAgain) {
    auto account = connectedAccount();
    // The two prepared answers are used in order, the first by the GET and the second by the PUT.
    // The revision 7 is a number, not a string, so the upload succeeds but leaves no base, and the
    // next save starts with a GET again.
    cloud.answerNext("/api/desktop/home", {200, R"({"backup":null,"revision":null})"});
    cloud.answerNext("/api/desktop/home", {200, R"({"revision":7})"});
    run(account->save(kBackup));
    run(account->save(kBackup));
    EXPECT_EQ(methods(apiRequests("/home")), (std::vector<std::string>{"GET", "PUT", "GET", "PUT"}));
}

TEST_F(CloudTest, ADownloadGivesAVersion1DocumentOfHomeAndFloorPlanOnly) {
    // The stored home has cameras and no floor plan: the download drops the first, fills the
    // second with an empty object and adds the version.
    cloud.setHome(Json{{"home", {{"name", "Flat"}}}, {"cameras", {1}}}, "r2");
    auto account = connectedAccount();
    EXPECT_EQ(run(account->load()),
              (Json{{"version", 1}, {"home", {{"name", "Flat"}}}, {"floorPlan", Json::object()}}));
    // A backup counts only when it is an object. An array, a string and null are all reported as
    // no backup, even when a revision such as r3 comes with it.
    for (const char* stored : {R"({"backup":[1],"revision":"r3"})", R"({"backup":"x"})", R"({"backup":null})"}) {
        cloud.answerNext("/api/desktop/home", {200, stored});
        EXPECT_EQ(failure(account->load()), "This account has no Mac home backup yet.") << stored;
    }
}

TEST_F(CloudTest, SigningInAgainForgetsTheRevision) {
    auto account = connectedAccount();
    run(account->save(kBackup));
    run(account->disconnect());
    account->connect();
    ASSERT_TRUE(runUntil([&] { return !account->linking(); }));
    ASSERT_TRUE(account->connected());
    // The cloud still holds the home of the first save, so without replace this upload would be
    // refused as one over an existing home. The second GET shows that r1 was forgotten on the way.
    run(account->save(kBackup, true));
    EXPECT_EQ(methods(apiRequests("/home")), (std::vector<std::string>{"GET", "PUT", "GET", "PUT"}));
}

}  // namespace
}  // namespace cloudtest
