// Playback addresses and downloads of cloud clips.
#include <boost/url/parse.hpp>
#include <regex>
#include <system_error>

#include "app/cloud/cloud_account.h"
#include "app/cloud/cloud_text.h"
#include "app/storage/home_error.h"
#include "core/runtime/files.h"

namespace orvello {

using brindle::Json;
using brindle::Task;

namespace {

// The answer's "url" when it is an accepted playback address.
std::string acceptedAddress(const Json& answer, const std::string& hostPattern) {
    auto url = brindle::json::text(answer, "url");
    if (!url) throw HomeError(cloudtext::kPlaybackInvalid);
    auto parsed = boost::urls::parse_absolute_uri(*url);
    if (!parsed || parsed->scheme() != "https" || parsed->has_userinfo() || parsed->host().empty())
        throw HomeError(cloudtext::kPlaybackInvalid);
    // After an authority the path is empty or begins with "/". Boost.URL
    // 1.81 takes "https://127.0.0.1.example.com/" as host "127.0.0.1" and
    // path ".example.com/", where every other reader sees another host.
    auto path = parsed->encoded_path();
    if (!path.empty() && path.front() != '/') throw HomeError(cloudtext::kPlaybackInvalid);
    bool matches = false;
    try {
        // A pattern that is no regular expression accepts no host.
        matches = std::regex_match(std::string(parsed->host()), std::regex(hostPattern));
    } catch (const std::regex_error&) {}
    if (!matches) throw HomeError(cloudtext::kPlaybackInvalid);
    return *url;
}

}  // namespace

Task<std::string> CloudAccount::playback(std::string id) {
    if (!isUuid(id)) throw HomeError(cloudtext::kSelectClip);
    Json body{{"action", "play"}, {"id", id}};
    auto answer = co_await request("/recordings", "POST", std::move(body));
    co_return acceptedAddress(answer, settings_.storageHostPattern);
}

Task<void> CloudAccount::download(std::string id, std::filesystem::path destination) {
    auto url = co_await playback(std::move(id));
    // Nothing of the account goes to the storage service: no header but the
    // client's own, no cookie. The clip stays in memory until it has passed
    // every check, so nothing is left on disk by a refused answer.
    auto http = send(std::move(url), kClipMaxBytes);
    http.timeout = kClipTimeout;
    auto answer = co_await fetch(std::move(http), cloudtext::kClipUnsafe);
    if (answer.status != 200 || answer.body.size() < kClipMinBytes || answer.body.size() > kClipMaxBytes)
        throw HomeError(cloudtext::kClipUnsafe);
    // A file beside the destination that replaces it whole, or is removed.
    if (auto error = brindle::files::writeAtomic(destination, answer.body))
        throw std::filesystem::filesystem_error("The clip could not be saved", destination, error);
}

}  // namespace orvello
