#pragma once
#include "core/runtime/errors.h"

namespace orvello {

// The application's one error value: a finished, user-facing sentence.
class HomeError : public brindle::SentenceError {
public:
    using SentenceError::SentenceError;
};

}  // namespace orvello
