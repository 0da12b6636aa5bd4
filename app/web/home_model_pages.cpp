#include "app/web/home_model_pages.h"

#include "app/dispatch/page_actions.h"
#include "app/rules/floor_plan.h"

namespace orvello {

brindle::Json HomeModelPages::preferences() const {
    // Only the preferences are copied (the home holds every device's settings).
    const brindle::Json* found = brindle::json::object(model_->home(), "preferences");
    return found ? *found : brindle::Json::object();
}

brindle::Json HomeModelPages::floorPlan() const { return orvello::floorPlan(*model_->database()); }

void HomeModelPages::saveFloorPlan(const brindle::Json& plan) {
    orvello::saveFloorPlan(*model_->database(), plan, [model = model_] {
        model->touch("floorPlan");
        model->notifyChange();
    });
}

brindle::Task<brindle::Json> HomeModelPages::handle(std::string method, brindle::Json params) {
    return handlePageAction(model_, std::move(method), std::move(params));
}

bool HomeModelPages::answerTellsOfState(const std::string& method) const { return orvello::answerTellsOfState(method); }

}  // namespace orvello
