#include "app/web/recording_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <fstream>
#include <functional>

#include "app/storage/home_error.h"
#include "core/runtime/files.h"
#include "tests/app/web/web_test_fakes.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using brindle::Json;

// The first eight characters of an id show up in the file name the save dialog proposes, so this
// one gives Orvello-0a1b2c3d.mp4.
const std::string kLocal = "0a1b2c3d-4e5f-4a7b-8c9d-aabbccddeeff";
const std::string kCloud = "9f8e7d6c-5b4a-4938-a7b6-c5d4e3f2a1b0";
const std::string kBoth = "11111111-2222-4333-8444-555555555555";

// The model's recordings, its runtime folder and a cloud that serves clips
// from memory, as the real one does: the destination replaced whole or left
// alone, a file-system failure raised as such.
class FakeClips : public orvello::ClipLibrary {
public:
    std::vector<Json> recordings() const override { return list; }
    fs::path runtimeDirectory() const override { return runtime; }
    // The id is taken by value, so the coroutine's frame owns it. It is logged before the refusal
    // is thrown, so a refused call still counts as one that reached the cloud.
    brindle::Task<std::string> playback(std::string id) override {
        played.push_back(id);
        if (refusal) throw orvello::HomeError(*refusal);
        co_return "https://clips.example/" + id + "?signature=x";
    }
    brindle::Task<void> download(std::string id, fs::path destination) override {
        // Only the file name is logged, which is enough to tell the chosen file from a temporary
        // one beside it.
        downloads.push_back(id + " -> " + destination.filename().string());
        // Thrown before anything is written, so a refused download leaves an existing destination
        // as it was.
        if (refusal) throw orvello::HomeError(*refusal);
        if (auto error = brindle::files::writeAtomic(destination, cloudBytes))
            throw fs::filesystem_error("The clip could not be saved", destination, error);
        co_return;
    }

    std::vector<Json> list;
    fs::path runtime;
    std::string cloudBytes = std::string(4096, 'c');
    // While set, both cloud calls fail with this text; it stays in force until a test clears it.
    std::optional<std::string> refusal;
    std::vector<std::string> played;
    std::vector<std::string> downloads;
};

// The host is created with a model, but the clip functions get their recordings from `clips`, so
// this one answers with next to nothing.
class NoModel : public orvello::HostModel {
public:
    Json snapshot() const override { return Json{{"platform", "macos"}}; }
    Json home() const override { return Json::object(); }
    Json floorPlan() const override { return Json::object(); }
    brindle::Task<Json> handle(std::string, Json) override { co_return Json::object(); }
    void restoreHome(const Json&) override {}
};

class RecordingFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        clips.runtime = dir / "Home folder" / "RuntimeData";
        // The first record has no storage and is handled as a local clip. kBoth appears twice,
        // once local and once cloud, and neither record has a name. Tests rename the kLocal record
        // as `list[0]`, so it must stay first.
        clips.list = {
            Json{{"id", kLocal}, {"status", "saved"}, {"name", "Porch at dusk"}},
            Json{{"id", kBoth}, {"status", "saved"}, {"storage", "local"}},
            Json{{"id", kCloud}, {"status", "saved"}, {"storage", "cloud"}, {"name", "Garden"}},
            Json{{"id", kBoth}, {"status", "saved"}, {"storage", "cloud"}},
        };
        NativeWebHost::Dependencies d;
        d.executor = io.get_executor();
        d.model = std::make_shared<NoModel>();
        d.view = std::make_shared<webfakes::ScriptView>();
        host = NativeWebHost::create({}, std::move(d));
        // A local clip is described by what its open file holds.
        host->onPlayRecording = [this](const orvello::PlaybackClip& clip, const std::string& title) {
            std::string source = clip.address;
            // Reading through the descriptor proves the host got a file it can use, not just a
            // path. Without a file the address is logged as it is, and that is empty for a local
            // clip that is missing.
            if (clip.file) source = "file: " + brindle::files::readOpenFile(clip.file->get()).value_or("<unreadable>");
            playing.push_back(source + " | " + title);
        };
        // Exports go here and tests list this folder, so it must exist even when nothing is saved.
        // The runtime folder is left out; writeLocalClip makes it when needed.
        fs::create_directories(dir / "out");
    }
    using NativeWebHost = orvello::NativeWebHost;

    Json run(brindle::Task<Json> task) { return webfakes::answerOf(io, std::move(task)); }
    // Gives a task without a result an empty object as its answer, so playing can go through the
    // same `run` as exporting and success reads as {}.
    static brindle::Task<Json> played(brindle::Task<void> task) {
        co_await std::move(task);
        co_return Json::object();
    }
    Json play(Json params) { return run(played(orvello::playRecording(clips, *host, std::move(params)))); }
    Json exportClip(Json params) { return run(orvello::exportRecording(clips, panels, std::move(params))); }

    fs::path writeLocalClip(const std::string& id, const std::string& bytes) {
        fs::path file = orvello::localClipFile(clips.runtime, id);
        fs::create_directories(file.parent_path());
        // The unnamed stream is closed at the end of this statement, so the bytes are on disk
        // before the path is returned.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    static std::string slurp(const fs::path& path) {
        // A failed read becomes the text "<missing>", so a comparison fails with a readable
        // message.
        return brindle::files::readFile(path, std::size_t{1} << 30).value_or("<missing>");
    }

    testsupport::VirtualClock clock;
    // Must stay above `host`: members are destroyed in reverse order, so the host, which holds
    // this context's executor, goes first.
    boost::asio::io_context io;
    testsupport::TempDir dir;
    FakeClips clips;
    webfakes::ScriptedPanels panels;
    std::shared_ptr<NativeWebHost> host;
    std::vector<std::string> playing;
};

TEST_F(RecordingFilesTest, PlayHandsTheShellTheOpenLocalFileOrTheCloudAddressWithTheClipsTitle) {
    writeLocalClip(kLocal, "the porch clip");
    struct Case {
        std::string id;
        std::string expected;
    };
    for (const Case& c : std::vector<Case>{
             {kLocal, "file: the porch clip | Porch at dusk"},
             {kCloud, "https://clips.example/" + kCloud + "?signature=x | Garden"},
             // A saved local record wins over a cloud one with the same id,
             // and its missing file still opens a window, with nothing to
             // play; without a text name the clip plays under the standard
             // title.
             {kBoth, " | Orvello recording"},
         }) {
        SCOPED_TRACE(c.id);
        playing.clear();
        EXPECT_EQ(play(Json{{"id", c.id}}), Json::object());
        EXPECT_EQ(playing, std::vector<std::string>{c.expected});
    }
    // One call for three clips: the local record of kBoth was used without asking the cloud, even
    // though its file is missing.
    EXPECT_EQ(clips.played, std::vector<std::string>{kCloud});
}

// A clip named by a camera whose name was stored before the rule of names
// held (a restored backup): its window's title shows the name without its
// control characters, or the standard title when nothing else is left.
TEST_F(RecordingFilesTest, AClipsTitleShowsItsNameWithoutControlCharactersOrTheStandardTitle) {
    writeLocalClip(kLocal, "the porch clip");
    // The explicit lengths keep the NUL bytes, since a plain literal would end at the first one
    // and give just "Porch". U+2028 is a line separator rather than a control code, yet it is
    // dropped as well.
    for (const auto& [name, title] : std::vector<std::pair<std::string, std::string>>{
             {std::string("Porch\0 at\ndusk", 14), "Porch at dusk"},
             {std::string("\0", 1), "Orvello recording"},
             {"\u2028", "Orvello recording"},
             {"", "Orvello recording"},
         }) {
        SCOPED_TRACE(testing::PrintToString(name));
        clips.list[0]["name"] = name;
        playing.clear();
        EXPECT_EQ(play(Json{{"id", kLocal}}), Json::object());
        EXPECT_EQ(playing, std::vector<std::string>{"file: the porch clip | " + title});
    }
}

TEST_F(RecordingFilesTest, PlayPassesTheCloudsRefusalAndAnUnsetCallbackOpensNothing) {
    clips.refusal = "Private playback response was invalid.";
    EXPECT_EQ(play(Json{{"id", kCloud}}), Json("error: Private playback response was invalid."));
    EXPECT_TRUE(playing.empty());
    host->onPlayRecording = nullptr;
    // The refusal is still set, but a local clip never asks the cloud. With no callback, playing
    // ends quietly with {} and no error.
    EXPECT_EQ(play(Json{{"id", kLocal}}), Json::object());
}

TEST_F(RecordingFilesTest, IdsThatNameNoSavedClipAreRefusedBeforeAnyPathOrDialog) {
    // Each added record passes one check and fails another: the first has a well-formed id but
    // isn't saved, the second is saved but its id is a path.
    clips.list.push_back(Json{{"id", "22222222-2222-4333-8444-555555555555"}, {"status", "uploading"}});
    clips.list.push_back(Json{{"id", "../../../home.sqlite"}, {"status", "saved"}});
    std::string upper = kLocal;
    // The same id in capitals must not match, so ids are compared with case.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    for (const Json& params : std::vector<Json>{
             Json::object(),
             Json{{"id", 7}},
             Json{{"id", "../../../home.sqlite"}},
             Json{{"id", "22222222-2222-4333-8444-555555555555"}},
             Json{{"id", upper}},
             Json{{"id", "33333333-2222-4333-8444-555555555555"}},
         }) {
        SCOPED_TRACE(params.dump());
        EXPECT_EQ(play(params), Json("error: Select a saved clip."));
        EXPECT_EQ(exportClip(params), Json("error: Select a completed recording."));
    }
    EXPECT_TRUE(playing.empty());
    EXPECT_TRUE(panels.asked.empty());
    EXPECT_TRUE(clips.played.empty());
}

TEST_F(RecordingFilesTest, ALocalClipIsStreamedOverTheChosenFileAndStaysInPlace) {
    // Larger than the copy's buffer, with no two megabytes alike.
    std::string bytes;
    // The count runs until the text passes 5 MiB + 17 = 5,242,897 bytes; it ends with "764858," at
    // 5,242,903 bytes. As the numbers keep rising, a lost, repeated or swapped block would change
    // the content.
    for (int i = 0; bytes.size() < (std::size_t{5} << 20) + 17; ++i) bytes += std::to_string(i) + ",";
    fs::path source = writeLocalClip(kLocal, bytes);
    panels.choice = dir / "out" / "mine.mp4";
    std::ofstream(*panels.choice) << "an older export";

    // The parentheses around the expected Json are needed: the macro would otherwise split its
    // arguments at the commas inside the braces.
    EXPECT_EQ(exportClip(Json{{"id", kLocal}}), (Json{{"saved", true}, {"path", panels.choice->string()}}));
    EXPECT_EQ(panels.asked, std::vector<std::string>{"save movie Orvello-0a1b2c3d.mp4"});
    // Compared as a plain truth value, because EXPECT_EQ would print both five-megabyte strings on
    // failure.
    EXPECT_TRUE(slurp(*panels.choice) == bytes);
    EXPECT_TRUE(slurp(source) == bytes);
    // The export is the folder's single entry, so no temporary file was left beside it.
    EXPECT_EQ(webfakes::entries(dir / "out"), std::vector<std::string>{"mine.mp4"});
    EXPECT_TRUE(clips.downloads.empty());
}

TEST_F(RecordingFilesTest, ACloudClipIsDownloadedByTheCloudIntoTheChosenFile) {
    panels.choice = dir / "out" / "garden.mp4";
    EXPECT_EQ(exportClip(Json{{"id", kCloud}}), (Json{{"saved", true}, {"path", panels.choice->string()}}));
    EXPECT_EQ(panels.asked, std::vector<std::string>{"save movie Orvello-9f8e7d6c.mp4"});
    EXPECT_EQ(clips.downloads, std::vector<std::string>{kCloud + " -> garden.mp4"});
    EXPECT_EQ(slurp(*panels.choice), clips.cloudBytes);

    clips.refusal = "The cloud clip could not be downloaded safely.";
    EXPECT_EQ(exportClip(Json{{"id", kCloud}}), Json("error: The cloud clip could not be downloaded safely."));
    // The file from the first export survives the refused second one.
    EXPECT_EQ(slurp(*panels.choice), clips.cloudBytes);
}

TEST_F(RecordingFilesTest, ADismissedDialogAnswersCancelledAndWritesNothing) {
    writeLocalClip(kLocal, "clip");
    for (const std::string& id : {kLocal, kCloud}) {
        SCOPED_TRACE(id);
        // `panels.choice` was never set, which is how the scripted dialog plays a dismissal.
        EXPECT_EQ(exportClip(Json{{"id", id}}), (Json{{"cancelled", true}}));
    }
    EXPECT_TRUE(clips.downloads.empty());
    EXPECT_TRUE(webfakes::entries(dir / "out").empty());
}

TEST_F(RecordingFilesTest, AnUnwritablePlaceFailsAndLeavesTheOldFileAndNoTemporaryFile) {
    writeLocalClip(kLocal, std::string(300'000, 'l'));
    fs::path out = dir / "out";
    // A name so long that no temporary file can be made beside it.
    fs::path longName = out / (std::string(245, 'n') + ".mp4");
    // The name is 249 bytes, within the usual limit of 255, so this file can be made while a name
    // more than six bytes longer can't.
    std::ofstream(longName) << "old";
    fs::create_directories(out / "folder.mp4" / "inside");
    struct Case {
        std::string name;
        fs::path target;
    };
    std::vector<Case> cases{
        {"no such folder", out / "missing" / "x.mp4"},
        {"a folder in the way", out / "folder.mp4"},
        {"a name the temporary file cannot take", longName},
    };
    // Root ignores permission bits, so the read-only case would succeed there and is left out.
    if (::geteuid() != 0) {
        fs::create_directories(out / "locked");
        std::ofstream(out / "locked" / "old.mp4") << "old";
        ::chmod((out / "locked").c_str(), 0500);
        // Mode 0500 blocks new entries in the folder, but old.mp4 itself could still be
        // overwritten in place. The expected failure therefore holds only while saving needs a new
        // file beside the target.
        cases.push_back({"a read-only folder", out / "locked" / "old.mp4"});
    }
    for (const std::string& id : {kLocal, kCloud}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(id + ": " + c.name);
            panels.choice = c.target;
            // A failed local copy and the file-system error raised by the cloud download give the
            // same answer.
            EXPECT_EQ(exportClip(Json{{"id", id}}), Json("error: The file could not be saved in that location."));
        }
    }
    EXPECT_EQ(slurp(longName), "old");
    std::vector<std::string> expected{"folder.mp4", longName.filename().string()};
    if (::geteuid() != 0) expected.push_back("locked");
    // The long name was added before "locked" but sorts after it. "missing" isn't expected, since
    // a failed export must not create the absent folder.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(webfakes::entries(out), expected);
    EXPECT_EQ(webfakes::entries(out / "folder.mp4"), std::vector<std::string>{"inside"});
    // Keep these checks as EXPECT: an ASSERT would return early and skip giving back write
    // permission, without which the folder's contents can't be deleted.
    if (::geteuid() != 0) {
        EXPECT_EQ(webfakes::entries(out / "locked"), std::vector<std::string>{"old.mp4"});
        EXPECT_EQ(slurp(out / "locked" / "old.mp4"), "old");
        ::chmod((out / "locked").c_str(), 0700);
    }
}

TEST_F(RecordingFilesTest, AMissingLocalClipFailsAndWritesNothing) {
    panels.choice = dir / "out" / "mine.mp4";
    std::ofstream(*panels.choice) << "old";
    // No clip was written, so the source is absent. Exporting reports that as an error, whereas
    // playing such a clip still opens a window.
    EXPECT_EQ(exportClip(Json{{"id", kLocal}}), Json("error: The recording file could not be read."));
    EXPECT_EQ(slurp(*panels.choice), "old");
    EXPECT_EQ(webfakes::entries(dir / "out"), std::vector<std::string>{"mine.mp4"});
}

TEST_F(RecordingFilesTest, AClipThatIsALinkOrNoFileOfTheCapturesFolderIsNeitherPlayedNorCopied) {
    fs::path outside = dir / "elsewhere";
    fs::create_directories(outside / "captures");
    std::ofstream(outside / "secret") << "not a clip";
    // Named exactly like the wanted clip, so code that followed a linked folder would find a
    // regular file here and accept it.
    std::ofstream(outside / "captures" / (kLocal + ".mp4")) << "a clip outside";
    fs::path captures = clips.runtime / "cameras" / "captures";
    fs::path clip = captures / (kLocal + ".mp4");
    struct Case {
        std::string what;
        std::function<void()> plant;
    };
    // A pipe matters because a plain open for reading waits until a writer appears and would hang.
    // The last two cases leave the clip's own name a regular file and put the link higher up in
    // the path.
    std::vector<Case> cases = {
        {"the clip is a link", [&] { fs::create_symlink(outside / "secret", clip); }},
        {"the clip is a pipe", [&] { ASSERT_EQ(::mkfifo(clip.c_str(), 0600), 0); }},
        {"the clip is a folder", [&] { fs::create_directory(clip); }},
        {"the captures folder is a link",
         [&] {
             fs::remove(captures);
             fs::create_directory_symlink(outside / "captures", captures);
         }},
        {"the helper's folder is a link",
         [&] {
             fs::remove_all(clips.runtime / "cameras");
             fs::create_directory_symlink(outside, clips.runtime / "cameras");
         }},
    };
    const std::string refusal = std::string("error: ") + orvello::kClipNotAFile;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing a link deletes the link and not its target, so `outside` is intact for the next
        // case.
        fs::remove_all(clips.runtime);
        fs::create_directories(captures);
        c.plant();
        panels.asked.clear();
        // A place to save is ready, so an export that got past the check would leave copy.mp4 in
        // the folder.
        panels.choice = dir / "out" / "copy.mp4";
        EXPECT_EQ(play(Json{{"id", kLocal}}), Json(refusal));
        EXPECT_EQ(exportClip(Json{{"id", kLocal}}), Json(refusal));
        EXPECT_TRUE(playing.empty());
        EXPECT_TRUE(panels.asked.empty()) << "refused before the user is asked where to save";
        EXPECT_TRUE(webfakes::entries(dir / "out").empty());
    }
    EXPECT_EQ(slurp(outside / "secret"), "not a clip");
}

TEST_F(RecordingFilesTest, ThePageMethodsReachTheClipsThroughTheWindowServices) {
    auto services = std::make_shared<orvello::WindowServices>();
    // The fixture owns `clips` and `panels` as plain members, so these pointers get deleters that
    // do nothing; the services must not outlive the test.
    auto shared = std::shared_ptr<FakeClips>(&clips, [](FakeClips*) {});
    auto dialogs = std::shared_ptr<webfakes::ScriptedPanels>(&panels, [](webfakes::ScriptedPanels*) {});
    // Has to come before the calls below, as it connects the two page methods to these clips and
    // dialogs.
    orvello::useRecordingFiles(*services, shared, dialogs);
    EXPECT_EQ(run(orvello::runWindowMethod(*host, *services, "recording.play", Json{{"id", kCloud}})), Json::object());
    EXPECT_EQ(playing.size(), 1u);
    EXPECT_EQ(run(orvello::runWindowMethod(*host, *services, "recording.export", Json{{"id", kCloud}})),
              (Json{{"cancelled", true}}));
    EXPECT_EQ(panels.asked, std::vector<std::string>{"save movie Orvello-9f8e7d6c.mp4"});
}

}  // namespace
