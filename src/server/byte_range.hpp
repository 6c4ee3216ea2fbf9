#pragma once
// The one byte range a download asks for with its Range header (RFC 9110, section 14), pure.
#include <cstdint>
#include <string_view>

namespace vyrel::http {

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

struct RangeWanted {
    enum class Answer { whole, part, unsatisfiable };
    Answer answer = Answer::whole;
    ByteRange range;  // for `part`
};

// What `header` (a Range value; empty when there is none) asks of a body of `size` bytes: one part,
// nothing this body has (416), or the whole body. Several ranges, another unit than bytes and a value
// that does not parse all get the whole body, as the RFC lets a server answer.
RangeWanted read_range(std::string_view header, std::uint64_t size);

}  // namespace vyrel::http
