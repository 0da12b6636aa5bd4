// HomeDatabase against raw libsqlite3 on the same file system, with the same
// pragmas (WAL, synchronous FULL), the same upsert statement prepared once and
// the same JSON text per record: 1,000 writes in one transaction, and writes
// that are each their own transaction (each one durable on its own).
//
// Usage: bench_record_store <empty folder>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/storage/home_database.h"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

// Odd, so the median is a measured value and not a mean of two. The round loop runs from 0 to this
// number inclusive, which makes six rounds per case with the first one thrown away.
constexpr int kRounds = 5;

// Depends on the index alone, so both stores get equal values: 7 gives "Light 7", on false, level
// 7.
brindle::Json record(int i) {
    return brindle::Json{{"id", i}, {"name", "Light " + std::to_string(i)}, {"on", i % 2 == 0}, {"level", i % 100}};
}

// The reference: the store's schema and pragmas, its statement prepared once.
class RawStore {
public:
    explicit RawStore(const fs::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            throw std::runtime_error("open");
        }
        sqlite3_busy_timeout(db_, 3000);
        // Has to run before the prepare below, which fails if the records table does not exist
        // yet.
        exec(
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
            "CREATE TABLE IF NOT EXISTS records (id TEXT PRIMARY KEY, body BLOB NOT NULL); "
            "PRAGMA user_version=1;");
        if (sqlite3_prepare_v2(db_,
                               "INSERT INTO records(id,body) VALUES(?,?) ON CONFLICT(id) DO UPDATE SET "
                               "body=excluded.body",
                               -1, &upsert_, nullptr) != SQLITE_OK) {
            throw std::runtime_error("prepare");
        }
    }
    ~RawStore() {
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // unfinalized statements.
        sqlite3_finalize(upsert_);
        sqlite3_close(db_);
    }
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
    }
    // Turning the value into text is part of the measured time. Outside an explicit transaction,
    // each call commits by itself.
    void write(const std::string& id, const brindle::Json& value) {
        std::string body = value.dump();
        sqlite3_bind_text(upsert_, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(upsert_, 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
        int step = sqlite3_step(upsert_);
        // Resets before the result is checked, so the statement can be bound again even after a
        // failed step.
        sqlite3_reset(upsert_);
        if (step != SQLITE_DONE) throw std::runtime_error("step");
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
};

// Wall time, so waiting for the disk counts; the steady clock is not moved by changes to the
// system time.
double timed(const std::function<void()>& work) {
    auto started = std::chrono::steady_clock::now();
    work();
    return Seconds(std::chrono::steady_clock::now() - started).count();
}

// Sorts its own copy and needs at least one value; five values give index 2, the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <empty folder>\n", argv[0]);
        return 2;
    }
    fs::path folder = argv[1];
    struct Case {
        const char* name;
        int writes;
        bool oneTransaction;
    };
    const Case cases[] = {{"1000 writes, one transaction", 1000, true}, {"100 writes, one per call", 100, false}};
    constexpr double kGoal = 1.2;
    bool allMet = true;
    std::printf("median of %d rounds, fresh files each round; reference: raw libsqlite3, same pragmas and statement\n",
                kRounds);
    std::printf("%-30s %14s %17s %8s %8s\n", "case", "store us/write", "reference us/wr.", "ratio", "goal");
    // Keeps counting across both cases, so the second starts at 7 and no file is reused. Files
    // left over in the folder would turn inserts into updates.
    int file = 0;
    for (const auto& c : cases) {
        std::vector<double> ours, reference;
        for (int round = 0; round <= kRounds; ++round) {  // round 0 warms up
            // The increment ends with this statement, so the raw file below gets the same number.
            orvello::HomeDatabase store(folder / ("store-" + std::to_string(++file) + ".sqlite"));
            RawStore raw(folder / ("raw-" + std::to_string(file) + ".sqlite"));
            // Both stores run in every round, so a slow spell of the machine tends to touch both
            // sides of the ratio.
            double rawTime = timed([&] {
                if (c.oneTransaction) raw.exec("BEGIN IMMEDIATE");
                for (int i = 0; i < c.writes; ++i) raw.write("record." + std::to_string(i), record(i));
                if (c.oneTransaction) raw.exec("COMMIT");
            });
            double storeTime = timed([&] {
                auto writes = [&] {
                    for (int i = 0; i < c.writes; ++i) store.write("record." + std::to_string(i), record(i));
                };
                if (c.oneTransaction) {
                    store.transaction(writes);
                } else {
                    writes();
                }
            });
            if (round == 0) continue;
            reference.push_back(rawTime);
            ours.push_back(storeTime);
        }
        // Seconds per round to microseconds per write: 0.05 s for 1000 writes gives 50.
        double usOurs = median(ours) / c.writes * 1e6;
        double usReference = median(reference) / c.writes * 1e6;
        double ratio = usOurs / usReference;
        // Compares the unrounded ratio, so 1.204 prints as 1.20 and still misses.
        bool met = ratio <= kGoal;
        allMet = allMet && met;
        std::printf("%-30s %14.1f %17.1f %8.2f %5s%.1f %s\n", c.name, usOurs, usReference, ratio, "<=", kGoal,
                    met ? "met" : "MISSED");
    }
    return allMet ? 0 : 1;
}
