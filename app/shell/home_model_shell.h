#pragma once
// The application's home model as the shell sees it. open() builds the model
// on the chosen home folder with the home refresh (refreshHome) as its
// refresh and the cloud account as its cloud client (its browser sign-ins go
// through `signIn`, which also takes the callback addresses a second launch
// hands over); any builder given in `builders` is used as it is. Throws what
// HomeModel::create throws. The active-recording count is the companion
// supervisor's; another runtime counts zero.
#include <filesystem>
#include <memory>

#include "app/cloud/web_auth_session.h"
#include "app/model/home_model.h"
#include "app/shell/app_shell.h"

namespace orvello {

class HomeModelShell : public ShellModel {
public:
    static std::shared_ptr<HomeModelShell> open(brindle::Executor executor, const std::filesystem::path& folder,
                                                std::shared_ptr<DesktopSignIn> signIn,
                                                HomeModel::Builders builders = {});

    void setOnChange(std::function<void()> onChange) override { model_->onChange = std::move(onChange); }
    void start() override { model_->start(); }
    void stop() override { model_->stop(); }
    std::vector<brindle::Json> allRecordings() const override { return model_->allRecordings(); }
    std::int64_t activeRecordings() const override;

    const std::shared_ptr<HomeModel>& model() const { return model_; }

private:
    explicit HomeModelShell(std::shared_ptr<HomeModel> model) : model_(std::move(model)) {}
    std::shared_ptr<HomeModel> model_;
};

}  // namespace orvello
