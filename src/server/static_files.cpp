#include "server/static_files.hpp"

#include <algorithm>
#include <array>
#include <boost/beast/core/string.hpp>
#include <utility>

#include "text/ascii.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 22> CONTENT_TYPES{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/vnd.microsoft.icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".map", "application/json"},
    {".wasm", "application/wasm"},
    {".xml", "application/xml"},
}};

bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto [outer_end, inner_it] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outer_end == outer.end();
}

}  // namespace

std::string content_type_for(const std::filesystem::path& file) {
    const auto extension = utf8_from_path(file.extension());
    for (const auto& [suffix, type] : CONTENT_TYPES) {
        if (iequals(extension, suffix)) return std::string(type);
    }
    return "application/octet-stream";
}

std::optional<std::filesystem::path> resolve_static_file(const std::filesystem::path& root,
                                                         std::string_view relative) {
    if (relative.empty() || relative.find('\0') != std::string_view::npos ||
        relative.find('\\') != std::string_view::npos || relative.find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    std::filesystem::path candidate = root;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const auto end = std::min(relative.find('/', start), relative.size());
        const auto segment = relative.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        candidate /= path_from_utf8(segment);
        start = end + 1;
    }
    // Symbolic links are followed, but the real file must still lie inside the real root.
    std::error_code ec;
    const auto real_root = std::filesystem::canonical(root, ec);
    if (ec) return std::nullopt;
    const auto real_file = std::filesystem::canonical(candidate, ec);
    if (ec || !is_within(real_file, real_root)) return std::nullopt;
    if (!std::filesystem::is_regular_file(real_file, ec)) return std::nullopt;
    return real_file;
}

}  // namespace vyrel
