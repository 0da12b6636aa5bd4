#include "app/web/file_panels.h"

#include "app/storage/home_error.h"
#include "core/runtime/files.h"

namespace orvello {

std::string readChosenBytes(const std::filesystem::path& path, std::uintmax_t limit, const char* tooLarge) {
    std::error_code error;
    std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) throw HomeError(kUnreadableFile);
    if (size >= limit) throw HomeError(tooLarge);
    // At most `limit` bytes are kept, so a file that grew since is refused too.
    std::optional<std::string> bytes = brindle::files::readFile(path, static_cast<std::size_t>(limit));
    if (!bytes) {
        size = std::filesystem::file_size(path, error);
        throw HomeError(!error && size >= limit ? tooLarge : kUnreadableFile);
    }
    if (bytes->size() >= limit) throw HomeError(tooLarge);
    return std::move(*bytes);
}

brindle::Json readChosenFile(const std::filesystem::path& path, std::uintmax_t limit, const char* tooLarge) {
    std::optional<brindle::Json> value = brindle::json::parse(readChosenBytes(path, limit, tooLarge));
    if (!value) throw HomeError(kNotJson);
    if (!value->is_object()) throw HomeError(tooLarge);
    return std::move(*value);
}

void writeChosenFile(const std::filesystem::path& path, std::string_view data) {
    if (brindle::files::writeAtomic(path, data)) throw HomeError(kUnwritableFile);
}

brindle::Json savedAt(const std::filesystem::path& path) {
    return brindle::Json{{"saved", true}, {"path", path.string()}};
}

}  // namespace orvello
