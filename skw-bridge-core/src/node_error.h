#pragma once
// Node-compatible error texts: operating-system errors in the form Node.js gives them
// (‘ENOENT: no such file or directory, open '/a/b.txt'’) and the texts of Node's invalid-argument
// errors for values with null bytes.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace skw::node_error {

// The error name for an operating-system error number ("ENOENT"), or nothing when the number has
// no row in the error table. The table holds libuv's names and messages; numbers are looked up by
// name through this platform's <cerrno>, so a name without a local number never matches.
std::optional<std::string_view> code(int os_errno);

// As above for an error that carries an operating-system number (system or generic category);
// nothing for any other error.
std::optional<std::string_view> code(const std::error_code& error);

// The operating-system number an error carries: its value for the system and generic categories,
// 0 for errors of any other kind.
int os_number(const std::error_code& error);

// "NAME: message, syscall" or "NAME: message, syscall 'path'" (the path written as given).
// `os_errno` 0 means the error carries no operating-system number; it and numbers outside the table
// give "Unknown system error -N" as both name and message.
std::string format(int os_errno, std::string_view syscall,
                   std::optional<std::string_view> path = std::nullopt);
std::string format(const std::error_code& error, std::string_view syscall,
                   std::optional<std::string_view> path = std::nullopt);

// The text as Node's util.inspect writes a string: quoted with ', " or ` (whichever needs no
// escaping, in that order of preference), control characters and backslashes escaped.
std::string quote(std::string_view text);

// The "Received ..." part of Node's invalid-argument messages: the quoted text or, when the text
// is longer than 76 UTF-16 code units and has line feeds, its lines (each keeping its line feed)
// quoted one by one and joined with " +\n  ". A result longer than 128 UTF-16 code units is cut
// to at most 128 (never inside a character) and "..." is appended.
std::string received(std::string_view text);

// "The argument 'path' must be a string, Uint8Array, or URL without null bytes. Received ...".
std::string null_bytes(std::string_view path);

// "The argument '<name>' must be a string without null bytes. Received ...".
std::string null_bytes_arg(std::string_view name, std::string_view value);

}  // namespace skw::node_error
