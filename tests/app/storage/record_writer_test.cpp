// The record writer: store jobs off the main loop, one at a time, in order,
// with their values, errors and commits back on the awaiting task's side.
#include "app/storage/record_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>
#include <vector>

#include "app/storage/home_error.h"
#include "tests/support/test_support.h"

namespace {

using brindle::Json;
using brindle::Task;
using orvello::HomeDatabase;
using orvello::RecordWriter;

class RecordWriterTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // The writer and the main connection open this same file, which lets a test read through one
    // what a job wrote through the other.
    std::filesystem::path path = dir / "home" / "home.sqlite";
    // Declared in the fixture so that it outlives the writers and coroutine lambdas local to a
    // test body.
    boost::asio::io_context io;
};

TEST_F(RecordWriterTest, JobsRunInOrderOffTheCallingThreadAndGiveBackTheirValuesAndErrors) {
    HomeDatabase main(path);
    RecordWriter writer(path);
    auto mainThread = std::this_thread::get_id();
    // Touched only by the jobs, which run one at a time.
    std::vector<int> order;
    // Compared with the main thread's id after the jobs are done, when no job can still be
    // appending.
    std::vector<std::thread::id> threads;

    // The captures live in the lambda object, not in the coroutine frame, so job must outlive its
    // tasks; index is a parameter and is copied into each frame.
    auto job = [&](int index) -> Task<int> {
        co_return co_await writer.run([&order, &threads, index](HomeDatabase& database) {
            threads.push_back(std::this_thread::get_id());
            order.push_back(index);
            database.write("record." + std::to_string(index), Json{{"index", index}});
            // A value distinct from the index shows that results are matched to their jobs: job 3
            // gives 30, expected in fourth place.
            return index * 10;
        });
    };
    // The five tasks are handed over together, so the writer, not the caller awaiting them one by
    // one, has to keep them in order.
    auto all = [&]() -> Task<std::vector<int>> {
        std::vector<Task<int>> jobs;
        for (int i = 0; i < 5; ++i) jobs.push_back(job(i));
        co_return co_await brindle::allOf(std::move(jobs));
    };
    auto values = testsupport::await(io, all());
    ASSERT_TRUE(values);
    EXPECT_EQ(*values, (std::vector<int>{0, 10, 20, 30, 40}));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (auto thread : threads) EXPECT_NE(thread, mainThread);
    // Committed when the awaiter resumed: the other connection reads it.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(main.read("record." + std::to_string(i)), (Json{{"index", i}}));

    auto failing = [&]() -> Task<std::string> {
        try {
            co_await writer.run([](HomeDatabase& database) {
                // The string alone already has kMaxRecordBytes characters, so the key and quotes
                // around it push the record over the limit.
                database.write("big", Json{{"a", std::string(HomeDatabase::kMaxRecordBytes, 'x')}});
            });
        } catch (const orvello::HomeError& error) {
            // The error is thrown inside the job but caught here, around the co_await, which shows
            // that it travels back to the awaiting task.
            co_return error.message();
        }
        co_return "no error";
    };
    EXPECT_EQ(testsupport::await(io, failing()), "This saved item is too large.");
    EXPECT_EQ(main.read("big"), std::nullopt);
}

TEST_F(RecordWriterTest, TheMainLoopGoesOnWhileAJobWaits) {
    RecordWriter writer(path);
    // Atomic because the main loop's handler sets it while the job polls it from another thread.
    std::atomic<bool> loopRan{false};
    bool jobSawTheLoop = false;
    auto job = [&]() -> Task<bool> {
        co_return co_await writer.run([&loopRan](HomeDatabase&) {
            // Waits (within a generous bound) for a handler of the main loop.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!loopRan && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            return loopRan.load();
        });
    };
    // The lambda captures nothing and takes references as parameters: the temporary closure is
    // gone after this statement, while parameters stay in the coroutine frame.
    brindle::spawn(io.get_executor(),
                   [](decltype(job)& job, bool& seen) -> Task<void> { seen = co_await job(); }(job, jobSawTheLoop));
    // If the job held up the loop, this handler could not run in time; the job would give up after
    // 60 seconds and return false.
    boost::asio::post(io, [&] { loopRan = true; });
    ASSERT_TRUE(testsupport::runUntil(io, [&] { return jobSawTheLoop; })) << "the job never saw the loop run";
}

TEST_F(RecordWriterTest, OnAGivenExecutorJobsRunAsHandlersOfThatLoop) {
    HomeDatabase main(path);
    RecordWriter writer(path, io.get_executor());
    // The test thread is the one that drives io, so a job run as a handler of that loop must
    // report this id.
    auto mainThread = std::this_thread::get_id();
    std::thread::id ranOn;
    auto job = [&]() -> Task<void> {
        co_await writer.run([&ranOn](HomeDatabase& database) {
            ranOn = std::this_thread::get_id();
            database.write("home", Json{{"name", "Flat"}});
        });
    };
    bool done = false;
    brindle::spawn(io.get_executor(), [](decltype(job)& job, bool& done) -> Task<void> {
        co_await job();
        done = true;
    }(job, done));
    // Runs the loop's pending work on this thread; done then tells a finished task from one left
    // suspended.
    testsupport::drain(io);
    ASSERT_TRUE(done);
    EXPECT_EQ(ranOn, mainThread);
    EXPECT_EQ(main.read("home"), (Json{{"name", "Flat"}}));
}

}  // namespace
