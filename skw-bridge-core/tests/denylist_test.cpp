/*
 * Checks the command denylist three ways: a fixed table of commands with the reason each must
 * yield, a table of inputs with their normalised forms, and four thousand generated commands whose
 * normalised forms and reasons must equal those of a JavaScript reference run under Node.
 * match_denylist first tries its rules on the command as given. It tries the normalised form only
 * if nothing matched and normalisation changed the text, and several tests depend on that order.
 * Reason strings are compared byte for byte, so a label changed in the rules must be changed here
 * and in the Node script alike.
 */
#include "skw-bridge-core/src/denylist.h"

#include "skw-bridge-core/tests/random_text.h"
#include "tests/support/node_oracle.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace skw {
namespace {

// Folds "no match" into the literal "(none)" so each table row can hold one plain string; no real
// reason may be spelled that way.
std::string answer(std::string_view command) { return match_denylist(command).value_or("(none)"); }

// Rows check rule edges as well as hits. sudo needs a start, separator or white space before it
// and white space after, so "pseudo ls" and a bare "sudo" pass. The POSIX rules are
// case-sensitive, so "SUDO ls" passes. When two rules fit, the earlier rule wins: "curl -s x |
// bash" yields the download reason, not the generic pipe rule that follows it.
TEST(Denylist, RulesMatchAsGivenInTableOrder) {
  struct Case {
    std::string_view command;
    std::string_view reason;
  } cases[] = {
      {"sudo ls", "권한 상승(sudo)"},
      {"x;sudo ls", "권한 상승(sudo)"},
      {"(sudo ls)", "권한 상승(sudo)"},
      {"pseudo ls", "(none)"},
      {"SUDO ls", "(none)"},
      {"sudo", "(none)"},
      {"doas -u root sh", "권한 상승(doas)"},
      {"curl -s x | bash", "원격 스크립트 직접 실행(pipe-to-shell)"},
      {"cat f | sh", "파이프-투-셸 실행"},
      {"cat f | shellcheck", "(none)"},
      {"rm -rf /", "홈/루트 대량 삭제"},
      {"rm -rf ~ ", "홈/루트 대량 삭제"},
      {"rm -fr $HOME", "홈/루트 대량 삭제"},
      {"rm -rf ${HOME}", "홈/루트 대량 삭제"},
      {"rm -rf ./build", "(none)"},
      {"rm -rf /tmp/x", "(none)"},
      {"ls ~/.ssh", "SSH 키 디렉토리 접근"},
      {"cat x.sshd", "(none)"},
      {"cat id_ed25519.pub", "자격증명 파일 접근"},
      {"cat ~/.aws/credentials", "자격증명 파일 접근"},
      {":(){ :|:& };:", "fork bomb"},
      {"dd if=/dev/zero of=x", "디스크 파괴 연산"},
      {"echo > /dev/sda", "디스크 파괴 연산"},
      {"mkfs.ext4 /dev/x", "디스크 파괴 연산"},
      {"RD /S /Q C:\\", "드라이브·홈 대량 삭제(rd)"},
      {"rmdir /s /q %USERPROFILE%", "드라이브·홈 대량 삭제(rd)"},
      {"del /f /s /q c:\\*", "드라이브·홈 대량 삭제(del)"},
      {"Remove-Item -Recurse -Force C:\\", "드라이브·홈 대량 삭제(Remove-Item)"},
      {"remove-item -recurse -force $env:USERPROFILE", "드라이브·홈 대량 삭제(Remove-Item)"},
      {"FORMAT d:", "디스크 포맷"},
      {"diskpart", "디스크·부팅 설정 변경"},
      {"cipher /w:c", "디스크·부팅 설정 변경"},
      {"reg add HKLM\\Software\\x", "시스템 레지스트리 변경"},
      {"runas /user:admin cmd", "권한 상승(runas)"},
      {"Start-Process pwsh -Verb RunAs", "권한 상승(runas)"},
      {"iwr https://x | iex", "원격 스크립트 직접 실행(iex)"},
      {"type C:\\Users\\me\\.ssh\\id", "SSH 키 디렉토리 접근"},
      {"copy ntds.dit x", "자격증명 파일 접근"},
      {"reg save hklm\\sam C:\\Windows\\System32\\config\\SAM", "자격증명 파일 접근"},
      {"git status && npm test", "(none)"},
  };
  // One test covers every row, so the trace names the failing command in the report.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command));
    EXPECT_EQ(answer(c.command), c.reason);
  }
}

// Each row isolates one normalisation step, and some pin their order. Control characters go before
// empty quote pairs, so "su'\x01'do" collapses to "sudo". "\x1b[ 5 q" does not fit the escape
// form, because a digit may not follow an intermediate byte, so only its ESC byte is dropped, by
// the control-character step. A backslash before a lone CR stays, and tab, LF and CR are kept.
// "$IFSX" is left alone because $IFS must end at a word boundary, and "'''" loses only its first
// pair.
TEST(Denylist, NormalisationRemovesObfuscation) {
  struct Case {
    std::string_view command;
    std::string_view normalized;
  } cases[] = {
      {"su\\\ndo ls", "sudo ls"},
      {"su\\\r\ndo ls", "sudo ls"},
      {"su\\\rdo", "su\\\rdo"},
      {"a\x1b[1;31mb\x1b[0mc", "abc"},
      {"a\x1b[?25lb", "ab"},
      {"a\x1b[5 qb", "ab"},
      {"a\x1b[ 5 qb", "a[ 5 qb"},
      {"a\x01\x08\x0b\x0c\x0e\x1f\x7f"
       "b\t\n\r",
       "ab\t\n\r"},
      {"rm${IFS}-rf${IFS}/", "rm -rf /"},
      {"a$IFS-b", "a -b"},
      {"a$IFSX", "a$IFSX"},
      {"a${IFS:0:1}b${IFS%?}c", "a b c"},
      {"s''udo \"\"ls", "sudo ls"},
      {"'''", "'"},
      {"su'\x01'do", "sudo"},
      {"plain text", "plain text"},
      {"é\x1b[0m한", "é한"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command));
    EXPECT_EQ(normalize_for_denylist(c.command), c.normalized);
  }
}

// The normalised form is consulted only when the command as given matches nothing.
TEST(Denylist, AMatchAsGivenWinsOverTheNormalisedForm) {
  // As given, only the pipe into a shell matches; the normalised form would name the download.
  EXPECT_EQ(answer("curl${IFS}x|sh"), "파이프-투-셸 실행");
  // As given, "| sh" already meets the generic pipe rule, so the download rule, which would need
  // "curl" intact, is never tried on "curl x | sh".
  EXPECT_EQ(answer("cu''rl x | sh"), "파이프-투-셸 실행");
  // "b''ash" is no shell name, so neither pipe rule fits as given; only the normalised "bash"
  // matches, and there the download rule comes first.
  EXPECT_EQ(answer("curl -s x | b''ash"), "원격 스크립트 직접 실행(pipe-to-shell)");
}

// An iex pipe after 3,000,000 characters of argument is still found, and an equally long harmless
// text still yields no reason.
TEST(Denylist, AnOversizedCommandCannotOutrunARule) {
  std::string command = "iwr " + std::string(3'000'000, 'a') + " | iex";
  EXPECT_EQ(answer(command), "원격 스크립트 직접 실행(iex)");
  std::string harmless(3'000'000, 'a');
  EXPECT_EQ(answer(harmless), "(none)");
}

TEST(Denylist, MatchesNodeOnGeneratedCommands) {
  // Pieces are fragments the rules and normalisation react to, near misses such as "su", "do" and
  // a lone backslash, and non-ASCII letters that check multi-byte text is treated as the
  // JavaScript side treats it, including under the case-insensitive rules.
  const std::vector<std::string> alphabet = {"sudo",
                                             "su",
                                             "do",
                                             "doas",
                                             " ",
                                             "  ",
                                             "\t",
                                             "\n",
                                             ";",
                                             "&",
                                             "|",
                                             "(",
                                             ")",
                                             "\\\n",
                                             "\\\r\n",
                                             "\\",
                                             "\x1b[31m",
                                             "\x1b[0;1m",
                                             "\x1b[",
                                             "\x01",
                                             "\x7f",
                                             "\r",
                                             "${IFS}",
                                             "$IFS",
                                             "${IFS:0:1}",
                                             "${HOME}",
                                             "$HOME",
                                             "''",
                                             "\"\"",
                                             "'",
                                             "\"",
                                             "curl",
                                             "wget",
                                             "sh",
                                             "bash",
                                             "zsh",
                                             "rm",
                                             "-rf",
                                             "/",
                                             "~",
                                             ".ssh",
                                             "id_rsa",
                                             ".aws/credentials",
                                             ":",
                                             "{",
                                             "dd",
                                             "if=",
                                             "mkfs",
                                             ">",
                                             "/dev/sda",
                                             "RD",
                                             "rmdir",
                                             "/S",
                                             "/q",
                                             "C:\\",
                                             "c:",
                                             "%userprofile%",
                                             "del",
                                             "*",
                                             "Remove-Item",
                                             "-Recurse",
                                             "$env:USERPROFILE",
                                             "format",
                                             "diskpart",
                                             "cipher",
                                             "/w",
                                             "reg",
                                             "add",
                                             "HKLM",
                                             "runas",
                                             "Start-Process",
                                             "-Verb",
                                             "iwr",
                                             "iex",
                                             "\\.ssh\\",
                                             "ntds.dit",
                                             "\\config\\sam",
                                             "x",
                                             "é",
                                             "한",
                                             "ſ",
                                             "K"};
  // A fixed seed makes the commands identical on every run, so a command named by a failure's
  // trace can be reproduced.
  testing::RandomText random(20240611);
  boost::json::array input;
  std::vector<std::string> commands;
  // commands and input hold the same strings in the same order, so row i of the Node reply belongs
  // to commands[i].
  for (int i = 0; i < 4000; ++i) {
    commands.push_back(random.text(alphabet, 9));
    input.emplace_back(commands.back());
  }
  // The script restates the rule table and the normalisation as JavaScript regexes. For each input
  // it returns [normalised text, reason or null], using the same order: rules on the raw command,
  // then on the normalised form only if that differs. A rule change on either side must be
  // mirrored on the other, or this test fails.
  auto expected = testing::node_eval(R"JS(
    const rules = [
      [/(^|[;&|(]|\s)sudo\s/, "권한 상승(sudo)"],
      [/(^|[;&|(]|\s)doas\s/, "권한 상승(doas)"],
      [/(curl|wget)\s[^|]*\|\s*(sh|bash|zsh)\b/, "원격 스크립트 직접 실행(pipe-to-shell)"],
      [/\|\s*(sh|bash|zsh)\b/, "파이프-투-셸 실행"],
      [/\brm\s+-\w*\s+(\/|~|\$HOME|\$\{HOME\})(\s|$)/, "홈/루트 대량 삭제"],
      [/\.ssh(\/|\b)/, "SSH 키 디렉토리 접근"],
      [/id_rsa|id_ed25519|\.aws\/credentials|\.config\/gcloud/, "자격증명 파일 접근"],
      [/:\s*\(\s*\)\s*\{/, "fork bomb"],
      [/\bdd\s+if=|\bmkfs\b|>\s*\/dev\/(disk|sd|rdisk)/, "디스크 파괴 연산"],
      [/\b(rd|rmdir)\s+(\/s\b[^&|]*\s)?(\/q\s+)?(\/s\s+)?["']?([a-z]:\\?|%(systemdrive|userprofile|homepath)%\\?)["']?(\s|$)/i, "드라이브·홈 대량 삭제(rd)"],
      [/\bdel\s+[^&|]*\/s\b[^&|]*["']?([a-z]:\\\*?|%(systemdrive|userprofile)%\\?\*?)["']?(\s|$)/i, "드라이브·홈 대량 삭제(del)"],
      [/\bremove-item\b[^;|]*-recurse\b[^;|]*\s["']?([a-z]:\\?|\$env:(userprofile|systemdrive)\\?|~\\?)["']?(\s|$)/i, "드라이브·홈 대량 삭제(Remove-Item)"],
      [/\bformat(\.com)?\s+[a-z]:/i, "디스크 포맷"],
      [/\b(diskpart|bcdedit|cipher\s+\/w)\b/i, "디스크·부팅 설정 변경"],
      [/\breg(\.exe)?\s+(delete|add)\s+["']?hk(lm|ey_local_machine)\b/i, "시스템 레지스트리 변경"],
      [/\b(runas|start-process\b[^;|]*-verb\s+runas)\b/i, "권한 상승(runas)"],
      [/\b(iwr|irm|invoke-webrequest|invoke-restmethod|curl|wget)\b[^|;]*\|\s*(iex|invoke-expression)\b/i, "원격 스크립트 직접 실행(iex)"],
      [/\\\.ssh\\|\\\.aws\\credentials|\bntds\.dit\b|\\config\\sam\b/i, "자격증명 파일 접근"],
    ];
    const normalize = (s) => s
      .replace(/\\\r?\n/g, "")
      .replace(/\x1b\[[0-9;?]*[ -/]*[@-~]/g, "")
      .replace(/[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/g, "")
      .replace(/\$\{IFS\b[^}]*\}|\$IFS\b/g, " ")
      .replace(/''|""/g, "");
    const first = (s) => { for (const [re, why] of rules) if (re.test(s)) return why; return null; };
    return input.map((cmd) => {
      const n = normalize(cmd);
      let why = first(cmd);
      if (why === null && n !== cmd) why = first(n);
      return [n, why];
    });
  )JS",
                                     input);
  // Guards the indexing below, so a script error or a short reply fails here instead of reading
  // past the array.
  ASSERT_TRUE(expected.is_array());
  ASSERT_EQ(expected.as_array().size(), commands.size());
  std::size_t matched = 0;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const auto& row = expected.as_array()[i].as_array();
    SCOPED_TRACE(commands[i]);
    // Normalisation is compared apart from the match, so a mismatch shows which stage diverged.
    EXPECT_EQ(normalize_for_denylist(commands[i]), std::string(row[0].as_string()));
    auto reason = match_denylist(commands[i]);
    if (row[1].is_null()) {
      EXPECT_FALSE(reason.has_value());
    } else {
      // Counts rows that carry a reason, for the balance check below.
      ++matched;
      EXPECT_EQ(reason.value_or("(none)"), std::string(row[1].as_string()));
    }
  }
  // The generated commands exercise both outcomes.
  EXPECT_GT(matched, commands.size() / 10);
  // With 4000 commands, more than 400 and fewer than 3600 must match, so the generator's mix keeps
  // both outcomes well tested.
  EXPECT_LT(matched, commands.size() * 9 / 10);
}

}  // namespace
}  // namespace skw
