#pragma once
// The cloud account's sentences for the user, and small helpers its parts
// share.
#include <cstddef>
#include <string_view>

namespace orvello {

namespace cloudtext {
inline constexpr const char* kUnknownOperation = "Unknown cloud operation.";
inline constexpr const char* kInvalidResponse = "Cloud service returned an invalid response.";
inline constexpr const char* kRequestFailed = "Cloud request could not complete.";
inline constexpr const char* kExpired = "This Mac\u2019s cloud connection expired or was disconnected. Connect again.";
inline constexpr const char* kApprove = "Approve this Mac in the account window.";
inline constexpr const char* kWindowFailed = "The secure account sign-in window could not open.";
inline constexpr const char* kCancelled =
    "Cloud connection was cancelled or did not match this Mac. Start again when you are ready.";
inline constexpr const char* kExchangeInvalid = "Cloud connection response was invalid.";
inline constexpr const char* kSignedIn = "Cloud account connected. Your local home is saved on this Mac.";
inline constexpr const char* kSignedOut = "Cloud account disconnected.";
inline constexpr const char* kDefaultName = "My Mac";
inline constexpr const char* kBadRecordingRequest = "Select an enrolled camera and a supported recording duration.";
inline constexpr const char* kRecordingInvalid = "Cloud recording response was invalid.";
inline constexpr const char* kRecordingUncertain =
    "Recording outcome is uncertain. Check Recordings before starting another capture.";
inline constexpr const char* kRefreshed = "Cloud account connected.";
inline constexpr const char* kHomeExists =
    "A cloud home already exists. Download it, or choose Replace cloud backup to upload this Mac\u2019s arrangement.";
inline constexpr const char* kHomeSaved = "Home arrangement saved to your private cloud account.";
inline constexpr const char* kNoBackup = "This account has no Mac home backup yet.";
inline constexpr const char* kSelectClip = "Select a saved cloud clip.";
inline constexpr const char* kPlaybackInvalid = "Private playback response was invalid.";
inline constexpr const char* kClipUnsafe = "The cloud clip could not be downloaded safely.";
}  // namespace cloudtext

// Now, in seconds since 1970-01-01 00:00 UTC (follows virtual time).
double cloudNow();
// Whether `text` is exactly `length` characters of the URL-safe base64
// alphabet.
bool urlSafeText(std::string_view text, std::size_t length);
// Whether `text` is a UUID in its 36-character form (either case).
bool isUuid(std::string_view text);

}  // namespace orvello
