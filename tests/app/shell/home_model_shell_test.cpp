/*
 * Opens the shell on a temporary home with a fake runtime and an in-memory secret store, then
 * follows it through a status change, start and stop.
 */
#include "app/shell/home_model_shell.h"

#include <gtest/gtest.h>

#include "app/cloud/cloud_account.h"
#include "tests/app/model/model_fixture.h"

namespace {

using modeltest::FakeRuntime;
namespace fs = std::filesystem;

TEST(HomeModelShellTest, OpensTheModelWithTheHomeRefreshAndTheCloudAccountAndDrivesItsLifecycle) {
    testsupport::TempDir dir;
    boost::asio::io_context io;
    std::shared_ptr<FakeRuntime> runtime;
    orvello::HomeModel::Builders builders;
    // The builder keeps a second shared pointer to the runtime it returns, so the test can push a
    // status and read the counters; the pointer is null until the builder has run.
    builders.runtime = [&](brindle::Executor, const fs::path& folder) {
        runtime = std::make_shared<FakeRuntime>(folder);
        return runtime;
    };
    builders.vault = [](const std::string&) { return std::make_shared<brindle::MemorySecretStore>(std::nullopt); };
    auto shell = orvello::HomeModelShell::open(io.get_executor(), dir / "home", nullptr, std::move(builders));
    EXPECT_TRUE(fs::exists(dir / "home" / "home.sqlite"));
    EXPECT_TRUE(std::dynamic_pointer_cast<orvello::CloudAccount>(shell->model()->cloud())) << "the cloud client";

    int changes = 0;
    shell->setOnChange([&] { ++changes; });
    runtime->setStatus("cameras", "Running");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(shell->activeRecordings(), 0) << "nothing counted yet";
    shell->start();
    // No other thread runs this io_context, so work that start queues on it gets done here, before
    // the snapshot is looked for.
    testsupport::drain(io);
    // The model runs the home refresh, which ends by caching the device list.
    EXPECT_FALSE(shell->model()->refreshing);
    EXPECT_TRUE(shell->model()->database()->read("snapshot")) << "the home refresh did not run";
    shell->stop();
    EXPECT_EQ(runtime->starts, 1);
    EXPECT_EQ(runtime->stops, 1);
}

}  // namespace
