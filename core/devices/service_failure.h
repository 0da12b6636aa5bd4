#pragma once
#include <stdexcept>
#include <string>

namespace brindle {

// The error an integration raises: one finished sentence for the user, which
// is also its description (what()).
class ServiceFailure : public std::runtime_error {
public:
    explicit ServiceFailure(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

}  // namespace brindle
