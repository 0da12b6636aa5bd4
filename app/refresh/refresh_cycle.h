#pragma once
// The home refresh: rebuilds the model's device, camera, recording,
// connection-card, confirmed-state and warning state from the companion
// runtime and the device hub. The application gives it to the model as its
// refresh (HomeModel::Builders::refresh, put there by HomeModelShell::open);
// the model itself never names it.
//
// One run, on the main executor:
//  1. A request while a run is in progress only sets refreshAgain and returns
//     (no read, no onChange).
//  2. It sets refreshing, tells the model a run begins
//     (HomeModel::refreshBegins) and notes inventoryRevision. The warnings
//     of the last run stay shown while this one reads: a push made meanwhile
//     shows them, never an empty list that would come and go each 12 s.
//  3. Five reads at once, each a failure-free result: "cameras"
//     "/v1/cameras" (5 s), "cameras" "/native/snapshot" (25 s), "alexa"
//     "/status" (5 s), "cameras" "/v1/tapo/status" (5 s), each a GET without
//     body whose every error counts as no answer (the snapshot's and the
//     voice bridge's keep their sentences, CompanionAnswers), and the hub's
//     device list.
//     A companion is read only once it has been ready since the application
//     started (CompanionRuntime::hasBeenReady) and while it is packaged: one
//     still starting for the first time, or that cannot start, keeps what its
//     reads would rebuild and gives no warning, while a failed read of one
//     that had been ready warns that it is reconnecting.
//     The run touches nothing of the model until all five have ended.
//  4. When inventoryRevision changed meanwhile (a light was relinked, a
//     device or camera removed), the results are dropped and a re-run is
//     asked for: the lists, cards, cache, hub links and "snapshot" record
//     stay as they were, and so do the warnings.
//  5. Otherwise, in order: the companion steps (refresh_steps.h), whose
//     warnings replace the last run's at once (the model's warning that a
//     command's outcome is not saved yet stays: HomeModel::outcomeWarning),
//     with, in
//     the same step, the snapshot's count of running recordings handed to
//     the runtime (CompanionRuntime::noteActiveRecordings) and to the
//     model's recording watch (HomeModel::followRecordings), the links
//     handed to the hub, the hub's poll awaited, the provider records, the
//     vanished devices (each saying why it is missing,
//     refresh::vanishedReasons) and devices replaced, and the model told how
//     the run stood with each companion (HomeModel::sourcesRead: asked, or
//     not asked because it is starting for the first time
//     (CompanionRuntime::startingFirst) or for any other reason, as the
//     run found it when it began); then the commands that were
//     sent are settled on the new devices, as reports taken when the reads
//     began (HomeModel::beginReads, noted as step 3 starts) and, for the
//     hub's devices, when the poll began (HomeModel::beginHubReads, noted
//     as it starts), by HomeModel::settleSentCommands. Until then (or the
//     run's end, step 6) a command whose time runs out while the run's reads
//     can still tell of it is left to the run.
//  6. Closing, exactly once however the run ends: refreshing cleared; when
//     a re-run was asked for, refreshAgain cleared and a new main-executor
//     task queued that holds the model until its own run ends; the model
//     told the run ended, whether it kept its results (step 5 ran to its
//     end) and whether it queued a re-run (HomeModel::refreshEnds), so the
//     state onChange tells next ends the page actions waiting for this run
//     (HomeModel::beginAction), and its
//     reads end: a command they kept from the timer and did not judge (a
//     run dropped or cancelled) is then settled "unconfirmed" when its time
//     has run out; onChange called once; after it, when step 5 ran, the
//     "snapshot" record written unless it holds these lists already
//     (HomeModel::storeSnapshot: a run that found nothing new writes
//     nothing; a failed write adds "Current device state could not be
//     saved." and calls onChange again) and the replaced devices freed, so
//     a large home's push does not wait for either.
// The revision is tested again once the poll has ended: when it changed
// during the poll, the companion steps and the links of step 5 stand, but the
// device list stays as the change left it (no provider records, no vanished
// devices, nothing replaced), the "snapshot" record is not written and a
// re-run is asked for. Never throws.
#include "app/model/home_model.h"
#include "core/runtime/executor.h"

namespace orvello {

brindle::Task<void> refreshHome(HomeModel& model);

// The companion read time limits, in seconds.
namespace refresh {
inline constexpr double kCameraTimeout = 5;
inline constexpr double kApplianceTimeout = 25;
inline constexpr double kAlexaTimeout = 5;
inline constexpr double kTapoTimeout = 5;
}  // namespace refresh

}  // namespace orvello
