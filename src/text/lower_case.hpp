#pragma once
// Full Unicode lower-casing of UTF-8 text (context-free mappings; final sigma is not special-cased).
#include <string>
#include <string_view>

namespace vyrel {

std::string to_lower_unicode(std::string_view text);

}  // namespace vyrel
