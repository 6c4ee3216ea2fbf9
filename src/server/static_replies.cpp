#include "server/static_replies.hpp"

#include <array>
#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/crc.hpp>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <vector>

#include "core/sha256.hpp"
#include "platform/files.hpp"
#include "text/ascii.hpp"

namespace vyrel {
namespace {

namespace zlib = boost::beast::zlib;

// Kept, but asked about again before each use.
constexpr std::string_view REVALIDATE = "no-cache";
// A link with the file's version names these bytes for good.
constexpr std::string_view CACHE_FOR_A_YEAR = "public, max-age=31536000, immutable";

void append_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xffU));
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The weight of one Accept-Encoding element ("gzip;q=0.5" gives 0.5; none given is 1).
double weight_of(std::string_view parameters) {
    const auto q = parameters.find("q=");
    if (q == std::string_view::npos) return 1.0;
    const auto value = parameters.substr(q + 2);
    // "0", "0.0", "0.000": no weight at all; any other digit makes it acceptable.
    return value.find_first_of("123456789") < value.find_first_not_of("0123456789.") ? 1.0 : 0.0;
}

bool is_compressible(std::string_view content_type) {
    return content_type.starts_with("text/") || content_type.starts_with("image/svg+xml") ||
           content_type.starts_with("application/json") ||
           content_type.starts_with("application/manifest+json") ||
           content_type.starts_with("application/xml");
}

// A strong validator of one representation: the file's size and time, and its coding.
std::string entity_tag(std::uintmax_t size, std::filesystem::file_time_type modified, bool compressed) {
    std::array<char, 64> text{};
    const auto ticks = static_cast<unsigned long long>(modified.time_since_epoch().count());
    std::snprintf(text.data(), text.size(), "\"%llx-%llx%s\"", static_cast<unsigned long long>(size), ticks,
                  compressed ? "-gz" : "");
    return text.data();
}

// Whether If-None-Match names `tag` (or is "*"); weak comparison, as the header asks.
bool none_match_names(std::string_view if_none_match, std::string_view tag) {
    while (!if_none_match.empty()) {
        const auto comma = if_none_match.find(',');
        auto element = trimmed(if_none_match.substr(0, comma));
        if (element == "*") return true;
        if (element.starts_with("W/")) element.remove_prefix(2);
        if (element == tag) return true;
        if (comma == std::string_view::npos) break;
        if_none_match.remove_prefix(comma + 1);
    }
    return false;
}

std::string read_whole_file(const std::filesystem::path& file, std::uintmax_t size) {
    std::error_code ec;
    auto stream = platform::open_file_for_reading(file, ec);
    std::string data(size, '\0');
    if (!stream || !stream.read(std::span<char>(data.data(), data.size()), ec)) return {};
    return data;
}

}  // namespace

std::string gzip_compress(std::string_view data) {
    zlib::deflate_stream deflater;
    // Raw deflate with the largest window; gzip's header and trailer are written here.
    deflater.reset(9, 15, 8, zlib::Strategy::normal);
    std::string out = {'\x1f', '\x8b', '\x08', '\0', '\0', '\0', '\0', '\0', '\x02', '\xff'};
    const auto header_size = out.size();
    out.resize(header_size + deflater.upper_bound(data.size()));
    zlib::z_params stream;
    stream.next_in = data.data();
    stream.avail_in = data.size();
    stream.next_out = out.data() + header_size;
    stream.avail_out = out.size() - header_size;
    boost::beast::error_code ec;
    deflater.write(stream, zlib::Flush::finish, ec);
    // With the upper bound as room, one call takes everything; anything else is a fault of the library.
    if (ec != zlib::error::end_of_stream) throw std::runtime_error("deflate failed: " + ec.message());
    out.resize(header_size + stream.total_out);
    boost::crc_32_type crc;
    crc.process_bytes(data.data(), data.size());
    append_le32(out, crc.checksum());
    append_le32(out, static_cast<std::uint32_t>(data.size() & 0xffffffffU));
    return out;
}

bool accepts_gzip(std::string_view accept_encoding) {
    while (!accept_encoding.empty()) {
        const auto comma = accept_encoding.find(',');
        const auto element = trimmed(accept_encoding.substr(0, comma));
        const auto semicolon = element.find(';');
        const auto coding = trimmed(element.substr(0, semicolon));
        const auto parameters =
            semicolon == std::string_view::npos ? std::string_view{} : element.substr(semicolon);
        if ((iequals(coding, "gzip") || coding == "*") && weight_of(parameters) > 0) return true;
        if (comma == std::string_view::npos) break;
        accept_encoding.remove_prefix(comma + 1);
    }
    return false;
}

std::string http_date(std::filesystem::file_time_type time) {
    using namespace std::chrono;
    const auto system = time_point_cast<seconds>(file_clock::to_sys(time));
    const auto days = floor<std::chrono::days>(system);
    const year_month_day date{days};
    const hh_mm_ss clock{system - days};
    static constexpr std::array<const char*, 7> WEEKDAYS{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<char, 40> text{};
    std::snprintf(text.data(), text.size(), "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  WEEKDAYS[weekday{days}.c_encoding()], static_cast<unsigned>(date.day()),
                  MONTHS[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text.data();
}

std::string content_version(std::string_view data) {
    Sha256 hash;
    hash.update(std::span<const char>(data.data(), data.size()));
    return to_hex(hash.finish()).substr(0, 12);
}

const StaticReplies::Known* StaticReplies::known(const std::filesystem::path& file, std::uintmax_t size,
                                                 std::filesystem::file_time_type modified,
                                                 bool compressible) {
    const auto found = known_.find(file);
    if (found != known_.end() && found->second.size == size && found->second.modified == modified) {
        return &found->second;
    }
    if (size > READ_LIMIT) return nullptr;
    const auto data = read_whole_file(file, size);
    if (data.size() != size) return nullptr;
    if (found == known_.end() && known_.size() >= CACHED_FILES) known_.clear();
    auto& entry = known_[file];
    entry = {size, modified, content_version(data), compressible ? gzip_compress(data) : std::string()};
    return &entry;
}

http::Response StaticReplies::reply(const http::Request& request, const std::filesystem::path& file,
                                    const std::string& content_type) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    const auto modified = ec ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(file, ec);
    if (ec) return http::Response::from_file(file, content_type);
    const bool varies = is_compressible(content_type) && size <= READ_LIMIT;
    const Known* facts = known(file, size, modified, varies);
    const bool packed = facts && varies && accepts_gzip(request.header("Accept-Encoding"));
    const auto tag = entity_tag(size, modified, packed);
    const auto* asked_version = request.query("v");
    const bool versioned = facts && asked_version && *asked_version == facts->version;

    http::Response response;
    if (none_match_names(request.header("If-None-Match"), tag)) {
        response.status = 304;
    } else if (packed) {
        response = http::Response::text(200, facts->gzip, content_type);
        response.headers.emplace_back("Content-Encoding", "gzip");
    } else {
        response = http::Response::from_file(file, content_type);
    }
    response.headers.emplace_back("ETag", tag);
    response.headers.emplace_back("Last-Modified", http_date(modified));
    response.headers.emplace_back("Cache-Control",
                                  versioned ? std::string(CACHE_FOR_A_YEAR) : std::string(REVALIDATE));
    if (varies) response.headers.emplace_back("Vary", "Accept-Encoding");
    return response;
}

}  // namespace vyrel
