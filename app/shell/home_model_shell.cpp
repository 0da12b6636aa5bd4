/*
 * Fills in whichever builders the caller left empty, creates the home model from them and wraps it
 * for the shell. The active-recording count is then asked of the model's runtime at each call.
 */
#include "app/shell/home_model_shell.h"

#include "app/cloud/cloud_account.h"
#include "app/refresh/refresh_cycle.h"

namespace orvello {

std::shared_ptr<HomeModelShell> HomeModelShell::open(brindle::Executor executor, const std::filesystem::path& folder,
                                                     std::shared_ptr<DesktopSignIn> signIn,
                                                     HomeModel::Builders builders) {
    if (!builders.cloud) {
        // The builder holds its own shared reference to signIn, so the sign-in object outlives
        // open() for as long as the builder exists.
        builders.cloud = [signIn](brindle::Executor cloudExecutor, std::shared_ptr<HomeDatabase> database) {
            CloudAccount::Builders cloudBuilders;
            if (signIn) cloudBuilders.webAuth = signIn->factory();
            return std::shared_ptr<CloudClient>(
                CloudAccount::create(cloudExecutor, std::move(database), {}, std::move(cloudBuilders)));
        };
    }
    if (!builders.refresh) builders.refresh = refreshHome;
    auto model = HomeModel::create(executor, folder, std::move(builders));
    return std::shared_ptr<HomeModelShell>(new HomeModelShell(std::move(model)));
}

std::int64_t HomeModelShell::activeRecordings() const {
    // A model without a runtime counts zero.
    auto runtime = model_->runtime();
    return runtime ? runtime->activeRecordings() : 0;
}

}  // namespace orvello
