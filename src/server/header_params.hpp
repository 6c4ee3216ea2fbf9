#pragma once
// The parameters of a header such as Content-Type or Content-Disposition: the `; key=value` list after
// its leading value, and the two ways a form's names are escaped in them (a browser's percent escapes
// in a quoted name, RFC 2231's charset'language'percent-bytes in `filename*`). Pure: no I/O.
//
// RFC 2231's continuations (`filename*0=`, `filename*1*=`) are not joined: no browser sends them, and a
// part that only has them has no file name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyrel {

struct HeaderParam {
    std::string key;
    std::string value;  // a quoted string's escapes already taken out
    bool quoted = false;
};

// The `; key=value` list that follows a header's leading value (`s` starts at its first ';'). Values
// are tokens or quoted strings. In a quoted string only \" and \\ are escapes: browsers send
// backslashes in file names unescaped, so any other backslash is kept as it stands. A bare key and an
// empty entry are skipped. nullopt on a syntax error (text before a ';', a quoted string left open).
std::optional<std::vector<HeaderParam>> parse_header_params(std::string_view s);

// The first parameter named `key`, in any letter case; nullptr when there is none.
const HeaderParam* find_header_param(const std::vector<HeaderParam>& params, std::string_view key);

// A quoted form name or file name as the browser meant it: browsers put `"`, CR and LF into quoted
// names as %22, %0D and %0A; nothing else is escaped that way, so every other percent sign is literal.
std::string decode_form_escapes(std::string_view s);

// An extended value (`filename*`): charset'language'percent-encoded bytes, the charset UTF-8 or
// ISO-8859-1 in any letter case; the result is UTF-8 (bytes of a UTF-8 value as they came). nullopt
// for another charset, a missing quote, or a bad percent escape.
std::optional<std::string> decode_extended_value(std::string_view s);

}  // namespace vyrel
