#pragma once
// Cutting a child's merged output into lines, the same on every platform: both ChildProcess
// implementations read raw pieces into a buffer and take their lines from it here.
#include <cstddef>
#include <optional>
#include <string>

namespace vyrel::platform {

// The next line in `buffer` (without "\n" or "\r\n"), or a piece of `max_line` bytes when a line runs
// longer; once `ended`, what is left. nullopt when more output is needed, or when it ended and
// nothing is left (`ended` then tells which).
inline std::optional<std::string> take_line(std::string& buffer, std::size_t max_line, bool ended) {
    if (const auto end = buffer.find('\n'); end != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    if (buffer.size() >= max_line) {
        std::string piece = buffer.substr(0, max_line);
        buffer.erase(0, max_line);
        return piece;
    }
    if (ended && !buffer.empty()) {
        std::string last = std::move(buffer);
        buffer.clear();
        return last;
    }
    return std::nullopt;
}

}  // namespace vyrel::platform
