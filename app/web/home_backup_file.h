#pragma once
// The settings backup file: {"version": 1, "home", "floorPlan"}, written
// pretty with sorted keys under the suggested name "Orvello-home.json", and
// read back through the model's restore.
//
// exportHomeFile: the save dialog (dismissed: {"cancelled": true}, nothing
// written); the document with the model's home and floor plan written
// atomically ({"saved": true, "path"}; an unwritable place: kUnwritableFile, the old
// file left as it was).
// importHomeFile: the open dialog (dismissed: {"cancelled": true}); a file of
// fewer than kBackupLimit bytes holding a JSON object (else kBackupTooLarge,
// or the file sentences of file_panels.h); HostModel::restoreHome applies it
// or throws its sentence with nothing changed; the answer is the snapshot
// taken after the restore.
#include <cstdint>

#include "app/web/file_panels.h"
#include "app/web/native_web_host.h"
#include "app/web/window_methods.h"

namespace orvello {

inline constexpr std::uintmax_t kBackupLimit = 1'048'576;
inline constexpr const char* kBackupTooLarge = "Select a Orvello settings backup smaller than 1 MB.";
inline constexpr const char* kBackupName = "Orvello-home.json";

brindle::Task<brindle::Json> exportHomeFile(FilePanels& panels, HostModel& model);
brindle::Task<brindle::Json> importHomeFile(FilePanels& panels, HostModel& model);

// Sets the services' "backup.export" and "backup.import" to the two above.
void useHomeBackupFile(WindowServices& services, std::shared_ptr<FilePanels> panels);

}  // namespace orvello
