#pragma once
#include <string>
#include <utility>

#include "core/runtime/errors.h"

namespace orvello {

// The application's one error value: a finished, user-facing sentence. Where
// the system said more than the sentence does (the file and SQLite's own
// message), that goes in cause(), which is for standard error and never
// shown as the sentence.
class HomeError : public brindle::SentenceError {
public:
    using SentenceError::SentenceError;
    HomeError(const std::string& sentence, std::string cause) : SentenceError(sentence), cause_(std::move(cause)) {}
    // Empty when nothing was said beyond the sentence.
    const std::string& cause() const { return cause_; }

private:
    std::string cause_;
};

}  // namespace orvello
