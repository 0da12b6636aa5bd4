/*
 * Checks atomic writes, bounded reads, private folders and ISO 8601 text, using real files in a
 * temporary folder for each file test. Writes and folder calls return an error, so ASSERT_FALSE on
 * them means success, while reads and date parsing give an optional-like value, where false means
 * refusal. The folder tests first widen modes with chmod, then call ensurePrivateFolder and read
 * the modes back, which shows both a narrowing and the lack of one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "core/runtime/dates.h"
#include "core/runtime/files.h"
#include "tests/support/test_support.h"

using namespace brindle;

namespace {

TEST(Files, AtomicWriteReplacesWholeFileWithItsMode) {
    testsupport::TempDir dir;
    auto path = dir / "secret";
    ASSERT_FALSE(files::writeAtomic(path, "one", files::kPrivateFile));
    EXPECT_EQ(files::modeOf(path), 0600u);
    // The second write meets an existing target, which must be replaced as a whole, with no rest
    // of the old content.
    ASSERT_FALSE(files::writeAtomic(path, "two two", files::kPrivateFile));
    EXPECT_EQ(files::readFile(path), "two two");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // The parent folder does not exist, and a write reports that instead of creating it.
    EXPECT_TRUE(files::writeAtomic(dir / "missing" / "x", "data"));
    EXPECT_FALSE(files::readFile(dir / "nothing"));
    // The file holds 7 bytes against a limit of 3: the read is refused, not cut short.
    EXPECT_FALSE(files::readFile(path, 3));  // over the size limit
    // A pipe nobody writes to is refused at once instead of blocking.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(files::readFile(dir / "pipe"));
    EXPECT_FALSE(files::readFile(dir.path()));
}

TEST(Files, StreamedAtomicWriteKeepsTheTargetWhenFillingFails) {
    testsupport::TempDir dir;
    auto path = dir / "clip";
    ASSERT_FALSE(files::writeAtomic(path, "old"));
    // Writes some bytes before it reports the error, so a version that filled the target directly
    // would be caught with "half of it" in place of "old".
    auto failing = [](int fd) {
        files::writeAll(fd, "half of it");
        return std::make_error_code(std::errc::io_error);
    };
    // The error of the filling function comes back unchanged, and the entry count below shows that
    // the partial file is gone.
    EXPECT_EQ(files::writeAtomicWith(path, failing), std::make_error_code(std::errc::io_error));
    EXPECT_EQ(files::readFile(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // The three parts go through one descriptor and must end up joined in order. An error code
    // tests true on failure, so the first failed part ends the filling.
    ASSERT_FALSE(files::writeAtomicWith(path, [](int fd) {
        for (int part = 0; part < 3; ++part)
            if (auto error = files::writeAll(fd, "part ")) return error;
        return std::error_code{};
    }));
    EXPECT_EQ(files::readFile(path), "part part part ");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Files, PrivateFolderWithParents) {
    testsupport::TempDir dir;
    auto nested = dir / "a" / "b" / "c";
    ASSERT_FALSE(files::ensurePrivateFolder(nested));
    EXPECT_EQ(files::modeOf(nested), 0700u);
    // Parents made on the way get the private mode too, not just the last folder.
    EXPECT_EQ(files::modeOf(dir / "a"), 0700u);
    ::chmod(nested.c_str(), 0755);
    // The folder exists by now with mode 0755, and the call has to bring it back to 0700.
    ASSERT_FALSE(files::ensurePrivateFolder(nested));
    EXPECT_EQ(files::modeOf(nested), 0700u);
    ASSERT_FALSE(files::writeAtomic(dir / "file", "x"));
    EXPECT_TRUE(files::ensurePrivateFolder(dir / "file"));
}

TEST(Files, AnOwnPrivateFolderIsNarrowedButALinkAFileOrAnotherUsersFolderIsLeftAsItIs) {
    testsupport::TempDir dir;
    namespace fs = std::filesystem;
    const auto own = files::ExistingFolder::narrowOwn;
    auto nested = dir / "made" / "inner";
    ASSERT_FALSE(files::ensurePrivateFolder(nested, own));
    EXPECT_EQ(files::modeOf(nested), 0700u);
    ::chmod(nested.c_str(), 0755);
    ASSERT_FALSE(files::ensurePrivateFolder(nested, own));
    EXPECT_EQ(files::modeOf(nested), 0700u) << "its own folder is narrowed";

    // The target starts at 0755, so a call that followed the link and narrowed it would show as
    // 0700 in the checks at the end.
    auto target = dir / "target";
    fs::create_directory(target);
    ::chmod(target.c_str(), 0755);
    ASSERT_FALSE(files::writeAtomic(dir / "file", "x"));
    ::chmod((dir / "file").c_str(), 0644);
    fs::create_directory_symlink(target, dir / "link");
    fs::create_symlink(dir / "file", dir / "link-to-file");
    struct Case {
        const char* what;
        fs::path path;
        std::errc refusal;
    };
    // The trailing slash has a case of its own because it makes the system resolve the link: a
    // look at the path as written would see the target folder and not the link.
    std::vector<Case> cases = {
        {"a link to a folder", dir / "link", std::errc::operation_not_permitted},
        {"a link written with a trailing slash", fs::path((dir / "link").string() + "/"),
         std::errc::operation_not_permitted},
        {"a link to a file", dir / "link-to-file", std::errc::operation_not_permitted},
        {"a file", dir / "file", std::errc::not_a_directory},
    };
    // Only root can give a folder to another user.
    if (::geteuid() == 0) {
        // This case is added only when running as root, so the check of its mode below has the
        // same condition.
        fs::create_directory(dir / "foreign");
        ::chmod((dir / "foreign").c_str(), 0755);
        ASSERT_EQ(::chown((dir / "foreign").c_str(), 65534, 65534), 0);
        cases.push_back({"another user's folder", dir / "foreign", std::errc::operation_not_permitted});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(files::ensurePrivateFolder(c.path, own), std::make_error_code(c.refusal));
    }
    EXPECT_EQ(files::modeOf(target), 0755u) << "a link's folder is not narrowed";
    EXPECT_EQ(files::modeOf(dir / "file"), 0644u);
    if (::geteuid() == 0) EXPECT_EQ(files::modeOf(dir / "foreign"), 0755u) << "another user's folder is not narrowed";
}

// Tries many spellings of a path that passes through a link, in both modes for an existing folder,
// and expects one refusal for them all, with nothing narrowed or created. Spellings without a link
// must still be accepted.
TEST(Files, AFolderReachedThroughALinkIsNoPrivateFolderHoweverThePathIsSpelled) {
    testsupport::TempDir dir;
    namespace fs = std::filesystem;
    // The link's folder lies elsewhere, so its ".." is no folder the path names.
    auto target = dir / "elsewhere" / "target";
    fs::create_directories(target / "sub");
    fs::create_directory_symlink(target, dir / "link");
    fs::create_directories(dir / "plain" / "inner");
    // Joins as text, because the / operator of fs::path would drop the folder on its left when the
    // right side begins with a slash.
    auto text = [&](const char* rest) { return fs::path(dir.path().string() + rest); };
    for (const fs::path& folder : {dir / "elsewhere", target, target / "sub", dir / "plain", dir / "plain" / "inner"})
        ::chmod(folder.c_str(), 0755);

    // "/link/.." shows why the text cannot simply be shortened: the system reaches "elsewhere"
    // through it, while removing "link/.." from the text gives the temporary folder. In
    // "/missing/../link" the first part does not exist and must not be made before the link is
    // noticed.
    const std::vector<std::pair<const char*, fs::path>> refused = {
        {"<link>", text("/link")},
        {"<link>/", text("/link/")},
        {"<link>/.", text("/link/.")},
        {"<link>/./", text("/link/./")},
        {"<link>/..", text("/link/..")},
        {"<dir>/<link>/sub", text("/link/sub")},
        {"<dir>/<link>/missing", text("/link/missing")},
        {"<dir>/./<link>/.", text("/./link/.")},
        {"<dir>/plain/../<link>/sub", text("/plain/../link/sub")},
        {"<dir>/missing/../<link>", text("/missing/../link")},
    };
    // The order matters: the second round sets the target to 0700, after which the 0755 checks of
    // the first could not hold.
    for (auto existing : {files::ExistingFolder::narrowOwn, files::ExistingFolder::mustBePrivate}) {
        // A private target would pass every other test of mustBePrivate.
        if (existing == files::ExistingFolder::mustBePrivate) ::chmod(target.c_str(), 0700);
        for (const auto& [what, path] : refused) {
            SCOPED_TRACE(what);
            EXPECT_EQ(files::ensurePrivateFolder(path, existing),
                      std::make_error_code(std::errc::operation_not_permitted));
        }
        // Checked only in this round, since the test itself changes the target's mode for the
        // other.
        if (existing == files::ExistingFolder::narrowOwn) {
            EXPECT_EQ(files::modeOf(target), 0755u) << "the link's folder was narrowed";
            EXPECT_EQ(files::modeOf(target / "sub"), 0755u) << "a folder in the link's folder was narrowed";
            EXPECT_EQ(files::modeOf(dir / "elsewhere"), 0755u) << "the folder above the link's was narrowed";
        }
        EXPECT_FALSE(fs::exists(target / "missing")) << "a folder was made in the link's folder";
        EXPECT_FALSE(fs::exists(dir / "missing")) << "a folder was made on the way to a link";
    }

    // Spellings that reach a folder without a link still work.
    const std::vector<std::pair<const char*, fs::path>> accepted = {
        {"a plain folder", text("/plain/inner")},
        {"<dir>/./x", text("/./plain")},
        {"a folder and its \"..\"", text("/plain/inner/..")},
        {"a trailing \".\"", text("/plain/inner/.")},
        {"a new folder", text("/made/./new")},
    };
    for (const auto& [what, path] : accepted) {
        SCOPED_TRACE(what);
        ASSERT_FALSE(files::ensurePrivateFolder(path, files::ExistingFolder::narrowOwn));
        EXPECT_EQ(files::modeOf(path), 0700u);
    }
}

TEST(Dates, InternetDateTimeForms) {
    // The seconds stand for 14:03:22 UTC on 1 May 2024. The extra 45 ms show which form drops the
    // fraction and that the other pads it to three digits, .045.
    auto t = dates::WallTime(std::chrono::seconds(1714572202)) + std::chrono::milliseconds(45);
    EXPECT_EQ(dates::iso8601(t), "2024-05-01T14:03:22Z");
    EXPECT_EQ(dates::iso8601Fractional(t), "2024-05-01T14:03:22.045Z");
    EXPECT_EQ(dates::iso8601(t, 7200), "2024-05-01T16:03:22+02:00");
    // The offset is in seconds: -18000 - 1800 = -19800, which is -05:30. The local time becomes
    // 08:33:22, and the sign covers hours and minutes alike.
    EXPECT_EQ(dates::iso8601(t, -5 * 3600 - 1800), "2024-05-01T08:33:22-05:30");
    EXPECT_EQ(dates::parseIso8601("2024-05-01T16:03:22+02:00"), dates::WallTime(std::chrono::seconds(1714572202)));
    EXPECT_EQ(dates::parseIso8601("2024-05-01T14:03:22.045Z"), t);
    // In order: empty, no time, month 13, no zone, and a character after the zone.
    for (const char* bad : {"", "2024-05-01", "2024-13-01T00:00:00Z", "2024-05-01T14:03:22", "2024-05-01T14:03:22Zx"})
        EXPECT_FALSE(dates::parseIso8601(bad)) << bad;
}

}  // namespace
