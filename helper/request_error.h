#pragma once
// A request the helper refuses: the HTTP status of the answer and its
// "detail" sentence, and for a 405 the "Allow" field (the methods its route
// takes).
#include "core/runtime/errors.h"

namespace orvello::helper {

class RequestError : public brindle::SentenceError {
public:
    RequestError(int status, const std::string& sentence, std::string allow = {})
        : SentenceError(sentence), status_(status), allow_(std::move(allow)) {}
    int status() const { return status_; }
    const std::string& allow() const { return allow_; }  // empty: no "Allow" field

private:
    int status_;
    std::string allow_;
};

}  // namespace orvello::helper
