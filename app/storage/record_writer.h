#pragma once
// Record-store work that must not hold up the main loop (a commit waits for
// the disk): each job runs on a worker, by default a thread of the writer's
// own, against a connection of its own to the same store file, and the task
// that awaits it resumes on its own executor with the job's value or error.
//
// Order and atomicity: jobs run one at a time, in the order they were queued,
// so a job's read-modify-write of a record never interleaves with another
// job's; a job that wants several writes to land together wraps them in the
// connection's transaction(). What a job has committed is durable when its
// awaiter resumes (WAL, full sync), and readers on other connections (the
// model's own) see it from then on.
//
// Failures: opening throws what HomeDatabase's constructor throws; a job's
// error reaches the awaiting task unchanged (a HomeError of the store, the
// JSON writer's error).
//
// Lifetime: the writer's destructor waits for the jobs already queued; the
// connection is touched only by the worker while jobs run.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/storage/home_database.h"
#include "core/runtime/executor.h"

namespace orvello {

class RecordWriter {
public:
    // Jobs run on a thread of the writer's own.
    explicit RecordWriter(const std::filesystem::path& store);
    // Jobs run on `worker` (one that runs one handler at a time, such as the
    // main executor itself: then a job runs as a handler of that loop).
    RecordWriter(const std::filesystem::path& store, brindle::Executor worker);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Runs `job(HomeDatabase&)` on the worker and gives its value. `job` must
    // own what it uses (capture by value): it runs on another thread.
    template <class Job>
    brindle::Task<std::invoke_result_t<Job, HomeDatabase&>> run(Job job) {
        using Result = std::invoke_result_t<Job, HomeDatabase&>;
        auto work = [](std::shared_ptr<HomeDatabase> database, Job job) -> brindle::Task<Result> {
            co_return job(*database);
        }(database_, std::move(job));
        co_return co_await boost::asio::co_spawn(worker_, std::move(work), boost::asio::use_awaitable);
    }

private:
    std::shared_ptr<HomeDatabase> database_;
    std::optional<boost::asio::thread_pool> thread_;
    brindle::Executor worker_;
};

}  // namespace orvello
