// The model's own discovery (no discover builder: the local network through
// the platform's DNS-SD) on a machine without an Avahi daemon or system bus,
// as a new user's first "Find servers" meets it.
#include "tests/app/model/model_fixture.h"
#include "tests/support/scoped_env.h"

namespace modeltest {
namespace {

TEST_F(ModelTest, WithoutADnsSdDaemonFindingServersEndsWithItsWindowAndFindsNone) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    build();

    // Twice: a second search after a failed one starts afresh.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        auto found = std::make_shared<std::optional<std::vector<Json>>>();
        brindle::spawn(io.get_executor(), [](std::shared_ptr<HomeModel> model, decltype(found) out) -> Task<void> {
            *out = co_await model->discover(false);
        }(model, found));
        advance(2900ms);
        EXPECT_FALSE(*found) << "the browse window is three seconds";
        advance(100ms);
        ASSERT_TRUE(*found);
        EXPECT_TRUE((*found)->empty());
    }
}

}  // namespace
}  // namespace modeltest
