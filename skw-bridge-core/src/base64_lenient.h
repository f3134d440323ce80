#pragma once
// The lenient base64 decoding of Node.js's Buffer ("base64" encoding), used for file contents.

#include <string>
#include <string_view>

namespace skw::base64_lenient {

// Decodes the text and never fails: "A"–"Z", "a"–"z", "0"–"9", "+" or "-" (62) and "/" or "_" (63)
// are the digits, the first "=" ends the input and every other character is skipped. Four digits
// give three bytes; at the end two leftover digits give one byte, three give two, one is dropped.
// The result holds raw bytes.
std::string decode(std::string_view text);

}  // namespace skw::base64_lenient
