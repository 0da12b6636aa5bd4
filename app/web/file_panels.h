#pragma once
// FilePanels: the desktop's save and open dialogs, awaited (the dialog runs
// on the main loop while the task waits; no nested loop). A dismissed dialog
// answers nothing. Each call shows a new dialog that filters on `kind`; the
// open dialog picks exactly one file. (GTK file chooser in the shell; a
// scripted fake in tests.)
//
// readChosenBytes reads a chosen file of fewer than `limit` bytes: the size is
// looked up first and at most limit bytes are ever read, so a huge file (or
// one that grew past the limit meanwhile) is refused with `tooLarge` without
// being loaded. A file that cannot be read gives kUnreadableFile.
// readChosenFile also requires the content to parse as a JSON object (with
// the nesting limit): a parse failure gives kNotJson, another top level
// `tooLarge`.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace orvello {

inline constexpr const char* kUnreadableFile = "The chosen file could not be read.";
inline constexpr const char* kNotJson = "The chosen file is not in the correct format.";
inline constexpr const char* kUnwritableFile = "The file could not be saved in that location.";

enum class FileKind { json, movie };

class FilePanels {
public:
    virtual ~FilePanels() = default;
    virtual brindle::Task<std::optional<std::filesystem::path>> chooseSave(FileKind kind,
                                                                           std::string suggestedName) = 0;
    virtual brindle::Task<std::optional<std::filesystem::path>> chooseOpen(FileKind kind) = 0;
};

std::string readChosenBytes(const std::filesystem::path& path, std::uintmax_t limit, const char* tooLarge);
brindle::Json readChosenFile(const std::filesystem::path& path, std::uintmax_t limit, const char* tooLarge);

// Writes `data` atomically to `path`; a failure throws kUnwritableFile and
// leaves the destination as it was.
void writeChosenFile(const std::filesystem::path& path, std::string_view data);

// The answer for a file written where the user chose: {"saved": true,
// "path": the file's full path}, so the page can say where it went.
brindle::Json savedAt(const std::filesystem::path& path);

}  // namespace orvello
