/*
 * Cuts a growing byte stream into whole MP4 boxes and groups them. Bytes wait in a buffer until
 * their box is complete; boxes before the first "moof" gather into the initialisation part, later
 * ones into the current segment, which goes out once its "mdat" is in. The calls share this state,
 * so pieces must be pushed in stream order, with finish() last.
 */
#include "helper/fragmented_mp4.h"

#include <cstdint>

namespace orvello::helper {

namespace {

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    // The cast keeps a byte of 0x80 or more from sign-extending over the value. The bytes 00 00 01
    // 02 give 258.
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

FragmentedMp4Splitter::Output FragmentedMp4Splitter::push(std::string_view bytes) {
    Output out;
    if (failed_) return out;
    buffer_.append(bytes);
    std::size_t at = 0;
    for (;;) {
        if (buffer_.size() - at < 8) break;
        std::uint64_t size = bigEndian(buffer_, at, 4);
        std::size_t header = 8;
        // A size of 1 means that the real one is in the 8 bytes after the type, so 16 bytes must
        // be there before it is read.
        if (size == 1) {
            if (buffer_.size() - at < 16) break;
            size = bigEndian(buffer_, at + 8, 8);
            header = 16;
        }
        // A size of 0 ("to the end of the file") cannot end in a live stream.
        if (size < header || size > kMaxBox) {
            failed_ = true;
            buffer_.clear();
            return out;
        }
        if (buffer_.size() - at < size) break;
        std::string_view box(buffer_.data() + at, size);
        std::string_view type = box.substr(4, 4);
        if (type == "moof") {
            if (!initDone_) {
                initDone_ = true;
                out.init = std::move(init_);
                init_.clear();
            } else if (!segment_.empty()) {
                // Only boxes that no "mdat" has closed are still here.
                out.segments.push_back(std::move(segment_));
                segment_.clear();
            }
            segment_.assign(box);
        } else if (!initDone_) {
            init_.append(box);
            if (init_.size() > kMaxInit) {
                failed_ = true;
                buffer_.clear();
                return out;
            }
        } else {
            segment_.append(box);
            // An "mdat" ends a fragment: it goes out at once rather than at
            // the next "moof", which comes only with the next key frame.
            if (type == "mdat") {
                out.segments.push_back(std::move(segment_));
                segment_.clear();
            }
        }
        at += size;
    }
    // Erased after the loop, since box and type are views into buffer_. An incomplete box stays
    // for the next push().
    buffer_.erase(0, at);
    return out;
}

std::optional<std::string> FragmentedMp4Splitter::finish() {
    if (failed_ || segment_.empty()) return std::nullopt;
    std::string last = std::move(segment_);
    segment_.clear();
    return last;
}

std::optional<std::string> h264Codec(std::string_view init) {
    auto at = init.find("avcC");
    if (at == std::string_view::npos || at + 8 > init.size()) return std::nullopt;
    // "avcC", configurationVersion, profile, compatibility, level.
    static const char* digits = "0123456789abcdef";
    std::string codec = "avc1.";
    // The version byte is at + 4, so 01 64 00 1f gives "avc1.64001f".
    for (std::size_t i = at + 5; i < at + 8; ++i) {
        auto byte = static_cast<unsigned char>(init[i]);
        codec += digits[byte >> 4];
        codec += digits[byte & 15];
    }
    return codec;
}

}  // namespace orvello::helper
