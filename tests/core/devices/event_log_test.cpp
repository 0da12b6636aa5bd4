/*
 * Runs EventLog against real files in a temporary folder, with time taken from a virtual clock and
 * the zone set to UTC unless a test picks another. An entry is a stamp, a space and the text on
 * one line; most checks rebuild that line from the same clock and compare the whole file. A log
 * over the size limit is cut to its newest part before the entry is added, while a target that
 * cannot be written loses the entry without an error. The closing table covers describe, which
 * turns a JSON command list into code=value text.
 */
#include "core/devices/event_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <regex>
#include <string>

#include "core/runtime/clock.h"
#include "core/runtime/dates.h"
#include "core/runtime/files.h"
#include "tests/support/test_support.h"

using namespace brindle;
namespace fs = std::filesystem;

namespace {

// The limit is 256 KiB and the kept part is half of it, so after a cut about 128 KiB of new
// entries fit before the next one. Both are the test's own copies and must follow EventLog if its
// sizes change.
constexpr std::size_t kLimit = 262'144;
constexpr std::size_t kKept = 131'072;

// Sets the process time zone for the life of the object.
class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        // Copied into a string, because the pointer from getenv may no longer be valid once setenv
        // replaces the variable.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        set(tz);
    }
    ~TimeZone() {
        // An unset TZ means the system's zone while an empty one means UTC, so a variable that was
        // absent has to be removed, not set to "".
        if (saved_) {
            set(saved_->c_str());
        } else {
            ::unsetenv("TZ");
            ::tzset();
        }
    }
    // Static, so a test can switch zones while the fixture's object still holds the original to
    // restore. The tzset call makes the C library reread the variable.
    static void set(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

mode_t currentUmask() {
    // The mask can only be read by replacing it, so it is zero for the whole process until the
    // next call puts it back.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

void writeRaw(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string contentOf(const fs::path& path) { return files::readFile(path).value_or("<unreadable>"); }

// Whole lines "line 000001 ....\n" of 32 bytes, cut to exactly `size` bytes.
std::string filler(std::size_t size) {
    std::string text;
    for (int n = 0; text.size() < size; ++n) {
        char line[40];
        std::snprintf(line, sizeof line, "line %06d %020d\n", n, n);
        text += line;
    }
    text.resize(size);
    return text;
}

class EventLogTest : public ::testing::Test {
protected:
    testsupport::VirtualClock clock;
    testsupport::TempDir dir;
    TimeZone zone{"UTC0"};

    // Reads the clock when called, so build the expected line before advancing time past the
    // write. The offset is in seconds east of UTC and must match the zone in force.
    std::string entry(const std::string& line, long offset = 0) {
        return dates::iso8601(Clock::wallNow(), offset) + " " + line + "\n";
    }
};

TEST_F(EventLogTest, FirstWriteCreatesTheFileWithTheOneEntry) {
    EventLog log(dir.path());
    EXPECT_EQ(log.path(), dir.path() / "events.log");
    EXPECT_FALSE(fs::exists(log.path()));  // construction touches nothing
    log.write("light.kitchen brightness=40");
    EXPECT_EQ(contentOf(log.path()), entry("light.kitchen brightness=40"));
    // The log is for a person to read: default permissions, not owner-only.
    EXPECT_EQ(files::modeOf(log.path()), 0666 & ~currentUmask());
    // Nothing but the log is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(EventLogTest, LinesAreAppendedInOrderAndKeptAsGiven) {
    EventLog log(dir.path());
    log.write("first");
    Clock::advance(std::chrono::seconds(61));
    log.write("second  with  spaces, \"quotes\" and ünïcode");
    log.write("");
    std::string content = contentOf(log.path());
    // The first entry was stamped 61 seconds earlier, so the stamps are matched by shape; only the
    // last one is compared exactly, below.
    std::regex lines(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ first\n)"
                     R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ second  with  spaces, "quotes" and ünïcode\n)"
                     R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \n)");
    EXPECT_TRUE(std::regex_match(content, lines)) << content;
    EXPECT_TRUE(content.ends_with(entry("")));
}

TEST_F(EventLogTest, StampCarriesTheLocalZoneOffset) {
    // POSIX zone texts count hours west of UTC, so the sign is reversed: "XXX-2" lies two hours
    // east, giving 7200 seconds and "+02:00".
    struct Case {
        const char* tz;
        long offset;
        const char* suffix;
    } cases[] = {
        {"UTC0", 0, "Z "},
        {"XXX-2", 7200, "+02:00 "},
        {"XXX+3", -10800, "-03:00 "},
        {"XXX-5:30", 19800, "+05:30 "},
    };
    for (const auto& c : cases) {
        TimeZone::set(c.tz);
        EventLog log(dir.path());
        log.write("x");
        std::string content = contentOf(log.path());
        EXPECT_EQ(content, entry("x", c.offset)) << c.tz;
        // Date, "T" and time take 10 + 1 + 8 = 19 characters, so the zone must start at index 19.
        EXPECT_EQ(content.substr(19, std::string(c.suffix).size()), c.suffix) << content;  // no fraction
        fs::remove(log.path());
    }
}

// Moves the virtual wall clock forward to `time` (seconds since 1970, UTC).
void advanceWallTo(std::time_t time) {
    auto target = std::chrono::system_clock::from_time_t(time);
    // A fatal assertion returns from this helper only; the calling test carries on with the clock
    // unmoved.
    ASSERT_GT(target, Clock::wallNow());
    Clock::advance(std::chrono::duration_cast<Clock::duration>(target - Clock::wallNow()));
}

std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute, second);
    return std::chrono::system_clock::to_time_t(dates::parseIso8601(text).value());
}

// The day of the last Sunday of a month.
int lastSunday(int year, int month) {
    // Counts down until a Sunday inside the month turns up; tm_mon starts at 0, hence month - 1.
    // In March 2025 the 31st is a Monday, so the result is 30.
    for (int day = 31;; --day) {
        std::time_t t = utc(year, month, day, 12, 0, 0);
        std::tm tm{};
        gmtime_r(&t, &tm);
        if (tm.tm_mon == month - 1 && tm.tm_wday == 0) return day;
    }
}

TEST_F(EventLogTest, StampFollowsDaylightSavingOfTheZoneAtEachWrite) {
    TimeZone::set("Europe/Berlin");
    std::tm today{};
    std::time_t now = std::chrono::system_clock::to_time_t(Clock::wallNow());
    gmtime_r(&now, &today);
    int year = today.tm_year + 1900 + 1;  // a whole winter and summer ahead
    int spring = lastSunday(year + 1, 3);
    int autumn = lastSunday(year + 1, 10);
    // Made in December; each step on the way is in the future of the last.
    advanceWallTo(utc(year, 12, 15, 12, 0, 0));
    // One object serves all the steps, so an offset remembered from this winter start would give
    // wrong stamps in summer.
    EventLog log(dir.path());
    // Each change is tested on both sides. In spring the local time jumps from 01:59:59 to
    // 03:00:00; in autumn 02:59:59 is followed by 02:00:00, and only the offset tells the repeated
    // hour apart.
    struct Step {
        std::time_t at;
        std::string local;
    } steps[] = {
        {utc(year, 12, 15, 12, 0, 0), "-12-15T13:00:00+01:00"},
        // Summer time begins at 01:00 UTC on the last Sunday of March...
        {utc(year + 1, 3, spring, 0, 59, 59), "-03-" + std::to_string(spring) + "T01:59:59+01:00"},
        {utc(year + 1, 3, spring, 1, 0, 0), "-03-" + std::to_string(spring) + "T03:00:00+02:00"},
        {utc(year + 1, 7, 15, 12, 0, 0), "-07-15T14:00:00+02:00"},
        // ... and ends at 01:00 UTC on the last Sunday of October.
        {utc(year + 1, 10, autumn, 0, 59, 59), "-10-" + std::to_string(autumn) + "T02:59:59+02:00"},
        {utc(year + 1, 10, autumn, 1, 0, 0), "-10-" + std::to_string(autumn) + "T02:00:00+01:00"},
    };
    std::string expected;
    for (const auto& step : steps) {
        // The clock already stands at the first step, and advanceWallTo insists on a later time.
        if (step.at > std::chrono::system_clock::to_time_t(Clock::wallNow())) advanceWallTo(step.at);
        log.write("x");
        int stepYear = step.local.starts_with("-12") ? year : year + 1;
        expected += std::to_string(stepYear) + step.local + " x\n";
    }
    EXPECT_EQ(contentOf(log.path()), expected);
}

TEST_F(EventLogTest, MissingFolderLosesTheEntryQuietly) {
    EventLog log(dir.path() / "Providers");
    log.write("lost");
    EXPECT_FALSE(fs::exists(dir.path() / "Providers"));
}

TEST_F(EventLogTest, FileAtTheLimitIsAppendedToAndOneByteMoreIsCut) {
    const auto path = dir.path() / "events.log";
    EventLog log(dir.path());

    const std::string atLimit = filler(kLimit);
    writeRaw(path, atLimit);
    // The size is checked before the entry is added, without counting it, so this write may take
    // the file past the limit.
    log.write("appended");
    EXPECT_EQ(contentOf(path), atLimit + entry("appended"));

    const std::string over = filler(kLimit + 1);
    writeRaw(path, over);
    // The kept part starts at byte 262,145 - 131,072 = 131,073, which falls inside a line. The
    // rest of that line is dropped so that the log still begins with a whole one.
    log.write("after cut");
    std::string content = contentOf(path);
    // The newest 131,072 bytes, from the first line start within them on.
    std::string tail = over.substr(over.size() - kKept);
    std::string expected = tail.substr(tail.find('\n') + 1) + entry("after cut");
    EXPECT_EQ(content, expected);
    EXPECT_LE(content.size(), kKept + entry("after cut").size());
    EXPECT_TRUE(content.starts_with("line ")) << content.substr(0, 40);
    EXPECT_EQ(files::modeOf(path), 0666 & ~currentUmask());

    // After the cut the file grows by appending again.
    log.write("next");
    EXPECT_EQ(contentOf(path), expected + entry("next"));
}

TEST_F(EventLogTest, CutWithoutALineFeedKeepsTheWholeTail) {
    const auto path = dir.path() / "events.log";
    // The only line feed is at index 4, far before the kept part. Skipping to the next line start
    // would find none, so the tail stays whole instead of being lost.
    std::string over = "head\n" + std::string(kLimit + 1 - 5, 'y');
    ASSERT_EQ(over.size(), kLimit + 1);
    writeRaw(path, over);
    EventLog log(dir.path());
    log.write("entry");
    EXPECT_EQ(contentOf(path), std::string(kKept, 'y') + entry("entry"));
}

TEST_F(EventLogTest, MuchLargerFileIsCutToTheNewestPart) {
    const auto path = dir.path() / "events.log";
    const std::string huge = filler(3 * 1024 * 1024 + 7);
    writeRaw(path, huge);
    EventLog log(dir.path());
    log.write("entry");
    std::string tail = huge.substr(huge.size() - kKept);
    EXPECT_EQ(contentOf(path), tail.substr(tail.find('\n') + 1) + entry("entry"));
}

TEST_F(EventLogTest, SomethingElseNamedLikeTheLogIsLeftAlone) {
    const auto path = dir.path() / "events.log";
    fs::create_directory(path);
    EventLog log(dir.path());
    log.write("lost");
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_TRUE(fs::is_empty(path));

    fs::remove(path);
    // A pipe nobody reads must neither hang the write nor be replaced.
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // Opening a pipe for writing normally blocks until a reader appears, so a plain open would
    // hang the test here.
    log.write("lost");
    EXPECT_TRUE(fs::is_fifo(path));
}

// An existing log that this process may not write keeps its content: the
// entry is lost, the log is not replaced by a file holding only the entry.
TEST_F(EventLogTest, UnwritableExistingLogIsNotReplaced) {
    const auto folder = dir.path() / "Providers";
    fs::create_directory(folder);
    const auto path = folder / "events.log";
    const std::string old = "2024-05-01T14:03:22Z earlier line\n";
    writeRaw(path, old);

    // Root ignores file permissions, so a read-only mode proves something only for an ordinary
    // user.
    if (::geteuid() != 0) {
        ::chmod(path.c_str(), 0444);
        EventLog log(folder);
        log.write("lost");
        EXPECT_EQ(contentOf(path), old);
        return;
    }
    // As root, write from a child that runs as nobody: the folder is
    // writable to it (so the file could be replaced), the log is not.
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0777);
    ::chmod(path.c_str(), 0644);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, since after setuid the process may no longer change it. Exit code
        // 2 keeps a failed switch apart from a write that returned. Ending with _exit stops the
        // child from running the rest of the test and the fixture's cleanup.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        EventLog log(folder);
        log.write("lost");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(contentOf(path), old);
    // The log must be the only entry, so an attempt to replace it may not leave a temporary file
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(EventLogDescribe, CodeAndValueList) {
    // Strings appear without quotes and other values as JSON. A missing key becomes "?", whereas a
    // value that is present but null prints as null. Anything but an array gives an empty text.
    struct Case {
        const char* commands;
        const char* expected;
    } cases[] = {
        {R"([])", ""},
        {R"([{"code":"switch_led","value":true},{"code":"bright_value_v2","value":500}])",
         "switch_led=true bright_value_v2=500"},
        {R"([{"code":"switch_led"}])", "switch_led=?"},
        {R"([{"value":false}])", "?=false"},
        {R"([{}])", "?=?"},
        {R"([{"code":"work_mode","value":"colour"},{"code":"temp_set","value":-3}])", "work_mode=colour temp_set=-3"},
        {R"([{"code":"mode","value":"a b"}])", "mode=a b"},
        {R"([{"code":"temp","value":21.5},{"code":"t2","value":500.0}])", "temp=21.5 t2=500.0"},
        {R"([{"code":"x","value":null}])", "x=null"},
        {R"([{"code":"x","value":[1,"a"]},{"code":7,"value":{"b":1}}])", R"(x=[1,"a"] 7={"b":1})"},
        {R"({"code":"x","value":1})", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EventLog::describe(Json::parse(c.commands)), c.expected) << c.commands;
    }
    // Built in code because JSON text has no way to write infinity; the library's own output would
    // be null, hiding the value.
    Json nonFinite = Json::array({Json{{"code", "x"}, {"value", std::numeric_limits<double>::infinity()}}});
    EXPECT_EQ(EventLog::describe(nonFinite), "x=inf");
}

}  // namespace
