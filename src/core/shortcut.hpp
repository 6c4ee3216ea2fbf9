#pragma once
// The share-sheet shortcut for Apple's Shortcuts app: a binary property list that sends every shared
// item to our upload endpoint as the form field "file", then vibrates and shows a notification.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyrel {

inline constexpr std::string_view SHORTCUT_CONTENT_TYPE = "application/x-apple-shortcut";
// ASCII only: browsers and phones disagree on how to decode non-ASCII names in this header.
inline constexpr std::string_view SHORTCUT_FILE_NAME = "Vyrel_Gonder.shortcut";

// The shortcut file ("bplist00" ...) that posts to `upload_url`, with a fresh random group id tying
// the loop's start to its end. Every dictionary is written with its keys in ascending order.
// Throws std::invalid_argument when `upload_url` is not valid UTF-8 or holds a NUL character, and
// std::runtime_error when the property-list writer fails.
std::vector<std::uint8_t> generate_shortcut_plist(std::string_view upload_url);

// The same with a given group id, so that two files can be compared byte for byte.
std::vector<std::uint8_t> generate_shortcut_plist(std::string_view upload_url, std::string_view group_id);

// The reply headers of GET /shortcut/download, in the order they are sent: Content-Type (the
// shortcut's media type), Content-Disposition (attachment named SHORTCUT_FILE_NAME) and
// Cache-Control ("no-cache": the file carries the upload URL of the moment, so never reuse it unasked).
// Kept here, beside the names it uses, so that every build of this module sends the same headers.
inline std::vector<std::pair<std::string, std::string>> shortcut_download_headers() {
    return {
        {"Content-Type", std::string(SHORTCUT_CONTENT_TYPE)},
        {"Content-Disposition", "attachment; filename=\"" + std::string(SHORTCUT_FILE_NAME) + "\""},
        {"Cache-Control", "no-cache"},
    };
}

}  // namespace vyrel
