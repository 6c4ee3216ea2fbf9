#pragma once
// What a toast says, in the forms Windows takes: the toast's XML and the file: address that its
// button launches. Pure text work, kept apart so it is tested in every Windows build.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"

namespace vyrel::platform::windows {

// "file:///C:/Users/Ayşe/Downloads/Vyrel/" for a folder: forward slashes, every byte outside the
// unreserved characters of RFC 3986 (and "/", ":") percent-encoded from UTF-8, a trailing slash.
// A network path (\\server\share\x) becomes file://server/share/x/.
std::string folder_uri(const std::filesystem::path& folder);

// The text with the five XML special characters escaped and the characters XML cannot hold (the C0
// controls but tab and line ends, invalid UTF-8) replaced by U+FFFD.
std::string xml_text(std::string_view text);

// The toast's XML: the generic template with the title and the body as two text lines, and, when
// the toast has a label, one button with it that launches folder_uri(action_target) through the
// shell (protocol activation, which needs no activator of our own).
std::string toast_xml(const Toast& toast);

}  // namespace vyrel::platform::windows
