#include "app/web/home_backup_file.h"

namespace orvello {

namespace {

brindle::Json cancelled() {
    brindle::Json answer = brindle::Json::object();
    answer["cancelled"] = true;
    return answer;
}

}  // namespace

brindle::Task<brindle::Json> exportHomeFile(FilePanels& panels, HostModel& model) {
    auto path = co_await panels.chooseSave(FileKind::json, kBackupName);
    if (!path) co_return cancelled();
    brindle::Json document = brindle::Json::object();
    document["version"] = 1;
    document["home"] = model.home();
    document["floorPlan"] = model.floorPlan();
    writeChosenFile(*path, brindle::json::dumpPretty(document));
    co_return savedAt(*path);
}

brindle::Task<brindle::Json> importHomeFile(FilePanels& panels, HostModel& model) {
    auto path = co_await panels.chooseOpen(FileKind::json);
    if (!path) co_return cancelled();
    model.restoreHome(readChosenFile(*path, kBackupLimit, kBackupTooLarge));
    co_return model.snapshot();
}

void useHomeBackupFile(WindowServices& services, std::shared_ptr<FilePanels> panels) {
    services.exportHome = [panels](NativeWebHost& host) { return exportHomeFile(*panels, host.model()); };
    services.importHome = [panels](NativeWebHost& host) { return importHomeFile(*panels, host.model()); };
}

}  // namespace orvello
