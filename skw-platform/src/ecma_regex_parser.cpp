/*
 * Parses a UTF-16 pattern into an ast::Tree whose nodes sit in one vector and refer to each other
 * by index, and parses the flag letters. A prescan first counts capture groups and notes whether
 * any is named. Recursive descent then runs disjunction, alternative, term, then atom and
 * quantifier, adding children before their parents, so the root is added last. The first error
 * message is kept in error_ and kFail is passed back up every level. Named back-references are
 * resolved only after the whole pattern is read, because they may refer to groups that come later.
 */
#include "skw-platform/src/ecma_regex_parser.h"

#include <optional>
#include <utility>

namespace skw::regex {

namespace {

using ast::Kind;
using ast::Node;

// Returned in place of a node index once an error has been recorded.
constexpr std::uint32_t kFail = 0xFFFFFFFFu;
constexpr std::uint32_t kCountLimit = 0x7FFFFFFFu;  // larger counts are clamped; this one means unbounded

namespace msg {
constexpr const char* kUnterminatedGroup = "Unterminated group";
constexpr const char* kUnmatchedParen = "Unmatched ')'";
constexpr const char* kNothingToRepeat = "Nothing to repeat";
constexpr const char* kInvalidGroup = "Invalid group";
constexpr const char* kUnterminatedClass = "Unterminated character class";
constexpr const char* kRangeOutOfOrder = "Range out of order in character class";
constexpr const char* kQuantifierOutOfOrder = "numbers out of order in {} quantifier";
constexpr const char* kEscapeAtEnd = "\\ at end of pattern";
constexpr const char* kInvalidGroupName = "Invalid capture group name";
constexpr const char* kDuplicateGroupName = "Duplicate capture group name";
constexpr const char* kInvalidNamedReference = "Invalid named reference";
constexpr const char* kInvalidEscape = "Invalid escape";
constexpr const char* kUnknownNamedReference = "Invalid named capture referenced";
constexpr const char* kTooManyCaptures = "Too many captures";
constexpr const char* kTooDeeplyNested = "Groups nested too deeply";
constexpr const char* kInvalidFlags = "Invalid regular expression flags";
constexpr const char* kUnicodeMode = "Unicode mode is not supported";
}  // namespace msg

// Group numbers go up to 65535.
constexpr std::uint32_t kMaxCaptures = 0xFFFF;
// Parsing, compiling and analysing recurse once per group level; searches may run on threads with
// small stacks. 256 levels take 512 pattern characters.
constexpr std::uint32_t kMaxNesting = 256;

bool is_hex(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
// Expects a hex digit; | 0x20 lowercases letters, so 'F' becomes 'f' and gives 15.
std::uint32_t hex_value(char16_t c) {
  if (c <= u'9') return c - u'0';
  return (c | 0x20) - u'a' + 10;
}
bool is_octal(char16_t c) { return c >= u'0' && c <= u'7'; }
bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Either a single unit or, for \d, \s, \w and their negations, a set, as is_set says.
struct ClassAtom {
  bool is_set = false;
  char16_t unit = 0;
  UnitSet set;
};

class Parser {
 public:
  // The flags are copied into the tree and returned with it.
  Parser(std::u16string_view pattern, const Flags& flags) : p_(pattern) { tree_.flags = flags; }

  // alternative stops only at '|' or ')' and disjunction consumes every '|', so text left over
  // after the top level starts with an unmatched ')'.
  tl::expected<ast::Tree, std::string> run() {
    prescan();
    std::uint32_t root = disjunction();
    if (root != kFail && i_ < p_.size()) root = fail(msg::kUnmatchedParen);
    if (root != kFail) resolve_named_references();
    if (!error_.empty()) return tl::unexpected(error_);
    tree_.root = root;
    tree_.capture_count = captures_seen_;
    return std::move(tree_);
  }

 private:
  // Counts capturing groups and notes named ones before parsing, because "\N" is a back-reference
  // only when the pattern has at least N groups, and "\k" is special only with named groups.
  void prescan() {
    bool in_class = false;
    for (std::size_t j = 0; j < p_.size(); ++j) {
      char16_t c = p_[j];
      if (c == u'\\') {
        // The unit after a backslash is skipped, so "\(" and "\[" neither count as groups nor open
        // a class.
        ++j;
      } else if (in_class) {
        if (c == u']') in_class = false;
      } else if (c == u'[') {
        in_class = true;
      } else if (c == u'(') {
        if (at(j + 1) != u'?') {
          ++total_captures_;
        } else if (at(j + 2) == u'<' && at(j + 3) != u'=' && at(j + 3) != u'!') {
          ++total_captures_;
          has_named_ = true;
        }
      }
    }
  }

  // Returns 0 past the end, so callers can peek ahead without bounds checks.
  [[nodiscard]] char16_t at(std::size_t j) const { return j < p_.size() ? p_[j] : char16_t{0}; }
  [[nodiscard]] bool more() const { return i_ < p_.size(); }

  // Later errors do not replace the first one.
  std::uint32_t fail(const char* text) {
    if (error_.empty()) error_ = text;
    return kFail;
  }

  // The new node's index is its position in tree_.nodes.
  std::uint32_t add(Node node) {
    tree_.nodes.push_back(std::move(node));
    return static_cast<std::uint32_t>(tree_.nodes.size() - 1);
  }

  std::uint32_t add_unit(char16_t unit) {
    Node n;
    n.kind = Kind::unit;
    n.unit = unit;
    return add(std::move(n));
  }

  // The set is normalized before it is stored; the node refers to it by index in tree_.sets.
  std::uint32_t add_set(UnitSet set, bool negate) {
    set.normalize();
    tree_.sets.push_back(std::move(set));
    Node n;
    n.kind = Kind::set;
    n.negate = negate;
    n.index = static_cast<std::uint32_t>(tree_.sets.size() - 1);
    return add(std::move(n));
  }

  // A single alternative is returned as is, without an alt node; "a|b|" gives an alt with three
  // children, the last one empty.
  std::uint32_t disjunction() {
    std::vector<std::uint32_t> alts;
    for (;;) {
      std::uint32_t a = alternative();
      if (a == kFail) return kFail;
      alts.push_back(a);
      if (!more() || p_[i_] != u'|') break;
      ++i_;
    }
    if (alts.size() == 1) return alts[0];
    Node n;
    n.kind = Kind::alt;
    n.children = std::move(alts);
    return add(std::move(n));
  }

  // An alternative with no terms, as in "()" or "a|", becomes an empty node with no children.
  std::uint32_t alternative() {
    std::vector<std::uint32_t> terms;
    while (more() && p_[i_] != u'|' && p_[i_] != u')') {
      std::uint32_t t = term();
      if (t == kFail) return kFail;
      terms.push_back(t);
    }
    if (terms.size() == 1) return terms[0];
    Node n;
    n.kind = terms.empty() ? Kind::empty : Kind::seq;
    n.children = std::move(terms);
    return add(std::move(n));
  }

  // Assertions are returned without a quantifier, so in "^*" the next term starts at '*' and fails
  // with "Nothing to repeat".
  std::uint32_t assertion(ast::Assertion kind, std::size_t length) {
    i_ += length;
    Node n;
    n.kind = Kind::assertion;
    n.assertion = kind;
    return add(std::move(n));
  }

  std::uint32_t term() {
    // Captured before the atom is parsed, so the quantifier can tell which group numbers lie
    // inside it.
    const std::uint32_t captures_before = captures_seen_;
    std::uint32_t atom = kFail;
    char16_t c = p_[i_];
    switch (c) {
      case u'^':
        return assertion(ast::Assertion::line_start, 1);
      case u'$':
        return assertion(ast::Assertion::line_end, 1);
      case u'\\':
        if (at(i_ + 1) == u'b') return assertion(ast::Assertion::word_boundary, 2);
        if (at(i_ + 1) == u'B') return assertion(ast::Assertion::not_word_boundary, 2);
        atom = atom_escape();
        break;
      case u'(': {
        bool quantifiable = true;
        atom = group(quantifiable);
        // Lookbehind clears quantifiable and is returned without a quantifier.
        if (atom == kFail || !quantifiable) return atom;
        break;
      }
      case u'.': {
        ++i_;
        Node n;
        n.kind = Kind::dot;
        atom = add(std::move(n));
        break;
      }
      case u'[':
        atom = character_class();
        break;
      case u'*':
      case u'+':
      case u'?':
        return fail(msg::kNothingToRepeat);
      case u'{':
        // A '{' that would form a valid quantifier with nothing before it is an error, as in
        // "{2}"; otherwise, as in "{a", it is a literal unit.
        if (braced_quantifier(i_)) return fail(msg::kNothingToRepeat);
        ++i_;
        atom = add_unit(c);
        break;
      default:
        ++i_;
        atom = add_unit(c);
        break;
    }
    if (atom == kFail) return kFail;
    return quantifier(atom, captures_before);
  }

  // end is the index just past the closing '}'.
  struct Braced {
    std::uint32_t min;
    std::uint32_t max;
    std::size_t end;
  };

  // Leaves j after the digits. The value saturates at kCountLimit, which the quantifier treats as
  // unbounded, so a huge count such as {99999999999} means no upper limit.
  std::optional<std::uint32_t> decimal(std::size_t& j) const {
    if (!is_decimal_digit(at(j))) return std::nullopt;
    std::uint64_t v = 0;
    while (is_decimal_digit(at(j))) {
      v = std::min<std::uint64_t>(v * 10 + (p_[j] - u'0'), kCountLimit);
      ++j;
    }
    return static_cast<std::uint32_t>(v);
  }

  // "{n}", "{n,}" or "{n,m}" starting at j.
  [[nodiscard]] std::optional<Braced> braced_quantifier(std::size_t j) const {
    if (at(j) != u'{') return std::nullopt;
    ++j;
    auto min = decimal(j);
    if (!min) return std::nullopt;
    std::uint32_t max = *min;
    if (at(j) == u',') {
      ++j;
      if (at(j) == u'}') {
        max = kCountLimit;
      } else {
        auto m = decimal(j);
        if (!m) return std::nullopt;
        max = *m;
      }
    }
    if (at(j) != u'}' || j >= p_.size()) return std::nullopt;
    return Braced{*min, max, j + 1};
  }

  std::uint32_t quantifier(std::uint32_t atom, std::uint32_t captures_before) {
    if (!more()) return atom;
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    switch (p_[i_]) {
      case u'*':
        min = 0, max = kCountLimit, ++i_;
        break;
      case u'+':
        min = 1, max = kCountLimit, ++i_;
        break;
      case u'?':
        min = 0, max = 1, ++i_;
        break;
      case u'{': {
        auto b = braced_quantifier(i_);
        // The '{' stays unread and is parsed as a literal unit by the next term.
        if (!b) return atom;
        min = b->min, max = b->max, i_ = b->end;
        break;
      }
      default:
        return atom;
    }
    bool greedy = true;
    if (more() && p_[i_] == u'?') greedy = false, ++i_;
    // Checked after the lazy '?' is consumed, so "a{3,2}" and "a{3,2}?" both fail.
    if (min > max) return fail(msg::kQuantifierOutOfOrder);
    Node n;
    n.kind = Kind::repeat;
    n.min = min == kCountLimit ? ast::kInfinite : min;
    n.max = max == kCountLimit ? ast::kInfinite : max;
    n.greedy = greedy;
    // Groups opened inside the atom are numbered captures_before + 1 through captures_seen_, so
    // the range is half-open. In "(a)(b)*" the star's atom gives captures_before 1 and
    // captures_seen_ 2, so the range is [2, 3).
    n.captures_begin = captures_before + 1;
    n.captures_end = captures_seen_ + 1;
    n.children.push_back(atom);
    return add(std::move(n));
  }

  // Only groups count toward the depth limit.
  std::uint32_t group(bool& quantifiable) {
    if (nesting_ >= kMaxNesting) return fail(msg::kTooDeeplyNested);
    ++nesting_;
    std::uint32_t id = group_body(quantifiable);
    --nesting_;
    return id;
  }

  std::uint32_t group_body(bool& quantifiable) {
    std::size_t open = i_;
    Node n;
    n.kind = Kind::group;
    // A plain "(" captures. Its number is taken at the open paren, so groups are numbered in the
    // order their parens open. The empty name keeps capture_names[k] belonging to group k + 1.
    if (at(open + 1) != u'?') {
      i_ = open + 1;
      if (captures_seen_ >= kMaxCaptures) return fail(msg::kTooManyCaptures);
      n.index = ++captures_seen_;
      tree_.capture_names.emplace_back();
    } else {
      char16_t k = at(open + 2);
      char16_t k2 = at(open + 3);
      if (k == u'=' || k == u'!') {
        n.kind = Kind::look;
        n.look = k == u'=' ? ast::Look::ahead : ast::Look::not_ahead;
        i_ = open + 3;
      } else if (k == u'<' && (k2 == u'=' || k2 == u'!')) {
        n.kind = Kind::look;
        n.look = k2 == u'=' ? ast::Look::behind : ast::Look::not_behind;
        quantifiable = false;
        i_ = open + 4;
      } else if (k == u':') {
        i_ = open + 3;
      } else if (k == u'<') {
        i_ = open + 3;
        std::u16string name;
        if (!group_name(name)) return fail(msg::kInvalidGroupName);
        // Names are compared with every earlier group, so no name can appear twice.
        for (const auto& existing : tree_.capture_names) {
          if (existing == name) return fail(msg::kDuplicateGroupName);
        }
        if (captures_seen_ >= kMaxCaptures) return fail(msg::kTooManyCaptures);
        n.index = ++captures_seen_;
        tree_.capture_names.push_back(std::move(name));
      } else {
        return fail(msg::kInvalidGroup);
      }
    }
    // A capturing group's own number starts its range, since captures_seen_ already counts it;
    // other groups start at the next number. For example, a capturing group numbered 3 gets begin
    // 3, and a non-capturing group after two groups also gets 3.
    n.captures_begin = captures_seen_ + (n.index != 0 ? 0 : 1);
    std::uint32_t body = disjunction();
    if (body == kFail) return kFail;
    if (!more() || p_[i_] != u')') return fail(msg::kUnterminatedGroup);
    ++i_;
    n.captures_end = captures_seen_ + 1;
    n.children.push_back(body);
    return add(std::move(n));
  }

  // One code point of a group name: a "\u" escape (four digits, a pair of them forming a
  // surrogate pair, or braces), or a unit, a literal surrogate pair counting as one.
  std::optional<char32_t> name_char() {
    if (!more()) return std::nullopt;
    if (p_[i_] == u'\\') {
      if (at(i_ + 1) != u'u') return std::nullopt;
      i_ += 2;
      auto first = unicode_escape_in_name();
      if (!first) return std::nullopt;
      if (*first >= 0xD800 && *first <= 0xDBFF && at(i_) == u'\\' && at(i_ + 1) == u'u') {
        std::size_t save = i_;
        i_ += 2;
        auto second = unicode_escape_in_name();
        if (second && *second >= 0xDC00 && *second <= 0xDFFF) {
          return 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
        }
        i_ = save;
      }
      return first;
    }
    char16_t c = p_[i_++];
    if (c >= 0xD800 && c <= 0xDBFF && more() && p_[i_] >= 0xDC00 && p_[i_] <= 0xDFFF) {
      char16_t low = p_[i_++];
      return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (low - 0xDC00);
    }
    return c;
  }

  // The braced form takes any number of hex digits but fails once the value passes 0x10FFFF, so it
  // cannot overflow. The plain form needs exactly four hex digits.
  std::optional<char32_t> unicode_escape_in_name() {
    if (at(i_) == u'{') {
      std::size_t j = i_ + 1;
      char32_t v = 0;
      if (!is_hex(at(j))) return std::nullopt;
      while (is_hex(at(j))) {
        v = v * 16 + hex_value(p_[j]);
        if (v > 0x10FFFF) return std::nullopt;
        ++j;
      }
      if (at(j) != u'}') return std::nullopt;
      i_ = j + 1;
      return v;
    }
    if (i_ + 4 > p_.size()) return std::nullopt;
    char32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      if (!is_hex(p_[i_ + k])) return std::nullopt;
      v = v * 16 + hex_value(p_[i_ + k]);
    }
    i_ += 4;
    return v;
  }

  // The name after "<", up to and including ">".
  bool group_name(std::u16string& name) {
    // A ">" right after "<" returns false while first is still set, so empty names are rejected.
    bool first = true;
    for (;;) {
      if (more() && p_[i_] == u'>') {
        ++i_;
        return !first;
      }
      auto cp = name_char();
      if (!cp) return false;
      if (first ? !is_id_start(*cp) : !is_id_continue(*cp)) return false;
      first = false;
      // Code points above 0xFFFF are stored as a surrogate pair; 0x1F600 becomes D83D DE00.
      if (*cp >= 0x10000) {
        name.push_back(static_cast<char16_t>(0xD800 + ((*cp - 0x10000) >> 10)));
        name.push_back(static_cast<char16_t>(0xDC00 + ((*cp - 0x10000) & 0x3FF)));
      } else {
        name.push_back(static_cast<char16_t>(*cp));
      }
    }
  }

  // Legacy octal escape: up to three octal digits with a value of at most 0377.
  char16_t legacy_octal() {
    std::uint32_t v = p_[i_++] - u'0';
    if (is_octal(at(i_))) {
      // A third digit is allowed only when the first is 0 to 3; "\377" gives 255, while "\400"
      // gives 32 and leaves the '0' as a literal.
      bool three = v <= 3;
      v = v * 8 + (p_[i_++] - u'0');
      if (three && is_octal(at(i_))) v = v * 8 + (p_[i_++] - u'0');
    }
    return static_cast<char16_t>(v);
  }

  // Escapes common to atoms and classes; i_ is just after the backslash.
  std::optional<char16_t> character_escape() {
    char16_t c = p_[i_];
    switch (c) {
      case u'f':
        ++i_;
        return 0x0C;
      case u'n':
        ++i_;
        return 0x0A;
      case u'r':
        ++i_;
        return 0x0D;
      case u't':
        ++i_;
        return 0x09;
      case u'v':
        ++i_;
        return 0x0B;
      case u'x':
        ++i_;
        if (is_hex(at(i_)) && is_hex(at(i_ + 1))) {
          char16_t v = static_cast<char16_t>(hex_value(p_[i_]) * 16 + hex_value(p_[i_ + 1]));
          i_ += 2;
          return v;
        }
        return u'x';
      case u'u':
        ++i_;
        if (i_ + 4 <= p_.size() && is_hex(p_[i_]) && is_hex(p_[i_ + 1]) && is_hex(p_[i_ + 2]) &&
            is_hex(p_[i_ + 3])) {
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) v = v * 16 + hex_value(p_[i_++]);
          return static_cast<char16_t>(v);
        }
        return u'u';
      // Any other escaped unit stands for itself.
      default:
        ++i_;
        return c;
    }
  }

  bool is_class_escape_letter(char16_t c) const {
    return c == u'd' || c == u'D' || c == u's' || c == u'S' || c == u'w' || c == u'W';
  }

  std::uint32_t atom_escape() {
    ++i_;
    if (!more()) return fail(msg::kEscapeAtEnd);
    char16_t c = p_[i_];
    // "\N" is a back-reference when N is at most the group count from the prescan, even if the
    // group comes later. Otherwise 8 and 9 are literal digits and other digits are octal. With two
    // groups, "\18" gives the unit 1 followed by a literal '8'.
    if (c >= u'1' && c <= u'9') {
      std::size_t j = i_;
      // Dereferencing is fine because c is known to be a digit.
      std::uint32_t n = *decimal(j);
      if (n <= total_captures_) {
        i_ = j;
        Node node;
        node.kind = Kind::backref;
        node.index = n;
        return add(std::move(node));
      }
      if (c >= u'8') {
        ++i_;
        return add_unit(c);
      }
      return add_unit(legacy_octal());
    }
    if (c == u'0') return add_unit(legacy_octal());
    if (is_class_escape_letter(c)) {
      ++i_;
      UnitSet set;
      set.add_class_escape(c);
      return add_set(std::move(set), false);
    }
    // Without named groups "\k" falls through to the identity escape. The node's group number is
    // filled in by resolve_named_references.
    if (c == u'k' && has_named_) {
      ++i_;
      if (!more() || p_[i_] != u'<') return fail(msg::kInvalidNamedReference);
      ++i_;
      std::u16string name;
      if (!group_name(name)) return fail(msg::kInvalidGroupName);
      Node node;
      node.kind = Kind::backref;
      std::uint32_t id = add(std::move(node));
      named_refs_.emplace_back(std::move(name), id);
      return id;
    }
    if (c == u'c') {
      if (is_ascii_letter(at(i_ + 1))) {
        // % 32 maps both cases of a letter to the same control unit; 'A' (65) and 'a' (97) both
        // give 1.
        char16_t v = static_cast<char16_t>(p_[i_ + 1] % 32);
        i_ += 2;
        return add_unit(v);
      }
      return add_unit(u'\\');  // "\c" without a control letter: a backslash, then "c" as itself
    }
    return add_unit(*character_escape());
  }

  // Returns 0 or kFail; the atom itself goes into out.
  std::uint32_t class_atom(ClassAtom& out) {
    char16_t c = p_[i_];
    if (c != u'\\') {
      ++i_;
      out.unit = c;
      return 0;
    }
    ++i_;
    if (!more()) return fail(msg::kEscapeAtEnd);
    c = p_[i_];
    // Inside a class "\b" means backspace, not a word boundary.
    if (c == u'b') {
      ++i_;
      out.unit = 0x08;
    } else if (c == u'c') {
      char16_t next = at(i_ + 1);
      // Inside a class, digits and '_' are also accepted after "\c". Otherwise i_ stays on 'c', so
      // the class gets a backslash and then a 'c'.
      if (is_ascii_letter(next) || is_decimal_digit(next) || next == u'_') {
        out.unit = static_cast<char16_t>(next % 32);
        i_ += 2;
      } else {
        out.unit = u'\\';
      }
    } else if (is_class_escape_letter(c)) {
      ++i_;
      out.is_set = true;
      out.set.add_class_escape(c);
    } else if (is_octal(c)) {
      out.unit = legacy_octal();
    } else if (c == u'k' && has_named_) {
      return fail(msg::kInvalidEscape);  // with named groups "\k" is no longer a plain letter
    } else {
      out.unit = *character_escape();
    }
    return 0;
  }

  // "[]" gives an empty set and "[^]" a negated empty one.
  std::uint32_t character_class() {
    ++i_;
    bool negate = false;
    if (more() && p_[i_] == u'^') negate = true, ++i_;
    UnitSet set;
    for (;;) {
      if (!more()) return fail(msg::kUnterminatedClass);
      if (p_[i_] == u']') {
        ++i_;
        break;
      }
      ClassAtom a;
      if (class_atom(a) == kFail) return kFail;
      // A '-' forms a range only when something other than ']' follows it, so in "[a-]" the '-' is
      // a literal.
      if (more() && p_[i_] == u'-' && i_ + 1 < p_.size() && p_[i_ + 1] != u']') {
        ++i_;
        ClassAtom b;
        if (class_atom(b) == kFail) return kFail;
        // If either end is a class escape, as in "[\d-z]", no range is formed: both atoms and a
        // literal '-' are added.
        if (a.is_set || b.is_set) {
          add_atom(set, a);
          set.add(u'-');
          add_atom(set, b);
        } else if (a.unit > b.unit) {
          return fail(msg::kRangeOutOfOrder);
        } else {
          set.add_range(a.unit, b.unit);
        }
      } else {
        add_atom(set, a);
      }
    }
    return add_set(std::move(set), negate);
  }

  static void add_atom(UnitSet& set, const ClassAtom& a) {
    if (a.is_set) {
      set.add_set(a.set);
    } else {
      set.add(a.unit);
    }
  }

  // capture_names[k] belongs to group k + 1, since every capturing group adds one entry. Unnamed
  // entries are empty and group names cannot be empty, so they never match. Resolution stops at
  // the first unknown name.
  void resolve_named_references() {
    for (const auto& [name, id] : named_refs_) {
      std::uint32_t found = 0;
      for (std::size_t k = 0; k < tree_.capture_names.size(); ++k) {
        if (tree_.capture_names[k] == name) found = static_cast<std::uint32_t>(k + 1);
      }
      if (found == 0) {
        fail(msg::kUnknownNamedReference);
        return;
      }
      tree_.nodes[id].index = found;
    }
  }

  std::u16string_view p_;
  std::size_t i_ = 0;
  ast::Tree tree_;
  // total_captures_ comes from the prescan; captures_seen_ grows as groups are parsed.
  std::uint32_t total_captures_ = 0;
  bool has_named_ = false;
  std::uint32_t captures_seen_ = 0;
  std::uint32_t nesting_ = 0;
  // Pairs each "\k" name with the index of its back-reference node.
  std::vector<std::pair<std::u16string, std::uint32_t>> named_refs_;
  std::string error_;
};

}  // namespace

// Each letter may appear once, so "gg" is rejected. 'u' and 'v' return their own message at once,
// and any letter outside the listed set is invalid.
tl::expected<Flags, std::string> parse_flags(std::string_view letters) {
  Flags f;
  std::string seen;
  for (char c : letters) {
    if (seen.find(c) != std::string::npos) return tl::unexpected(std::string(msg::kInvalidFlags));
    seen.push_back(c);
    switch (c) {
      case 'd':
        f.has_indices = true;
        break;
      case 'g':
        f.global = true;
        break;
      case 'i':
        f.ignore_case = true;
        break;
      case 'm':
        f.multiline = true;
        break;
      case 's':
        f.dot_all = true;
        break;
      case 'y':
        f.sticky = true;
        break;
      case 'u':
      case 'v':
        return tl::unexpected(std::string(msg::kUnicodeMode));
      default:
        return tl::unexpected(std::string(msg::kInvalidFlags));
    }
  }
  return f;
}

// Each call uses a fresh Parser, so no state carries over between patterns.
tl::expected<ast::Tree, std::string> parse_pattern(std::u16string_view pattern, const Flags& flags) {
  return Parser(pattern, flags).run();
}

}  // namespace skw::regex
