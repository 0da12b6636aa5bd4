#pragma once
// The web hosts' view of the home model: the snapshot, the home document, the
// floor plan and the device and camera lists read from the model, and page
// actions sent to the model's page actions (handlePageAction), whose errors
// pass through unchanged; the actions whose answers tell of a change of the
// state are those page_actions.h names (answerTellsOfState). A saved floor
// plan is the model's record "floorPlan", touches "floorPlan" in the model's
// change ledger and raises the model's onChange. The parts of the state are
// the model's own (HomeModel::touchedSince, snapshotMember, recordCount,
// decoratedRecord, recordPlaces, sentCommand), each as cheap as the part.
#include <memory>
#include <string>
#include <vector>

#include "app/model/home_model.h"
#include "app/web/native_web_host.h"

namespace orvello {

class HomeModelPages final : public HostModel {
public:
    explicit HomeModelPages(std::shared_ptr<HomeModel> model) : model_(std::move(model)) {}

    brindle::Json snapshot() const override { return model_->snapshot(); }
    brindle::Json home() const override { return model_->home(); }
    brindle::Json preferences() const override;
    bool refreshing() const override { return model_->refreshing; }
    brindle::Json floorPlan() const override;
    brindle::Task<brindle::Json> handle(std::string method, brindle::Json params) override;
    bool answerTellsOfState(const std::string& method) const override;
    std::vector<brindle::Json> devices() const override { return model_->devices; }
    std::vector<brindle::Json> cameras() const override { return model_->cameras; }
    void restoreHome(const brindle::Json& backup) override { model_->restoreHome(backup); }
    void saveFloorPlan(const brindle::Json& plan) override;

    std::optional<StateTouches> touchedSince(std::uint64_t version) override { return model_->touchedSince(version); }
    std::uint64_t stateVersion() const override { return model_->stateVersion(); }
    std::optional<brindle::Json> stateMember(const std::string& key) const override {
        return model_->snapshotMember(key);
    }
    std::size_t recordCount(const std::string& list) const override { return model_->recordCount(list); }
    brindle::Json record(const std::string& list, std::size_t place) const override {
        return model_->decoratedRecord(list, place);
    }
    std::optional<std::vector<std::size_t>> recordPlaces(const std::string& list,
                                                         const std::string& id) const override {
        return model_->recordPlaces(list, id);
    }
    std::optional<brindle::Json> sentCommand(const std::string& requestId) const override {
        return model_->sentCommand(requestId);
    }

private:
    std::shared_ptr<HomeModel> model_;
};

}  // namespace orvello
