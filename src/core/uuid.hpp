#pragma once
// Random identifiers for generated files.
#include <string>

namespace vyrel {

// A random version-4 UUID in its canonical 36-character form with upper-case hexadecimal digits,
// "XXXXXXXX-XXXX-4XXX-[89AB]XXX-XXXXXXXXXXXX". The 122 random bits come from std::random_device.
std::string generate_uuid_v4();

}  // namespace vyrel
