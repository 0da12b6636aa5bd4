#pragma once
#include <stdexcept>
#include <string>

namespace orvello {

// The application's one error value: a finished, user-facing sentence that is
// also its description (what()).
class HomeError : public std::runtime_error {
public:
    explicit HomeError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

}  // namespace orvello
