#pragma once
// Splits the fragmented MP4 that ffmpeg writes for a live view into what a
// page feeds to Media Source: the initialisation segment (every box before
// the first "moof", normally "ftyp" and "moov") and media segments (one
// "moof" with everything up to the next "moof": its "mdat").
//
// Bytes arrive in pieces of any size; push() returns the segments completed
// by them. Limits: a box header that declares fewer than 8 bytes, or a box
// larger than 64 MiB, makes the stream unusable (failed() turns true and
// nothing more is returned); so does an initialisation segment over 1 MiB.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvello::helper {

class FragmentedMp4Splitter {
public:
    static constexpr std::size_t kMaxBox = 64u << 20;
    static constexpr std::size_t kMaxInit = 1u << 20;

    struct Output {
        std::optional<std::string> init;    // once, when the first "moof" begins
        std::vector<std::string> segments;  // each "moof" and what follows it
    };

    Output push(std::string_view bytes);
    // The segment still being collected when the stream ends.
    std::optional<std::string> finish();
    bool failed() const { return failed_; }

private:
    std::string buffer_;  // bytes not yet split into whole boxes
    std::string init_;
    std::string segment_;
    bool initDone_ = false;
    bool failed_ = false;
};

// The RFC 6381 codec of the H.264 track in an initialisation segment,
// "avc1." and six lowercase hex digits (profile, constraints, level), taken
// from its "avcC" record; nothing when it has none.
std::optional<std::string> h264Codec(std::string_view init);

}  // namespace orvello::helper
