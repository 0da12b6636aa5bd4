/*
 * Tests the SQLite record store through its public calls and, from outside, through the sqlite
 * command-line tool and direct access to its files. Records are JSON objects stored under an id;
 * the tests cover what is accepted, what a transaction guarantees and which sentence a failure
 * gives. Several tests use a second process to hold a lock, to be killed in mid-transaction or to
 * run out of file space. A store object is usually confined to a block, so that its connection is
 * closed before the file is copied, a child is forked or the store is opened again.
 */
#include "app/storage/home_database.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "app/storage/home_error.h"
#include "core/runtime/files.h"
#include "tests/app/storage/sqlite_cli.h"
#include "tests/support/test_support.h"

using brindle::Json;
using orvello::HomeDatabase;
using orvello::HomeError;
using storagetest::sqlite;
namespace files = brindle::files;

namespace {

// The message of the HomeError `action` throws (fails the test otherwise).
template <typename F>
std::string homeErrorOf(F&& action) {
    try {
        action();
    } catch (const HomeError& error) {
        return error.message();
    } catch (const std::exception& other) {
        // ADD_FAILURE records the failure and carries on, so the function still has to return
        // something; the empty text then fails the caller's comparison too.
        ADD_FAILURE() << "unexpected error: " << other.what();
        return {};
    }
    ADD_FAILURE() << "no error";
    return {};
}

// A record whose compact JSON text is exactly `size` bytes: {"a":"xxx…"}.
Json recordOfSize(std::size_t size) { return Json{{"a", std::string(size - 8, 'x')}}; }

class HomeDatabaseTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // The "home" folder does not exist yet, so the store has to create it when it opens.
    std::filesystem::path path = dir / "home" / "home.sqlite";
};

TEST_F(HomeDatabaseTest, RecordsRoundTripWithSortedKeysAndAreReadableByTheSqliteTool) {
    Json record = Json::parse(R"({"zeta":1,"alpha":{"y":[1,"two",null],"b":true},"mid":"é/\"q\""})");
    {
        HomeDatabase db(path);
        db.write("home", record);
        db.write("home", record);  // the same dictionary twice: one row, same bytes
        EXPECT_EQ(db.read("home"), record);
    }
    EXPECT_EQ(sqlite(path, "SELECT count(*) FROM records;"), "1\n");
    // The stored text is compared byte for byte: keys are sorted at both levels, although the
    // input began with "zeta", and the accented letter is kept as it is instead of being escaped.
    EXPECT_EQ(sqlite(path, "SELECT CAST(body AS TEXT) FROM records WHERE id='home';"),
              R"({"alpha":{"b":true,"y":[1,"two",null]},"mid":"é/\"q\"","zeta":1})"
              "\n");
    EXPECT_EQ(sqlite(path, "SELECT typeof(body) FROM records;"), "blob\n");
    // Both settings are stored in the database file, so the tool's separate connection sees them
    // too.
    EXPECT_EQ(sqlite(path, "PRAGMA journal_mode; PRAGMA user_version;"), "wal\n1\n");

    // A record written by another process is read like any other.
    sqlite(path, R"(INSERT INTO records VALUES('snapshot', CAST('{"b":2,"a":1}' AS BLOB));)");
    HomeDatabase db(path);
    EXPECT_EQ(db.read("snapshot"), (Json{{"a", 1}, {"b", 2}}));
    EXPECT_EQ(db.read("home"), record);
}

TEST_F(HomeDatabaseTest, IdsAreDataNeverStatementText) {
    const std::vector<std::string> ids = {
        "command.1",     "x'); DROP TABLE records; --", "\"quoted\"", "a;b", "SELECT", "' OR '1'='1", "", "snowman ☃",
        "with\nnewline",
    };
    HomeDatabase db(path);
    for (std::size_t i = 0; i < ids.size(); ++i) db.write(ids[i], Json{{"n", i}});
    // Rewriting the id that contains SQL shows that it is also matched as plain data: the existing
    // row is replaced, and the count below stays at one row per id.
    db.write(ids[1], Json{{"n", "again"}});
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Json expected = i == 1 ? Json{{"n", "again"}} : Json{{"n", i}};
        EXPECT_EQ(db.read(ids[i]), expected) << ids[i];
    }
    // This id was never written. Pasted into the statement, its condition would match any row and
    // return some record.
    EXPECT_FALSE(db.read("' OR 1=1 --"));
    EXPECT_EQ(sqlite(path, "SELECT count(*) FROM records;"), std::to_string(ids.size()) + "\n");
}

TEST_F(HomeDatabaseTest, UnusableBodiesReadAsNothing) {
    { HomeDatabase db(path); }
    sqlite(path,
           "INSERT INTO records VALUES('array', CAST('[1,2]' AS BLOB));"
           "INSERT INTO records VALUES('number', CAST('42' AS BLOB));"
           "INSERT INTO records VALUES('damaged', x'7b226122ff3a');"
           "INSERT INTO records VALUES('empty', x'');"
           "INSERT INTO records VALUES('text', 'plain words');");
    HomeDatabase db(path);
    // A missing row and an unusable body give the same empty result and no exception, so a caller
    // cannot tell them apart. Valid JSON is not enough: an array or a number is no record.
    for (const char* id : {"never-written", "array", "number", "damaged", "empty", "text"}) {
        EXPECT_FALSE(db.read(id)) << id;
    }
}

TEST_F(HomeDatabaseTest, BodiesAreLimitedToFourMebibytes) {
    HomeDatabase db(path);
    db.write("home", Json{{"small", 1}});
    // Checks the helper first, so the tests at the limit really use 4 x 1024 x 1024 bytes. The
    // limit applies to the JSON text, not to the string inside it.
    ASSERT_EQ(recordOfSize(HomeDatabase::kMaxRecordBytes).dump().size(), 4'194'304u);

    // The limit itself is still allowed; one byte more is refused, and the record already stored
    // under that id stays.
    db.write("exact", recordOfSize(HomeDatabase::kMaxRecordBytes));
    EXPECT_EQ(db.read("exact"), recordOfSize(HomeDatabase::kMaxRecordBytes));

    EXPECT_EQ(homeErrorOf([&] { db.write("home", recordOfSize(HomeDatabase::kMaxRecordBytes + 1)); }),
              "This saved item is too large.");
    EXPECT_EQ(db.read("home"), (Json{{"small", 1}}));
}

TEST_F(HomeDatabaseTest, ValuesJsonCannotHoldAreRefusedAndNothingIsWritten) {
    HomeDatabase db(path);
    db.write("home", Json{{"kept", true}});
    // The infinity sits one level down, so looking at the top-level members would not be enough.
    // The text is not valid UTF-8, and the array is fine as JSON but is not an object.
    const std::vector<Json> bad = {
        Json{{"nan", std::nan("")}},
        Json{{"deep", {{"inf", std::numeric_limits<double>::infinity()}}}},
        Json{{"text", std::string("\xff\xfe")}},
        Json::array({1, 2}),
    };
    for (const auto& value : bad) {
        bool threw = false;
        try {
            db.write("home", value);
        } catch (const HomeError& error) {
            ADD_FAILURE() << "a value error is the writer's, not a store sentence: " << error.what();
        } catch (const std::exception&) {
            threw = true;
        }
        EXPECT_TRUE(threw) << value.type_name();
    }
    EXPECT_EQ(db.read("home"), (Json{{"kept", true}}));
}

TEST_F(HomeDatabaseTest, TransactionsLandTogetherOrNotAtAll) {
    HomeDatabase db(path);
    db.write("home", Json{{"v", 1}});

    db.transaction([&] {
        db.write("home", Json{{"v", 2}});
        db.write("floorPlan", Json{{"v", 2}});
    });
    EXPECT_EQ(db.read("home"), (Json{{"v", 2}}));
    EXPECT_EQ(db.read("floorPlan"), (Json{{"v", 2}}));

    // Deliberately not a std::exception: the rollback has to work for whatever type the body
    // throws, and the same object has to reach the caller with its code intact.
    struct BodyError {
        int code;
    };
    try {
        db.transaction([&] {
            db.write("home", Json{{"v", 3}});
            db.write("schedules", Json{{"v", 3}});
            throw BodyError{7};
        });
        FAIL() << "the body's error must reach the caller";
    } catch (const BodyError& error) {
        EXPECT_EQ(error.code, 7);
    }
    EXPECT_EQ(db.read("home"), (Json{{"v", 2}}));
    EXPECT_FALSE(db.read("schedules"));
    // Two rows, home and floorPlan. The third, written before the throw, has gone from the file
    // too and not just from this connection's view.
    EXPECT_EQ(sqlite(path, "SELECT count(*) FROM records;"), "2\n");

    // A nested transaction is refused at once; the outer body sees the
    // refusal and its own writes are rolled back with it.
    EXPECT_EQ(homeErrorOf([&] {
                  db.transaction([&] {
                      db.write("home", Json{{"v", 4}});
                      db.transaction([] { ADD_FAILURE() << "nested body ran"; });
                  });
              }),
              "Home storage is busy. Please retry.");
    EXPECT_EQ(db.read("home"), (Json{{"v", 2}}));

    // The connection is usable again afterwards.
    db.transaction([&] { db.write("activity", Json::object()); });
    EXPECT_EQ(db.read("activity"), Json::object());
}

TEST_F(HomeDatabaseTest, AnotherProcessHoldingTheWriteLockMakesStorageBusy) {
    HomeDatabase db(path);
    db.write("home", Json{{"v", 1}});
    {
        // A separate process, so the lock is a real one between connections. BEGIN IMMEDIATE takes
        // the write lock straight away instead of at the first insert.
        storagetest::SqliteSession other(path);
        other.run("BEGIN IMMEDIATE; INSERT INTO records VALUES('other', CAST('{}' AS BLOB));");

        auto started = std::chrono::steady_clock::now();
        bool ran = false;
        EXPECT_EQ(homeErrorOf([&] { db.transaction([&] { ran = true; }); }), "Home storage is busy. Please retry.");
        // The lock is requested before the body runs, so a busy store costs the caller no
        // half-done work.
        EXPECT_FALSE(ran);
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2'500))
            << "the store waits for the other writer before giving up";

        // A single write has no transaction step that could report the store as busy, so the same
        // lock gives the general sentence for a failed save.
        EXPECT_EQ(homeErrorOf([&] {
                      db.write("home", Json{{"v", 2}});
                  }),
                  "Your change was not saved. Check available disk space and retry.");
        EXPECT_EQ(db.read("home"), (Json{{"v", 1}})) << "readers are not blocked by the writer";
        // Rolls back the other process's insert and frees the lock, which is why "other" is not
        // found at the end.
        other.run("ROLLBACK;");
    }
    db.transaction([&] { db.write("home", Json{{"v", 3}}); });
    EXPECT_EQ(db.read("home"), (Json{{"v", 3}}));
    EXPECT_FALSE(db.read("other"));
}

TEST_F(HomeDatabaseTest, KilledWriterLeavesTheLastCommittedRecords) {
    {
        HomeDatabase db(path);
        db.write("home", Json{{"v", "committed"}});
        db.transaction([&] { db.write("floorPlan", Json{{"v", "committed"}}); });
    }
    // The child sends one byte through this pipe when its writes are done and the commit is still
    // to come, so the kill needs no guess at timing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        try {
            // The child opens its own connection; the parent's was closed before the fork, as
            // SQLite connections must not be carried into a child process.
            HomeDatabase db(path);
            db.transaction([&] {
                // Large enough that pages spill into the WAL before the commit.
                for (int i = 0; i < 40; ++i) db.write("bulk." + std::to_string(i), recordOfSize(256 * 1024));
                db.write("home", Json{{"v", "uncommitted"}});
                char byte = 1;
                if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
                // Waits inside the transaction body, so the commit is never reached. The _exit
                // calls end the child without running the test program's own cleanup, which would
                // delete the shared temporary folder.
                for (;;) ::pause();
            });
        } catch (...) {}
        ::_exit(2);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent's copy of the write end is closed by now. If the child dies early, read returns 0
    // and the test fails instead of waiting forever.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "child never reached the middle of its transaction";
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Once the child has been reaped, its file locks are gone too, so the open below meets only
    // what it left on disk.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    HomeDatabase db(path);
    EXPECT_EQ(db.read("home"), (Json{{"v", "committed"}}));
    EXPECT_EQ(db.read("floorPlan"), (Json{{"v", "committed"}}));
    EXPECT_FALSE(db.read("bulk.0"));
    EXPECT_EQ(sqlite(path, "PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(sqlite(path, "SELECT count(*) FROM records;"), "2\n");
}

TEST_F(HomeDatabaseTest, FolderDatabaseAndSideFilesArePrivateWhateverTheUmask) {
    auto deep = dir / "a" / "b" / "home" / "home.sqlite";
    // With a umask of 0 nothing is masked out, so the modes below are the ones the store itself
    // asked for. The old value is put back because the umask belongs to the whole process.
    mode_t old = ::umask(0);  // SQLite alone would create 0644 files here
    {
        HomeDatabase db(deep);
        db.write("home", Json{{"v", 1}});
        EXPECT_EQ(files::modeOf(dir / "a"), 0700u);
        EXPECT_EQ(files::modeOf(dir / "a" / "b"), 0700u);
        EXPECT_EQ(files::modeOf(deep.parent_path()), 0700u);
        EXPECT_EQ(files::modeOf(deep), 0600u);
        // SQLite keeps these two files while a connection is open and normally removes them when
        // the last one closes, so they are checked inside the block and after a write.
        EXPECT_EQ(files::modeOf(deep.string() + "-wal"), 0600u);
        EXPECT_EQ(files::modeOf(deep.string() + "-shm"), 0600u);
    }
    // Widened permissions are narrowed again at the next open; records stay.
    ASSERT_EQ(::chmod(deep.c_str(), 0644), 0);
    {
        // SQLite gives its side files the permissions of the database, so the database has to be
        // narrowed before they are created or they would be 0644 too.
        HomeDatabase db(deep);
        EXPECT_EQ(files::modeOf(deep), 0600u);
        EXPECT_EQ(files::modeOf(deep.string() + "-wal"), 0600u);
        EXPECT_EQ(files::modeOf(deep.string() + "-shm"), 0600u);
        EXPECT_EQ(db.read("home"), (Json{{"v", 1}}));
    }
    ::umask(old);

    // An existing folder keeps its own permissions.
    auto shared = dir / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    // mkdir's mode is filtered by the umask; chmod sets exactly 0755 whatever the umask is.
    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    HomeDatabase db(shared / "home.sqlite");
    EXPECT_EQ(files::modeOf(shared), 0755u);
    EXPECT_EQ(files::modeOf(shared / "home.sqlite"), 0600u);
}

TEST_F(HomeDatabaseTest, OpenFailuresKeepExistingFiles) {
    // A file that is not a database: not initialised, not restricted, intact.
    auto junk = dir / "junk.sqlite";
    std::string content(4096, 'j');
    ASSERT_FALSE(files::writeAtomic(junk, content, 0644));
    // SQLite does not read the header when it opens a file, so the wrong content shows up at the
    // first statement and gives the sentence about initialising. The folder below fails in the
    // open itself.
    EXPECT_EQ(homeErrorOf([&] { HomeDatabase db(junk); }), "Home storage could not be initialised.");
    EXPECT_EQ(files::modeOf(junk), 0644u);
    EXPECT_EQ(files::readFile(junk), content);

    // A folder where the database should be cannot be opened.
    auto folder = dir / "folder.sqlite";
    std::filesystem::create_directory(folder);
    EXPECT_EQ(homeErrorOf([&] { HomeDatabase db(folder); }),
              "Home storage could not be opened. Existing files were preserved.");

    // A home folder that cannot be created is the file system's error.
    ASSERT_FALSE(files::writeAtomic(dir / "plain", "x"));
    // "plain" is a file, so no folder can be made below it. This happens before SQLite is
    // involved, and the error is passed on unchanged.
    EXPECT_THROW(HomeDatabase(dir / "plain" / "home" / "home.sqlite"), std::filesystem::filesystem_error);
}

TEST_F(HomeDatabaseTest, DamagedStoreIsRefusedByItsNameAndNeverWritten) {
    {
        HomeDatabase db(path);
        // Forty records of about 600 bytes do not fit on one page of the usual size, so the table
        // spreads over several pages.
        for (int i = 0; i < 40; ++i) db.write("record." + std::to_string(i), Json{{"text", std::string(600, 'r')}});
    }
    // Read after the store has closed: the last connection moves the write-ahead log into the main
    // file, so this copy is complete without side files.
    const std::string intact = files::readFile(path).value_or("");
    const std::size_t pageSize = std::stoul(sqlite(path, "PRAGMA page_size;"));
    auto rootPage = [&](const std::string& name) {
        return std::stoul(sqlite(path, "SELECT rootpage FROM sqlite_schema WHERE name='" + name + "';"));
    };
    struct Case {
        const char* name;
        std::size_t page;
    };
    // Table and index are damaged in turn, because each is stored in pages of its own. A check
    // that followed only the table would miss a broken index, and lookups by id depend on it.
    const Case cases[] = {
        {"the records table's root page", rootPage("records")},
        {"the record ids' index page", rootPage("sqlite_autoindex_records_1")},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Page 1 holds the file header and the schema. Damage there would make the file
        // unrecognisable as a database, which is a different failure from the one tested here.
        ASSERT_GT(c.page, 1u);
        auto damaged = dir / ("damaged" + std::to_string(++index)) / "home.sqlite";
        std::string bytes = intact;
        // Pages count from 1, so page 3 at 4096 bytes a page starts at offset 8192. The
        // replacement has the same length, which leaves the other pages where they were.
        bytes.replace((c.page - 1) * pageSize, pageSize, std::string(pageSize, '\xa5'));
        std::filesystem::create_directories(damaged.parent_path());
        ASSERT_FALSE(files::writeAtomic(damaged, bytes, 0644));

        const std::string sentence = "The home's record store \u201c" + damaged.string() +
                                     "\u201d is damaged. Orvello has not changed it; restore the file from a copy.";
        // The second attempt shows that the first left nothing behind that would change the
        // outcome, such as a repaired page or a side file.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                HomeDatabase db(damaged);
                ADD_FAILURE() << "the damaged store opened";
            } catch (const HomeError& error) {
                EXPECT_EQ(error.message(), sentence);
                EXPECT_TRUE(error.cause().starts_with(damaged.string() + ": ")) << error.cause();
            }
        }
        // Compared as a plain condition so that a failure does not print two binary files. The
        // mode below must stay 0644 as well: a refused store does not even have its permissions
        // narrowed.
        EXPECT_TRUE(files::readFile(damaged) == bytes) << "the damaged file was written to";
        EXPECT_EQ(files::modeOf(damaged), 0644u);
    }
    HomeDatabase db(path);
    EXPECT_EQ(db.read("record.7"), (Json{{"text", std::string(600, 'r')}})) << "the intact store opens as before";
}

TEST_F(HomeDatabaseTest, StoreFailuresGiveTheirSentencesAndKeepThePreviousBody) {
    HomeDatabase db(path);
    db.write("home", Json{{"v", 1}});

    // A statement SQLite refuses to run keeps the body that was there.
    sqlite(path, "CREATE TRIGGER refuse BEFORE UPDATE ON records BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // The trigger reacts to updates alone, so the test relies on "home" already existing and on
    // the store rewriting it in place.
    EXPECT_EQ(homeErrorOf([&] {
                  db.write("home", Json{{"v", 2}});
              }),
              "Your change was not saved. Check available disk space and retry.");
    EXPECT_EQ(db.read("home"), (Json{{"v", 1}}));
    // A failed write leaves the store ready for the next one.
    sqlite(path, "DROP TRIGGER refuse;");
    db.write("home", Json{{"v", 2}});
    EXPECT_EQ(db.read("home"), (Json{{"v", 2}}));
    EXPECT_EQ(sqlite(path, "SELECT body FROM records WHERE id='home';"), "{\"v\":2}\n")
        << "another connection sees the write: no statement keeps a transaction open";

    // A store whose records cannot be written to cannot prepare a write.
    sqlite(path,
           "DROP TABLE records;"
           "CREATE VIEW records AS SELECT 'home' AS id, CAST('{\"v\":1}' AS BLOB) AS body;");
    // Opening still succeeds, as something named records exists and can be read. SQLite cannot
    // insert into a plain view, so the write already fails when its statement is prepared, hence a
    // different sentence from the one above.
    HomeDatabase reopened(path);
    EXPECT_EQ(homeErrorOf([&] {
                  reopened.write("home", Json{{"v", 3}});
              }),
              "Your change could not be prepared for saving.");
    EXPECT_EQ(reopened.read("home"), (Json{{"v", 1}}));
}

TEST_F(HomeDatabaseTest, SingleCallsFromSeveralThreadsAtOnceEachDoTheirOwnWork) {
    HomeDatabase db(path);
    constexpr int kThreads = 6;
    constexpr int kRounds = 40;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t. The rest is shared by
        // reference, which is fine since the threads are joined before those objects go away.
        threads.emplace_back([&, t] {
            std::string id = "command." + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                db.write(id, Json{{"thread", t}, {"round", i}});
                // No other thread uses this id, so a differing result means that calls on the
                // shared store mixed up their ids, bodies or results.
                if (db.read(id) != Json{{"thread", t}, {"round", i}}) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        // The last round is 39, so an earlier one here would mean a lost write.
        EXPECT_EQ(db.read("command." + std::to_string(t)), (Json{{"thread", t}, {"round", kRounds - 1}}));
    }
}

TEST_F(HomeDatabaseTest, FailedCommitLosesOnlyThatTransactionAndTheStoreStaysUsable) {
    {
        HomeDatabase db(path);
        db.write("home", Json{{"v", "committed"}});
    }
    // The commit is made to fail by forbidding file growth in a child process
    // right before it (its writes are still in the page cache until then).
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // By default, exceeding the file size limit kills the process; with SIGXFSZ ignored the
        // write fails with an error that SQLite can report. The original limit is kept so that it
        // can be restored.
        rlimit original{};
        ::getrlimit(RLIMIT_FSIZE, &original);
        int code = 0;
        try {
            HomeDatabase db(path);
            try {
                db.transaction([&] {
                    db.write("home", Json{{"v", "lost"}});
                    rlimit none = original;
                    // Only the soft limit is lowered, which the process may raise again. It is set
                    // after the write inside the body, so the write succeeds and the commit is the
                    // first step to need file space.
                    none.rlim_cur = 0;
                    ::setrlimit(RLIMIT_FSIZE, &none);
                });
                // Reached only if the commit went through. The codes carry the result to the
                // parent, since a failed expectation in the child would not be counted there.
                code = 10;
            } catch (const HomeError& error) {
                if (std::string(error.what()) != "Your settings could not be committed.") code = 11;
            }
            ::setrlimit(RLIMIT_FSIZE, &original);
            // With the limit lifted, the same connection must accept a new transaction, so the
            // failed one may not be left open. It is skipped after an earlier failure, whose code
            // is then kept.
            if (code == 0) db.transaction([&] { db.write("floorPlan", Json{{"v", "after"}}); });
        } catch (...) {
            code = 12;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Any of the codes makes the child's result differ from 0; the message tells the reader what
    // each one means.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: commit did not fail, 11: wrong sentence, 12: store unusable after";

    HomeDatabase db(path);
    // The parent opens the file afresh, so what it sees came from disk: the lost value left no
    // trace, and the later transaction is there.
    EXPECT_EQ(db.read("home"), (Json{{"v", "committed"}}));
    EXPECT_EQ(db.read("floorPlan"), (Json{{"v", "after"}}));
    EXPECT_EQ(sqlite(path, "PRAGMA integrity_check;"), "ok\n");
}

TEST(HomeErrorTest, DescriptionIsExactlyTheSentence) {
    HomeError error("Home storage is busy. Please retry.");
    // what() has to give the bare sentence without a prefix, so code that catches a plain
    // std::exception can show the same text as message().
    EXPECT_STREQ(error.what(), "Home storage is busy. Please retry.");
    EXPECT_EQ(error.message(), "Home storage is busy. Please retry.");
}

}  // namespace
