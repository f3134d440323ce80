/*
 * Compiles the deny rules and five normalisation steps once into ECMAScript regexes, then tests
 * commands against the rules in table order. Commands are converted from UTF-8 to UTF-16 for the
 * engine. `match_denylist` tests the command as given, and the normalised text only when
 * normalising changed it. `normalize_for_denylist` exposes the same normalisation, converted back
 * to UTF-8. The compiled set is a function-local static: the first call pays for compilation and
 * later calls share it.
 */
#include "skw-bridge-core/src/denylist.h"

#include "skw-platform/src/ecma_regex.h"
#include "skw-platform/src/invariant.h"
#include "skw-platform/src/utf.h"

#include <vector>

namespace skw {

// Each rule's source is a raw UTF-16 ECMAScript pattern. The flag "i" makes the Windows and
// PowerShell rules case-insensitive, while the others match case exactly. Table order decides
// which reason is reported when several rules match.
const std::array<DenyRule, 18> kDenyRules = {{
    {uR"((^|[;&|(]|\s)sudo\s)", "", "권한 상승(sudo)"},
    {uR"((^|[;&|(]|\s)doas\s)", "", "권한 상승(doas)"},
    {uR"((curl|wget)\s[^|]*\|\s*(sh|bash|zsh)\b)", "", "원격 스크립트 직접 실행(pipe-to-shell)"},
    {uR"(\|\s*(sh|bash|zsh)\b)", "", "파이프-투-셸 실행"},
    {uR"(\brm\s+-\w*\s+(\/|~|\$HOME|\$\{HOME\})(\s|$))", "", "홈/루트 대량 삭제"},
    {uR"(\.ssh(\/|\b))", "", "SSH 키 디렉토리 접근"},
    {uR"(id_rsa|id_ed25519|\.aws\/credentials|\.config\/gcloud)", "", "자격증명 파일 접근"},
    {uR"(:\s*\(\s*\)\s*\{)", "", "fork bomb"},
    {uR"(\bdd\s+if=|\bmkfs\b|>\s*\/dev\/(disk|sd|rdisk))", "", "디스크 파괴 연산"},
    {uR"(\b(rd|rmdir)\s+(\/s\b[^&|]*\s)?(\/q\s+)?(\/s\s+)?["']?([a-z]:\\?|%(systemdrive|userprofile|homepath)%\\?)["']?(\s|$))",
     "i", "드라이브·홈 대량 삭제(rd)"},
    {uR"(\bdel\s+[^&|]*\/s\b[^&|]*["']?([a-z]:\\\*?|%(systemdrive|userprofile)%\\?\*?)["']?(\s|$))", "i",
     "드라이브·홈 대량 삭제(del)"},
    {uR"(\bremove-item\b[^;|]*-recurse\b[^;|]*\s["']?([a-z]:\\?|\$env:(userprofile|systemdrive)\\?|~\\?)["']?(\s|$))",
     "i", "드라이브·홈 대량 삭제(Remove-Item)"},
    {uR"(\bformat(\.com)?\s+[a-z]:)", "i", "디스크 포맷"},
    {uR"(\b(diskpart|bcdedit|cipher\s+\/w)\b)", "i", "디스크·부팅 설정 변경"},
    {uR"(\breg(\.exe)?\s+(delete|add)\s+["']?hk(lm|ey_local_machine)\b)", "i", "시스템 레지스트리 변경"},
    {uR"(\b(runas|start-process\b[^;|]*-verb\s+runas)\b)", "i", "권한 상승(runas)"},
    {uR"(\b(iwr|irm|invoke-webrequest|invoke-restmethod|curl|wget)\b[^|;]*\|\s*(iex|invoke-expression)\b)",
     "i", "원격 스크립트 직접 실행(iex)"},
    {uR"(\\\.ssh\\|\\\.aws\\credentials|\bntds\.dit\b|\\config\\sam\b)", "i", "자격증명 파일 접근"},
}};

namespace {

// One normalisation step: every match of `pattern` is replaced by `replacement`.
struct Normalizer {
  regex::Regex pattern;
  std::u16string replacement;
};

struct Compiled {
  std::vector<regex::Regex> rules;
  std::vector<Normalizer> normalizers;
};

// The patterns are fixed in the source, so a compile failure breaks the invariant instead of
// silently leaving a rule that can never match.
regex::Regex compile_fixed(std::u16string_view pattern, std::string_view flags) {
  auto re = regex::Regex::compile(pattern, flags);
  SKW_INVARIANT(re.has_value());
  return std::move(*re);
}

// Built once, on first use, and shared read-only by every thread afterwards.
const Compiled& compiled() {
  // The step order matters. ESC (0x1b) lies inside the control-character class, so stripping
  // control characters before CSI sequences would leave their "[...m" tails behind. Likewise,
  // `su''do x` only becomes `sudo x`, and so matches the first rule, after the quote step.
  static const Compiled instance = [] {
    Compiled c;
    for (const auto& rule : kDenyRules) c.rules.push_back(compile_fixed(rule.pattern, rule.flags));
    c.normalizers.push_back({compile_fixed(uR"(\\\r?\n)", ""), u""});
    c.normalizers.push_back({compile_fixed(uR"(\x1b\[[0-9;?]*[ -/]*[@-~])", ""), u""});
    c.normalizers.push_back({compile_fixed(uR"([\x00-\x08\x0b\x0c\x0e-\x1f\x7f])", ""), u""});
    c.normalizers.push_back({compile_fixed(uR"(\$\{IFS\b[^}]*\}|\$IFS\b)", ""), u" "});
    c.normalizers.push_back({compile_fixed(uR"(''|"")", ""), u""});
    return c;
  }();
  return instance;
}

// String.prototype.replace with a global pattern and a plain replacement text.
std::u16string replace_all(const regex::Regex& pattern, std::u16string_view subject,
                           std::u16string_view replacement) {
  std::u16string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  // `from <= size` allows one empty match at the very end. An empty match advances `from` by one
  // unit while `copied` stays put, so the skipped unit is copied with the next chunk. Any outcome
  // other than found ends the loop with the rest copied unchanged. For example, `''` on `a''b`
  // matches [1,3) and the result is "ab".
  while (from <= subject.size()) {
    auto result = pattern.exec(subject, from);
    if (result.outcome != regex::Outcome::found) break;
    auto match = *result.groups.front();
    out.append(subject.substr(copied, match.start - copied));
    out.append(replacement);
    copied = match.end;
    from = match.end == match.start ? match.end + 1 : match.end;
  }
  out.append(subject.substr(copied));
  return out;
}

std::u16string normalize16(std::u16string_view command) {
  std::u16string text(command);
  for (const auto& step : compiled().normalizers) text = replace_all(step.pattern, text, step.replacement);
  return text;
}

// Index `i` names both the compiled rule and its row in `kDenyRules`, because the rules were
// compiled by iterating that table in order.
std::optional<std::string> first_match(std::u16string_view subject) {
  const auto& rules = compiled().rules;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].test(subject) != regex::Outcome::not_found) return std::string(kDenyRules[i].reason);
  }
  return std::nullopt;
}

}  // namespace

std::string normalize_for_denylist(std::string_view command) {
  return utf::utf16_to_utf8(normalize16(utf::utf8_to_utf16(command)));
}

// The given text is tested first, so its reason wins when both texts match. When normalisation
// changes nothing, a second identical search is skipped.
std::optional<std::string> match_denylist(std::string_view command) {
  std::u16string original = utf::utf8_to_utf16(command);
  if (auto reason = first_match(original)) return reason;
  std::u16string normalized = normalize16(original);
  if (normalized == original) return std::nullopt;
  return first_match(normalized);
}

}  // namespace skw
