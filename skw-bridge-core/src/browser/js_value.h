#pragma once
// ECMAScript conversions of JSON values, used to read browser steps and what pages return.
// An absent value (a member that is not there) is a null pointer; JSON null is a present value.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace skw::browser {

// ToBoolean: false for absent, null, false, 0, -0, NaN and ""; true for everything else, every
// array and object included.
bool js_truthy(const boost::json::value* value);
inline bool js_truthy(const boost::json::value& value) { return js_truthy(&value); }

// ToNumber: absent gives NaN, null 0, booleans 1 and 0, numbers themselves, strings
// `string_to_number`, arrays the number of their string form (as ECMAScript: [] is 0, [5] is 5),
// objects NaN.
double js_number(const boost::json::value* value);
inline double js_number(const boost::json::value& value) { return js_number(&value); }

// ToString: "null", "true"/"false", numbers by `number_to_string`, strings themselves, arrays as
// their elements' strings joined by "," (null elements empty), objects "[object Object]".
std::string js_string(const boost::json::value& value);

// `js_string` of a present, non-null value, else the empty text.
std::string str_of(const boost::json::value* value);

// The text as a JSON string literal, for embedding texts (selectors) into page scripts.
std::string json_string(std::string_view text);

// String.prototype.toLowerCase: the full Unicode lower-case mapping, language-independent, with
// capital sigma becoming final sigma at the end of a word. Invalid UTF-8 becomes U+FFFD.
std::string js_to_lower(std::string_view text);

// Number::toString: shortest round-trip digits, plain notation from 1e-6 up to below 1e21 and
// exponent notation ("1e+21", "1.5e-7") outside it, "NaN", "Infinity", "-Infinity"; -0 is "0".
std::string number_to_string(double number);

// StringToNumber: white space trimmed; empty gives 0; decimal with optional sign, fraction and
// exponent; "Infinity" with optional sign; unsigned 0x, 0o and 0b integers; anything else NaN.
// Results are correctly rounded.
double string_to_number(std::string_view text);

// A number as JSON: a finite integral number below 2^53 in magnitude as an integer, other finite
// numbers as doubles, NaN and infinities as null.
boost::json::value js_num(double number);

}  // namespace skw::browser
