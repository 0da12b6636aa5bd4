#pragma once
// The web hosts' view of the home model: the snapshot, the home document and
// the floor plan read from the model, and page actions sent to `actions` (the
// model's action dispatch, which the shell hands in). Never throws but what
// `actions` throws; an unset `actions` refuses every page action with the
// bridges' refusal sentence.
#include <functional>
#include <memory>
#include <string>

#include "app/model/home_model.h"
#include "app/web/native_web_host.h"

namespace orvello {

class HomeModelPages final : public HostModel {
public:
    using Actions = std::function<brindle::Task<brindle::Json>(std::string method, brindle::Json params)>;

    HomeModelPages(std::shared_ptr<HomeModel> model, Actions actions)
        : model_(std::move(model)), actions_(std::move(actions)) {}

    brindle::Json snapshot() const override { return model_->snapshot(); }
    brindle::Json home() const override { return model_->home(); }
    brindle::Json floorPlan() const override;
    brindle::Task<brindle::Json> handle(std::string method, brindle::Json params) override;

private:
    std::shared_ptr<HomeModel> model_;
    Actions actions_;
};

}  // namespace orvello
