#pragma once
// Runs Node.js as the reference implementation for oracle tests.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace skw::testing {

// Runs `body` as the body of a JavaScript function in `node`. The function sees `input` (the JSON
// value given here) and returns the answer, which comes back as JSON. Two helpers are in scope:
// `fromUnits(array)` makes a string from UTF-16 code units and `toUnits(string)` turns a string
// into its code units, for texts with lone surrogates that JSON cannot carry.
// Fails the calling test (and returns null) when node cannot run or prints no JSON.
boost::json::value node_eval(std::string_view body, const boost::json::value& input);

// Code units of a UTF-16 text as a JSON array, and back.
boost::json::value units_json(std::u16string_view text);
std::u16string units_from_json(const boost::json::value& units);

}  // namespace skw::testing
