#include "app/web/bundled_assets.h"

#include <boost/url/parse.hpp>
#include <map>
#include <system_error>

#include "core/runtime/files.h"
#include "core/web/web_assets.h"

namespace orvello {

namespace fs = std::filesystem;
using brindle::SchemeAnswer;

BundledAssets::BundledAssets(const fs::path& root) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::absolute(root, error), error);
    root_ = error ? root : resolved;
}

std::string BundledAssets::contentType(const fs::path& file) {
    static const std::map<std::string, std::string> kTypes = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
        {".json", "application/json"}, {".png", "image/png"},      {".jpg", "image/jpeg"},
        {".webp", "image/webp"},       {".svg", "image/svg+xml"},  {".woff2", "font/woff2"},
    };
    auto found = kTypes.find(file.extension().string());
    return found == kTypes.end() ? "application/octet-stream" : found->second;
}

bool BundledAssets::contained(const fs::path& candidate, const fs::path& folder) {
    return brindle::containedIn(candidate, folder);
}

SchemeAnswer BundledAssets::answer(std::string_view url) const {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || parsed->scheme() != kScheme || !parsed->has_authority() || parsed->host() != kHost)
        return SchemeAnswer::failed(kInvalid);
    std::string path = parsed->path();
    if (path.find('\0') != std::string::npos) return SchemeAnswer::failed(kInvalid);
    std::string relative = path == "/" ? "index.html" : (path.empty() ? path : path.substr(1));

    fs::path requested = root_ / fs::path(relative);
    auto file = brindle::resolvedInside(requested, root_);
    if (!file) return SchemeAnswer::failed(kNotFound);
    std::error_code error;
    auto status = fs::status(*file, error);
    if (error || !fs::is_regular_file(status)) return SchemeAnswer::failed(kNotFound);
    auto size = fs::file_size(*file, error);
    if (error || size >= kSizeLimit) return SchemeAnswer::failed(kNotFound);
    auto data = brindle::files::readFile(*file, static_cast<std::size_t>(kSizeLimit - 1));
    if (!data) return SchemeAnswer::failed(kNotFound);

    SchemeAnswer answer;
    answer.status = 200;
    answer.headers = {{"Content-Type", contentType(requested)},
                      {"Content-Length", std::to_string(data->size())},
                      {"X-Content-Type-Options", "nosniff"}};
    if (requested.extension() == ".html")
        answer.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
    answer.body = std::move(*data);
    return answer;
}

}  // namespace orvello
