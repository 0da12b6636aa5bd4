// Playback addresses of cloud clips and their download.
#include <atomic>
#include <filesystem>

#include "core/runtime/files.h"
#include "tests/app/cloud/cloud_fixture.h"

namespace cloudtest {
namespace {

// Drives the account's playback and download calls against two loopback servers: the fake cloud
// names a clip's address, and a separate storage fake serves the bytes. A test sets `answer`,
// makes the call, then checks the result, the destination folder and the requests kept in
// `received`. The storage handler uses `answer` and `received` under `mutex`. Refusals are checked
// by their exact sentence, and for downloads also by what is left on disk.
const std::string kClip = "0F8FAD5B-D9CB-469F-A165-70867728950E";

// What the storage fake answers to a clip.
struct StorageAnswer {
    // The defaults describe a download that succeeds, so a case names just the leading fields it
    // changes: `{206, 4096}` keeps an empty location and no oversized length.
    unsigned status = 200;
    std::size_t bytes = 2048;
    std::string location;          // a redirect
    bool overLimitLength = false;  // announces 104,857,601 bytes and sends a few
};

class ClipTest : public CloudTest {
protected:
    // The handler uses `mutex`, `answer` and `received`, which are declared before `storage` and
    // therefore exist before the server starts and outlive it. Moving `storage` above them would
    // break that.
    ClipTest()
        : storage(
              [this](const fakes::Received& request, fakes::Reply& reply) {
                  std::lock_guard lock(mutex);
                  received.push_back(request);
                  // The redirect target answers 200 with 4,096 bytes, an acceptable clip, so
                  // following the redirect would visibly replace the destination.
                  if (request.target == "/elsewhere") return reply.send(200, std::string(4096, 'e'));
                  if (answer.overLimitLength) {
                      // 100 MiB is 100 × 1,048,576 = 104,857,600 bytes; the announced length is
                      // one more.
                      reply.write("HTTP/1.1 200 OK\r\nContent-Length: 104857601\r\n\r\n" + std::string(4096, 'v'));
                      return;
                  }
                  std::vector<std::pair<std::string, std::string>> headers;
                  if (!answer.location.empty()) headers.push_back({"Location", answer.location});
                  reply.send(answer.status, std::string(answer.bytes, 'v'), headers);
              },
              fakes::FakeHttpServer::Options{0, cloud.identity(), false}) {
        // The port is known only once the server has been built, so the base address is set here
        // and not in the initializer list.
        cloud.setStorageBase("https://127.0.0.1:" + std::to_string(storage.port()));
        folder = dir / "Movies";
        std::filesystem::create_directory(folder);
    }
    // Directory order is unspecified, so comparing the result with a list works only while one
    // name is expected.
    std::vector<std::string> folderContent() {
        std::vector<std::string> names;
        for (auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
        return names;
    }

    std::mutex mutex;
    StorageAnswer answer;
    std::vector<fakes::Received> received;
    fakes::FakeHttpServer storage;
    std::filesystem::path folder;
};

TEST_F(ClipTest, PlaybackAcceptsOnlyAnHttpsAddressWithoutUserOnAStorageHost) {
    auto account = connectedAccount();
    auto port = std::to_string(storage.port());
    EXPECT_EQ(run(account->playback(kClip)), "https://127.0.0.1:" + port + "/clips/" + kClip);
    EXPECT_EQ(Json::parse(apiRequests("/recordings").at(0).body), (Json{{"action", "play"}, {"id", kClip}}));
    for (Json answer : {
             Json{{"url", "http://127.0.0.1:" + port + "/clips/a"}},
             Json{{"url", "HTTPS://127.0.0.1:" + port + "/clips/a"}},
             Json{{"url", "https://user@127.0.0.1:" + port + "/clips/a"}},
             Json{{"url", "https://:secret@127.0.0.1/clips/a"}},
             Json{{"url", "https://storage.example.com/clips/a"}},
             Json{{"url", "https://127.0.0.1.example.com/clips/a"}},
             Json{{"url", "https://x127.0.0.1/clips/a"}},
             Json{{"url", "https:///clips/a"}},
             Json{{"url", "not an address"}},
             Json{{"url", 5}},
             Json::object(),
         }) {
        // The override serves one request, so it is set again for each address.
        cloud.answerNext("/api/desktop/recordings", {200, answer.dump()});
        EXPECT_EQ(failure(account->playback(kClip)), "Private playback response was invalid.") << answer;
    }
}

TEST_F(ClipTest, AClipIdMustBeAUuidAndAnAccountMustBeConnectedBeforeAnythingIsSent) {
    auto account = make();
    // The third id is one digit short, and the fourth has the right length but an underscore for a
    // hyphen. No account is connected here, yet the sentence is about the clip: the id is checked
    // first.
    for (std::string id : {"abc", "", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b_d9cb-469f-a165-70867728950e"})
        EXPECT_EQ(failure(account->playback(id)), "Select a saved cloud clip.") << id;
    EXPECT_EQ(failure(account->playback(kClip)), "Connect your Orvello cloud account in Connections first.");
    EXPECT_EQ(failure(account->download(kClip, folder / "a.mp4")),
              "Connect your Orvello cloud account in Connections first.");
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(ClipTest, AClipIsSavedOverTheDestinationWithoutAnyCredential) {
    auto account = connectedAccount();
    auto destination = folder / "clip.mp4";
    // A false result means the write succeeded.
    ASSERT_FALSE(brindle::files::writeAtomic(destination, "old"));
    // 1,024 bytes is the smallest size accepted, as 1,023 is refused below. The second pass
    // replaces the file the first one saved.
    for (std::size_t bytes : {std::size_t(1024), std::size_t(5000)}) {
        answer.bytes = bytes;
        run(account->download(kClip, destination));
        EXPECT_EQ(brindle::files::readFile(destination), std::string(bytes, 'v'));
    }
    EXPECT_EQ(folderContent(), std::vector<std::string>{"clip.mp4"});
    std::lock_guard lock(mutex);
    for (const auto& r : received) {
        EXPECT_EQ(r.header("Authorization"), std::nullopt);
        EXPECT_EQ(r.header("Cookie"), std::nullopt);
        EXPECT_EQ(r.target, "/clips/" + kClip);
    }
}

TEST_F(ClipTest, AnUnsafeClipAnswerLeavesTheDestinationAndNoFileBehind) {
    // The 206 and 500 answers carry 4,096 bytes, enough for a clip, so only their status can have
    // them refused.
    struct Case {
        const char* what;
        StorageAnswer answer;
    } cases[] = {
        {"partial content", {206, 4096}},     {"redirect", {302, 0, "/elsewhere"}}, {"1,023 bytes", {200, 1023}},
        {"past 100 MiB", {200, 0, "", true}}, {"server error", {500, 4096}},
    };
    auto account = connectedAccount();
    auto destination = folder / "clip.mp4";
    ASSERT_FALSE(brindle::files::writeAtomic(destination, "old"));
    for (const auto& c : cases) {
        {
            // The lock must end before the download, because the handler needs the same mutex to
            // answer.
            std::lock_guard lock(mutex);
            answer = c.answer;
        }
        EXPECT_EQ(failure(account->download(kClip, destination)), "The cloud clip could not be downloaded safely.")
            << c.what;
        EXPECT_EQ(brindle::files::readFile(destination), "old") << c.what;
        EXPECT_EQ(folderContent(), std::vector<std::string>{"clip.mp4"}) << c.what;
    }
    std::lock_guard lock(mutex);
    for (const auto& r : received) EXPECT_NE(r.target, "/elsewhere") << "a redirect was followed";
}

}  // namespace
}  // namespace cloudtest
