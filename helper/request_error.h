#pragma once
// A request the helper refuses: the HTTP status of the answer and its
// "detail" sentence.
#include "core/runtime/errors.h"

namespace orvello::helper {

class RequestError : public brindle::SentenceError {
public:
    RequestError(int status, const std::string& sentence) : SentenceError(sentence), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

}  // namespace orvello::helper
