#include "platform/windows/toast_content.hpp"

#include <cstdint>

#include "text/hex.hpp"

namespace vyrel::platform::windows {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is not one.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

bool is_unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string folder_uri(const std::filesystem::path& folder) {
    const std::u8string utf8 = folder.u8string();
    std::string path(utf8.begin(), utf8.end());
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    std::string uri = "file://";
    std::size_t start = 0;
    if (path.rfind("//", 0) == 0) {
        start = 2;  // network path: the server is the address's host
    } else {
        uri += '/';
    }
    for (std::size_t i = start; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (is_unreserved(c) || c == '/' || (c == ':' && i == start + 1)) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            append_hex(uri, c, HexCase::upper);
        }
    }
    if (uri.back() != '/') uri.push_back('/');
    return uri;
}

std::string xml_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequence_length(text, i);
        if (length == 0) {
            out.append(REPLACEMENT);
            ++i;
            continue;
        }
        if (length == 1) {
            const char c = text[i];
            switch (c) {
                case '&':
                    out.append("&amp;");
                    break;
                case '<':
                    out.append("&lt;");
                    break;
                case '>':
                    out.append("&gt;");
                    break;
                case '"':
                    out.append("&quot;");
                    break;
                case '\'':
                    out.append("&apos;");
                    break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                        out.append(REPLACEMENT);
                    } else {
                        out.push_back(c);
                    }
            }
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string toast_xml(const Toast& toast) {
    std::string xml = "<toast><visual><binding template=\"ToastGeneric\"><text>";
    xml += xml_text(toast.title);
    xml += "</text><text>";
    xml += xml_text(toast.body);
    xml += "</text></binding></visual>";
    if (!toast.action_label.empty()) {
        xml += "<actions><action content=\"";
        xml += xml_text(toast.action_label);
        xml += "\" activationType=\"protocol\" arguments=\"";
        xml += xml_text(folder_uri(toast.action_target));
        xml += "\"/></actions>";
    }
    xml += "</toast>";
    return xml;
}

}  // namespace vyrel::platform::windows
