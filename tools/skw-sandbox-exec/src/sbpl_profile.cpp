/*
 * Parses the supported SBPL subset in two stages. Reader turns the text into top-level
 * S-expression Nodes and records each Node's byte offsets. Interpreter requires the forms (version
 * 1) and then (allow default), and turns every later form into a Rule. Any form it does not know
 * is refused, and the recorded offsets let the error quote the form as written. Every error is a
 * complete message that starts with kPrefix.
 */
#include "tools/skw-sandbox-exec/src/sbpl_profile.h"

#include <cstddef>
#include <optional>

namespace skw::sandbox_exec {
namespace {

constexpr std::string_view kPrefix = "sandbox-exec: ";
// Quoted forms longer than this many bytes are cut and end with "...".
constexpr std::size_t kQuoteLimit = 200;

std::string fail_text(std::string_view detail) { return std::string(kPrefix) + std::string(detail); }

// One S-expression: a list, a symbol, a string literal or a decimal number.
struct Node {
  // Digit-only atoms become numbers; every other atom is a symbol.
  enum class Type { list, symbol, string, number } type;
  std::string text;  // symbol name, string contents or digits
  std::vector<Node> items;
  // Byte offsets into the profile text; end is one past the node's last character.
  std::size_t begin = 0;
  std::size_t end = 0;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Digits are symbol characters, so numbers are read as atoms and typed afterwards.
bool is_symbol_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("*-_+.!?/<>=:").find(c) != std::string_view::npos;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Only lists are allowed at top level. An empty or all-space text gives no forms, which run then
  // refuses.
  tl::expected<std::vector<Node>, std::string> read_all() {
    std::vector<Node> forms;
    for (;;) {
      skip_space();
      if (pos_ == text_.size()) return forms;
      if (text_[pos_] != '(') {
        if (text_[pos_] == ')') return tl::unexpected(fail_text("unbalanced parentheses"));
        return tl::unexpected(fail_text("expected '(' at offset " + std::to_string(pos_)));
      }
      auto form = read_node();
      if (!form) return tl::unexpected(form.error());
      forms.push_back(std::move(*form));
    }
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  // Callers ensure pos_ is within the text before calling this.
  tl::expected<Node, std::string> read_node() {
    const char c = text_[pos_];
    if (c == '(') return read_list();
    if (c == '"') return read_string();
    if (is_symbol_char(c)) return read_atom();
    if (c == ')') return tl::unexpected(fail_text("unbalanced parentheses"));
    return tl::unexpected(
        fail_text(std::string("unexpected character '") + c + "' at offset " + std::to_string(pos_)));
  }

  tl::expected<Node, std::string> read_list() {
    Node node{Node::Type::list, {}, {}, pos_, 0};
    ++pos_;
    for (;;) {
      skip_space();
      // Running out of text before ')' is an unclosed list.
      if (pos_ == text_.size()) return tl::unexpected(fail_text("unbalanced parentheses"));
      if (text_[pos_] == ')') {
        ++pos_;
        node.end = pos_;
        return node;
      }
      auto item = read_node();
      // An item's error is passed up unchanged.
      if (!item) return item;
      node.items.push_back(std::move(*item));
    }
  }

  // String literals as the helper writes them: only \\ and \" are escapes.
  tl::expected<Node, std::string> read_string() {
    Node node{Node::Type::string, {}, {}, pos_, 0};
    ++pos_;
    for (;;) {
      if (pos_ == text_.size()) return tl::unexpected(fail_text("unterminated string literal"));
      // Every other byte, newlines included, is copied as is.
      const char c = text_[pos_++];
      if (c == '"') break;
      if (c == '\\') {
        if (pos_ == text_.size()) return tl::unexpected(fail_text("unterminated string literal"));
        const char e = text_[pos_++];
        if (e != '\\' && e != '"')
          return tl::unexpected(fail_text(std::string("unsupported escape in string literal: \\") + e));
        node.text.push_back(e);
      } else {
        node.text.push_back(c);
      }
    }
    node.end = pos_;
    return node;
  }

  tl::expected<Node, std::string> read_atom() {
    Node node{Node::Type::symbol, {}, {}, pos_, 0};
    while (pos_ < text_.size() && is_symbol_char(text_[pos_])) node.text.push_back(text_[pos_++]);
    node.end = pos_;
    // Example: "1" is a number, while "-1" and "1a" stay symbols.
    if (node.text.find_first_not_of("0123456789") == std::string::npos) node.type = Node::Type::number;
    return node;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Absolute paths are normalised lexically ("." and ".." and repeated slashes removed).
std::optional<std::string> normal_absolute(const std::string& path) {
  // Relative paths are refused by returning nothing.
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." at the root is dropped. Example: "/a//b/./c/../d" gives "/a/b/d", and "/.." gives
      // "/".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return "/";
  std::string out;
  for (auto part : parts) {
    out.push_back('/');
    out.append(part);
  }
  return out;
}

class Interpreter {
 public:
  explicit Interpreter(std::string_view text) : text_(text) {}

  // Forms are read in a fixed order: version first, then allow default, then the rules.
  tl::expected<Profile, std::string> run(const std::vector<Node>& forms) {
    if (forms.empty() || !is_head(forms[0], "version"))
      return tl::unexpected(fail_text("the profile must start with (version 1)"));
    const Node& version = forms[0];
    // The digits are compared as text, so "01" is refused.
    if (version.items.size() != 2 || version.items[1].type != Node::Type::number ||
        version.items[1].text != "1")
      return tl::unexpected(fail_text("unsupported version: " + quote(version)));
    if (forms.size() < 2 || !is_allow_default(forms[1]))
      return tl::unexpected(fail_text("the profile must contain (allow default) before its rules"));
    Profile profile;
    for (std::size_t i = 2; i < forms.size(); ++i) {
      auto rule = read_rule(forms[i]);
      if (!rule) return tl::unexpected(rule.error());
      profile.rules.push_back(std::move(*rule));
    }
    return profile;
  }

 private:
  // Symbols and strings have no items, so they never match.
  static bool is_head(const Node& form, std::string_view name) {
    return !form.items.empty() && form.items[0].type == Node::Type::symbol && form.items[0].text == name;
  }

  static bool is_allow_default(const Node& form) {
    return is_head(form, "allow") && form.items.size() == 2 && form.items[1].type == Node::Type::symbol &&
           form.items[1].text == "default";
  }

  std::string quote(const Node& node) const {
    // Quotes the form exactly as it appears in the profile, using its recorded offsets.
    auto slice = text_.substr(node.begin, node.end - node.begin);
    if (slice.size() <= kQuoteLimit) return std::string(slice);
    return std::string(slice.substr(0, kQuoteLimit)) + "...";
  }

  tl::expected<Rule, std::string> unsupported(const Node& form) const {
    return tl::unexpected(fail_text("unsupported form: " + quote(form)));
  }

  tl::expected<Rule, std::string> read_rule(const Node& form) const {
    Rule rule{};
    if (is_head(form, "allow")) {
      rule.action = Action::allow;
    } else if (is_head(form, "deny")) {
      rule.action = Action::deny;
    } else {
      return unsupported(form);
    }
    // The operation must be a symbol right after allow or deny.
    if (form.items.size() < 2 || form.items[1].type != Node::Type::symbol) return unsupported(form);
    const std::string& op = form.items[1].text;
    if (op == "network*") {
      // network* takes no filters.
      if (form.items.size() != 2) return unsupported(form);
      rule.operation = Operation::network_all;
      return rule;
    }
    if (op == "file-read*") {
      rule.operation = Operation::file_read_all;
    } else if (op == "file-read-data") {
      rule.operation = Operation::file_read_data;
    } else if (op == "file-read-metadata") {
      rule.operation = Operation::file_read_metadata;
    } else if (op == "file-write*") {
      rule.operation = Operation::file_write_all;
    } else {
      return unsupported(form);
    }
    // Every later item is a filter; one unknown filter refuses the whole form.
    for (std::size_t i = 2; i < form.items.size(); ++i) {
      const Node& filter = form.items[i];
      Filter out{};
      if (is_head(filter, "subpath")) {
        out.kind = FilterKind::subpath;
      } else if (is_head(filter, "literal")) {
        out.kind = FilterKind::literal;
      } else {
        return unsupported(form);
      }
      // A filter holds exactly one string literal.
      if (filter.items.size() != 2 || filter.items[1].type != Node::Type::string) return unsupported(form);
      auto path = normal_absolute(filter.items[1].text);
      if (!path) return tl::unexpected(fail_text("path must be absolute: " + filter.items[1].text));
      out.path = std::move(*path);
      rule.filters.push_back(std::move(out));
    }
    return rule;
  }

  std::string_view text_;
};

}  // namespace

// Both stages get the same text, so Node offsets match what quote slices.
tl::expected<Profile, std::string> parse_profile(std::string_view text) {
  auto forms = Reader(text).read_all();
  if (!forms) return tl::unexpected(forms.error());
  return Interpreter(text).run(*forms);
}

}  // namespace skw::sandbox_exec
