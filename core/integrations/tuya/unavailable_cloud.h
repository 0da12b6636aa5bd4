#pragma once
// The cloud part of a client that cannot be used: never configured, nothing
// learned, every request refused with the client's own failure.
#include <string>
#include <utility>

#include "core/integrations/tuya/device_cloud.h"

namespace brindle {

template <class Client>
class UnavailableCloud : public Client {
public:
    explicit UnavailableCloud(std::string sentence) : sentence_(std::move(sentence)) {}

    bool isConfigured() const override { return false; }
    const std::map<std::string, CodeSet>& knownCodes() const override { return codes_; }
    const std::map<std::string, RangeTable>& knownRanges() const override { return ranges_; }
    Task<std::vector<Json>> listDevices() override {
        throw typename Client::Failure(sentence_);
        co_return std::vector<Json>{};
    }
    Task<std::map<std::string, Json>> status(std::vector<std::string>) override {
        throw typename Client::Failure(sentence_);
        co_return std::map<std::string, Json>{};
    }
    Task<void> send(std::vector<Json>, std::string) override {
        throw typename Client::Failure(sentence_);
        co_return;
    }
    Task<void> prepare(std::string) override { co_return; }

private:
    std::string sentence_;
    std::map<std::string, CodeSet> codes_;
    std::map<std::string, RangeTable> ranges_;
};

}  // namespace brindle
