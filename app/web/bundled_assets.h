#pragma once
// The asset server of the application's URL scheme: "orvello://app/<path>"
// answered from the asset folder (the "Web" folder of the application's
// resources) and from nowhere else. Each web host builds its own.
//
// answer(url), in order:
//  1. a text that is no URL, a scheme other than exactly "orvello", a host
//     other than exactly "app", or a percent-decoded path holding a NUL
//     character: the failure "Invalid bundled resource.";
//  2. the path "/" means "index.html"; any other path names the file below the
//     root by the path less its first character (so "orvello://app", with no
//     path, names the folder itself); query and fragment play no part;
//  3. a file that is not contained in the root (contained() below), missing,
//     unreadable, a folder, or of kSizeLimit bytes or more: the failure
//     "Bundled resource not found.";
//  4. otherwise 200 with "Content-Type" (by the file name's extension, compared
//     exactly, no character set), "Content-Length", "X-Content-Type-Options"
//     "nosniff" and, for the extension "html" exactly, the content security
//     policy kContentSecurityPolicy; no other header field.
// The root has its symbolic links resolved once, at construction. Nothing is
// cached: a file changed on disk is served afresh. Failures are sentences of
// HomeError; the binding fails the scheme request with them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/web/scheme_answer.h"

namespace orvello {

class BundledAssets {
public:
    static constexpr const char* kScheme = "orvello";
    static constexpr const char* kHost = "app";
    static constexpr std::uintmax_t kSizeLimit = 16'777'216;  // exclusive
    static constexpr const char* kInvalid = "Invalid bundled resource.";
    static constexpr const char* kNotFound = "Bundled resource not found.";
    static constexpr const char* kContentSecurityPolicy =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
        "media-src 'self' blob: http://127.0.0.1:18788; connect-src 'self' http://127.0.0.1:18788; "
        "worker-src blob:; object-src 'none'; base-uri 'none'; frame-src 'none'";

    explicit BundledAssets(const std::filesystem::path& root);

    brindle::SchemeAnswer answer(std::string_view url) const;
    const std::filesystem::path& root() const { return root_; }

    // The content type of a file name by its extension, compared exactly.
    static std::string contentType(const std::filesystem::path& file);
    // Whether `candidate` lies strictly inside `folder`, both with symbolic
    // links resolved and "." and ".." removed, compared component by
    // component. Never throws.
    static bool contained(const std::filesystem::path& candidate, const std::filesystem::path& folder);

private:
    std::filesystem::path root_;
};

}  // namespace orvello
