#include "app/web/home_model_pages.h"

#include "app/rules/floor_plan.h"
#include "app/storage/home_error.h"

namespace orvello {

brindle::Json HomeModelPages::floorPlan() const { return orvello::floorPlan(*model_->database()); }

brindle::Task<brindle::Json> HomeModelPages::handle(std::string method, brindle::Json params) {
    if (!actions_) throw HomeError(kUntrustedRequest);
    co_return co_await actions_(std::move(method), std::move(params));
}

}  // namespace orvello
