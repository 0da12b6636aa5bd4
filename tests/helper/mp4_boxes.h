#pragma once
// MP4 boxes for the live view's tests: a size, a type and a payload.
#include <cstdint>
#include <string>

namespace helpertest {

inline std::string mp4Box(const std::string& type, const std::string& payload) {
    std::uint32_t size = static_cast<std::uint32_t>(payload.size() + 8);
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
    return out + type + payload;
}

}  // namespace helpertest
