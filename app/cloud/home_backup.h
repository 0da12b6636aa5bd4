#pragma once
// The two home documents between which the cloud backup stands, as the page
// actions "cloud.upload" and "cloud.download" use them: the home model builds
// the backup and applies a restore document. HomeBackup is what the cloud's
// side needs of the home model; the home model supplies the real one.
#include "core/runtime/executor.h"
#include "core/runtime/json.h"

namespace orvello {

class CloudAccount;

class HomeBackup {
public:
    virtual ~HomeBackup() = default;
    // {"home", "floorPlan", "cameras"} of the current home. Never fails.
    virtual brindle::Json backup() const = 0;
    // Replaces the home document and the floor plan with those of a restore
    // document ({"version": 1, "home", "floorPlan"}); throws HomeError for a
    // document that is not a valid backup, changing nothing.
    virtual void restoreHome(const brindle::Json& document) = 0;
};

// "cloud.upload": uploads the home's backup; the service's answer. A
// failure passes on unchanged.
brindle::Task<brindle::Json> uploadHomeBackup(CloudAccount& cloud, HomeBackup& home, bool replace);
// "cloud.download": downloads the stored backup and restores it.
brindle::Task<void> downloadHomeBackup(CloudAccount& cloud, HomeBackup& home);

}  // namespace orvello
