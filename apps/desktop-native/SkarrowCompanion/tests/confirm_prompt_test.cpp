/*
 * Tests ConfirmPrompt. cutCommand keeps at most 800 user-visible characters and appends an
 * ellipsis. build turns a ConfirmRequest into a title, an informative text and a button list in
 * the chosen language, and answerFor maps a button index to "yes", "all" or "no".
 */
#include "apps/desktop-native/SkarrowCompanion/src/confirm_prompt.h"

#include <gtest/gtest.h>

namespace skw::companion {
namespace {

std::string s(const QString& text) { return text.toStdString(); }

TEST(ConfirmPromptTest, CutsLongCommandsAtEightHundredCharacters) {
  // Exactly 800 characters are kept unchanged; 801 become the first 800 plus "…".
  const QString exact(800, QLatin1Char('a'));
  EXPECT_EQ(ConfirmPrompt::cutCommand(exact), exact);
  EXPECT_EQ(ConfirmPrompt::cutCommand(exact + QLatin1Char('b')), exact + QStringLiteral("…"));
  EXPECT_EQ(ConfirmPrompt::cutCommand(QString()), QString());

  // A character outside the BMP and a letter with a combining mark each count once and are never split.
  const QString face = QStringLiteral("😀");
  QString faces;
  for (int i = 0; i < 801; ++i) {
    faces += face;
  }
  const QString cutFaces = ConfirmPrompt::cutCommand(faces);
  // Each emoji takes two UTF-16 units, so 800 kept emoji plus the one-unit ellipsis make 1601
  // units.
  EXPECT_EQ(cutFaces.size(), 800 * 2 + 1);
  EXPECT_TRUE(cutFaces.endsWith(face + QStringLiteral("…")));

  const QString accented = QStringLiteral("e\u0301");
  // 799 plain letters plus one accented letter reach 800 characters, so the second accented
  // letter, two code units long, is dropped whole.
  QString letters = QString(799, QLatin1Char('x')) + accented + accented;
  EXPECT_EQ(ConfirmPrompt::cutCommand(letters),
            QString(799, QLatin1Char('x')) + accented + QStringLiteral("…"));
}

TEST(ConfirmPromptTest, WithTaskThreeButtonsAndTheHint) {
  const Texts texts(Texts::Language::Korean);
  ConfirmRequest request;
  request.id = 42;
  request.command = QStringLiteral("rm -rf build");
  request.taskId = QStringLiteral("task-9");
  request.folder = QStringLiteral("/w/app");
  request.sandbox = true;
  const ConfirmPrompt prompt = ConfirmPrompt::build(request, texts);
  EXPECT_EQ(prompt.id, 42);
  EXPECT_EQ(s(prompt.title), "이 명령을 실행할까요?");
  // With a task, the text ends with a paragraph about the allow-all button, and a sandbox that is
  // on adds its explanation.
  EXPECT_EQ(s(prompt.informativeText),
            "rm -rf build\n\n폴더: /w/app\n샌드박스: 켜짐 (폴더 밖 쓰기와 네트워크가 제한됩니다)\n\n"
            "\"이 작업 모두 허용\"을 누르면 같은 작업의 이후 명령은 묻지 않고 실행됩니다.");
  EXPECT_EQ(prompt.buttons, (QStringList{QStringLiteral("실행"), QStringLiteral("이 작업 모두 허용"),
                                         QStringLiteral("거부")}));
  EXPECT_EQ(s(prompt.answerFor(0)), "yes");
  EXPECT_EQ(s(prompt.answerFor(1)), "all");
  EXPECT_EQ(s(prompt.answerFor(2)), "no");
  // An index outside the buttons answers "no".
  EXPECT_EQ(s(prompt.answerFor(-1)), "no");
}

TEST(ConfirmPromptTest, WithoutTaskTwoButtonsAndTheSecondDenies) {
  const Texts texts(Texts::Language::English);
  ConfirmRequest request;
  request.id = 1;
  request.command = QString(801, QLatin1Char('c'));
  request.folder = QStringLiteral("/w/app");
  request.sandbox = false;
  const ConfirmPrompt prompt = ConfirmPrompt::build(request, texts);
  EXPECT_EQ(prompt.informativeText,
            QString(800, QLatin1Char('c')) + QStringLiteral("…\n\nFolder: /w/app\nSandbox: off"));
  EXPECT_EQ(prompt.buttons, (QStringList{QStringLiteral("Run"), QStringLiteral("Deny")}));
  EXPECT_EQ(s(prompt.answerFor(0)), "yes");
  // With two buttons, the second one denies rather than allowing all.
  EXPECT_EQ(s(prompt.answerFor(1)), "no");
}

}  // namespace
}  // namespace skw::companion
