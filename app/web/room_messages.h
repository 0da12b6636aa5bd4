#pragma once
// The room-page messages of the floor-plan editor and the room view, and the
// floor-plan file. Each accepted message (page_bridge.h) is answered by one
// answer document; the type is compared exactly, first match wins:
//
//   "ready", "log", "summary", "state"  nothing; {}
//   "openConnections"  onOpenSection("connections"); {}
//   "openEditor"       a "config" object is checked as a floor plan (its
//                      sentence as "error", nothing opened), then
//                      onOpenSeededRooms; without one, onOpenRooms; {}
//   "openDevice"       "id" text naming a device of the model's current
//                      list: onOpenDevice; {}; else "error" kPlanItemUnlinked
//   "savePlan"         "config" object (else kInvalidPlan) saved through the
//                      model; {"ok": true}
//   "importPlan"       the open dialog for JSON (dismissed: "cancelled");
//                      the file, fewer than kPlanFileLimit bytes (else
//                      kPlanTooLarge; the size is looked up first and a
//                      larger file is never read), must be a JSON object with
//                      a "rooms" list (else the floor-plan store's sentence);
//                      {"config": the object}. Nothing is saved.
//   "exportPlan"       "config" object (else kInvalidPlan); the save dialog
//                      for JSON suggesting kPlanFileName (dismissed:
//                      "cancelled"); the object as given, pretty-printed,
//                      written atomically (an unwritable place:
//                      kUnwritableFile, the old file left as it was);
//                      {"saved": true, "path"}
//   any other type     the page action of that name with the message less
//                      "type" and "callId" as parameters; its result
//
// Callbacks that are unset are skipped and the answer stays {}. Any error
// becomes {"error": its sentence}; no accessibility or material keys are
// added. The answer reaches the page only when the message's "callId" is an
// integral number: window.quarrow?.reply(<callId>,<answer as compact JSON>),
// evaluated in the host's view; an answer that cannot be written is dropped.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/web/file_panels.h"
#include "app/web/native_web_host.h"

namespace orvello {

inline constexpr const char* kPlanItemUnlinked = "This floor-plan item is not linked to a current device.";
inline constexpr const char* kInvalidPlan = "Invalid floor plan.";
inline constexpr const char* kPlanTooLarge = "Floor plan is too large.";
inline constexpr const char* kPlanFileName = "Orvello-floor-plan.json";
inline constexpr std::uintmax_t kPlanFileLimit = 524'288;

// The answer document of one message (errors included).
brindle::Task<brindle::Json> roomMessageAnswer(NativeWebHost& host, FilePanels& panels, std::string type,
                                               brindle::Json body);

// The script that hands `answer` to the page for the message `body`, or
// nothing when the message asks for no answer or the answer cannot be written.
std::optional<std::string> roomReplyScript(const brindle::Json& body, const brindle::Json& answer);

// The handler for NativeWebHost::Dependencies::roomMessages.
NativeWebHost::RoomMessageHandler roomMessages(std::shared_ptr<FilePanels> panels);

}  // namespace orvello
