/*
 * Turns request URLs into files below one root folder, and values into script text. A request is
 * parsed and decoded, its path is resolved and tested against the root, and only the resolved file
 * is read. The script half writes JSON literals and joins them into a call that is skipped when
 * the page lacks the function.
 */
#include "core/web/web_assets.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>
#include <map>
#include <system_error>

#include "core/runtime/files.h"

namespace brindle {

namespace fs = std::filesystem;

namespace {

// Symbolic links resolved (as far as the path exists) and "." and ".."
// removed; nothing when the path cannot be looked at.
std::optional<fs::path> resolved(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return std::nullopt;
    fs::path result = fs::weakly_canonical(absolute, error);
    if (error) return std::nullopt;
    return result.lexically_normal();
}

std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    // A trailing slash yields an empty last element, which would upset the count and the
    // comparison in resolvedInside.
    for (const auto& part : path)
        if (!part.empty()) parts.push_back(part.string());
    return parts;
}

SchemeAnswer notFound() {
    SchemeAnswer answer;
    answer.status = 404;
    return answer;
}

}  // namespace

std::optional<fs::path> resolvedInside(const fs::path& candidate, const fs::path& folder) {
    auto file = resolved(candidate);
    auto root = resolved(folder);
    if (!file || !root) return std::nullopt;
    auto fileParts = components(*file);
    auto rootParts = components(*root);
    // Equal counts are refused too, so the folder itself does not pass. This also guarantees that
    // std::equal below does not run past the end of fileParts.
    if (rootParts.size() >= fileParts.size()) return std::nullopt;
    if (!std::equal(rootParts.begin(), rootParts.end(), fileParts.begin())) return std::nullopt;
    return file;
}

bool containedIn(const fs::path& candidate, const fs::path& folder) {
    return resolvedInside(candidate, folder).has_value();
}

std::string AssetSchemeHandler::mediaType(const fs::path& file) {
    static const std::map<std::string, std::string> kTypes = {
        {"html", "text/html"},        {"js", "text/javascript"},   {"mjs", "text/javascript"}, {"css", "text/css"},
        {"json", "application/json"}, {"svg", "image/svg+xml"},    {"png", "image/png"},       {"jpg", "image/jpeg"},
        {"woff2", "font/woff2"},      {"map", "application/json"},
    };
    std::string extension = file.extension().string();
    // extension() includes the dot, so "app.min.JS" gives ".JS" and is looked up as "js".
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto found = kTypes.find(extension);
    return found == kTypes.end() ? "application/octet-stream" : found->second;
}

std::optional<SchemeAnswer> AssetSchemeHandler::answer(std::string_view url) const {
    auto parsed = boost::urls::parse_uri_reference(url);
    if (!parsed) return std::nullopt;
    std::string path = parsed->path();
    // System calls take C strings that end at the first NUL, so a decoded "/a.html%00.png" would
    // open a different name from the one tested.
    if (path.find('\0') != std::string::npos) return notFound();
    if (path.empty() || path == "/") path = "/index.html";
    // The leading slash is dropped because appending an absolute path with "/" would replace the
    // root instead of extending it.
    fs::path requested = root_ / fs::path(path.substr(1));
    auto file = resolvedInside(requested, root_);
    if (!file) return notFound();
    auto data = files::readFile(*file, static_cast<std::size_t>(-1));
    if (!data) return notFound();

    // Taken from the requested name, not the resolved one, so a link "app.js" to a file without an
    // extension is still served as JavaScript.
    std::string type = mediaType(requested);
    bool textual = type.rfind("text/", 0) == 0 || (type.size() >= 4 && type.compare(type.size() - 4, 4, "json") == 0);
    SchemeAnswer answer;
    answer.status = 200;
    answer.headers = {{"Content-Type", textual ? type + "; charset=utf-8" : type},
                      {"Content-Length", std::to_string(data->size())},
                      {"Cache-Control", "no-cache"}};
    answer.body = std::move(*data);
    return answer;
}

namespace WebJSON {

std::string literal(const Json& value) {
    if (value.is_null()) return "null";
    try {
        std::string text = value.dump();
        if (value.is_array() || value.is_object()) return text;
        std::string escaped;
        escaped.reserve(text.size());
        // Among scalars only strings can contain a slash. "</script>" becomes "<\/script>", which
        // has the same value but cannot end an enclosing script element.
        for (char c : text) {
            if (c == '/') escaped += '\\';
            escaped += c;
        }
        return escaped;
    } catch (const Json::exception&) {
        return "null";
    }
}

// With the name "show" and the arguments 1 and "a/b", the call part reads
// window.quarrow.show(1,"a\/b").
std::string call(std::string_view name, const std::vector<Json>& arguments) {
    std::string joined;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i) joined += ',';
        joined += literal(arguments[i]);
    }
    std::string fn(name);
    return "window.quarrow && window.quarrow." + fn + " && window.quarrow." + fn + "(" + joined + ");";
}

}  // namespace WebJSON
}  // namespace brindle
