#pragma once
// JSON output with the system's escaping, and strict parsing of single messages.
//
// Every JSON text the helper writes goes through `append_quoted`: quote and backslash escaped,
// control characters below U+0020 as \b \f \n \r \t or \u00xx (lower-case hex), everything else,
// non-ASCII and "/" included, written as UTF-8.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace skw::json {

// The text as a JSON string literal. Invalid UTF-8 is replaced with U+FFFD.
std::string quote(std::string_view utf8);
void append_quoted(std::string& out, std::string_view utf8);

// Compact JSON with the members of every object in ascending byte order of their names, at every
// level. This is the form of everything sent to the service.
std::string write_sorted(const boost::json::value& value);

// Compact JSON keeping each object's member order as inserted (companion events, browser results).
std::string write_ordered(const boost::json::value& value);

// Numbers as JSON: integers as written; doubles that are integral and below 2^53 in magnitude as
// integers, other finite doubles in shortest round-trip form, NaN and infinities as null.
void append_number(std::string& out, const boost::json::value& number);

// Parses one complete JSON text (surrounding white space allowed; trailing data, such as a second
// value, is a failure). Invalid UTF-8 is replaced with U+FFFD and escaped lone surrogates become
// U+FFFD, as a JavaScript peer that parses and re-encodes the text would see them.
std::optional<boost::json::value> parse(std::string_view text);

// As `parse`, but only a JSON object is accepted.
std::optional<boost::json::object> parse_object(std::string_view text);

}  // namespace skw::json
