#pragma once
// Serving a local web interface to a web view, for a host that shows one:
// AssetSchemeHandler answers the custom URL scheme "quarrow" from one root
// folder, and WebJSON writes values as script literals and builds guarded
// calls into the page's "quarrow" script object.
//
// AssetSchemeHandler::answer(url):
//  - nothing (no answer at all) for a text that is not a URL;
//  - the URL's percent-decoded path, "" or "/" meaning "/index.html", names a
//    file below the root; scheme and host are not looked at;
//  - 200 with exactly "Content-Type", "Content-Length" and "Cache-Control"
//    "no-cache" and the whole file; the media type comes from the lower-cased
//    extension (unknown: "application/octet-stream") and carries
//    "; charset=utf-8" when it is text/* or ends in "json";
//  - 404 with no header field and an empty body for everything else: a path
//    that leaves the root (by "..", percent-encoded or not, or by a symbolic
//    link inside the root that points out of it: root and file are both
//    resolved before the test), a sibling folder whose name merely begins
//    with the root's name, a path holding a NUL character, a missing or
//    unreadable file or a folder. There is no size limit.
// Files are read anew on every request; nothing is cached.
//
// WebJSON::literal(value): null gives "null"; an array or object is written
// as compact JSON with slashes as they are; any other value as compact JSON
// with every "/" written "\/". What cannot be written (text that is not
// UTF-8) gives "null". Never throws.
// WebJSON::call(name, args): "window.quarrow && window.quarrow.<name> &&
// window.quarrow.<name>(<literals joined by ",">);". The name is inserted
// unchanged: callers pass a plain identifier.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/json.h"
#include "core/web/scheme_answer.h"

namespace brindle {

class AssetSchemeHandler {
public:
    static constexpr const char* scheme = "quarrow";
    static constexpr const char* indexURL = "quarrow://app/index.html";

    explicit AssetSchemeHandler(std::filesystem::path root) : root_(std::move(root)) {}

    std::optional<SchemeAnswer> answer(std::string_view url) const;
    // The media type of a file name, before any character set.
    static std::string mediaType(const std::filesystem::path& file);

private:
    std::filesystem::path root_;
};

namespace WebJSON {
std::string literal(const Json& value);
std::string call(std::string_view name, const std::vector<Json>& arguments);
}  // namespace WebJSON

// Whether `candidate` lies strictly below `folder` once both have their
// symbolic links resolved and their "." and ".." segments removed, compared
// component by component (so "Web2" is not inside "Web", and the folder is
// not inside itself). Never throws.
bool containedIn(const std::filesystem::path& candidate, const std::filesystem::path& folder);
// The same test, answering the resolved candidate when it is contained.
std::optional<std::filesystem::path> resolvedInside(const std::filesystem::path& candidate,
                                                    const std::filesystem::path& folder);

}  // namespace brindle
