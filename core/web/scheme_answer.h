#pragma once
// The answer to one request of a custom URL scheme, as plain values: what a
// web-view binding turns into the platform's scheme response.
//
// Either a response (status, header fields in order, the whole body in one
// piece) or a failure with one sentence, which the binding hands to the web
// view as the failed load's error. Nothing here touches the platform.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brindle {

struct SchemeAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Set when the request fails as a whole (no response at all).
    std::optional<std::string> failure;

    static SchemeAnswer failed(std::string sentence) {
        SchemeAnswer answer;
        answer.status = 0;
        answer.failure = std::move(sentence);
        return answer;
    }
    // The value of the first header field named `name` (exact case), if any.
    const std::string* header(const std::string& name) const {
        for (const auto& field : headers)
            if (field.first == name) return &field.second;
        return nullptr;
    }
};

}  // namespace brindle
