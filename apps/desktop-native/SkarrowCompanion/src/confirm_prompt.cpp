/*
 * Builds the approval alert's texts from a ConfirmRequest. Button titles and answers are kept in
 * two parallel lists, so the index ConfirmDialog returns selects the answer.
 */
#include "apps/desktop-native/SkarrowCompanion/src/confirm_prompt.h"

#include <QTextBoundaryFinder>

namespace skw::companion {

QString ConfirmPrompt::cutCommand(const QString& command) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, command);
  int characters = 0;
  // Each boundary reached ends one grapheme cluster, and the 800th gives the cut point. For an
  // 801-cluster command that position lies before the last cluster, so the first 800 clusters plus
  // "…" are returned. With exactly 800 clusters it equals the size, and the command is returned
  // whole.
  while (finder.toNextBoundary() >= 0) {
    ++characters;
    if (characters == kMaxCommandCharacters) {
      const qsizetype end = finder.position();
      return end < command.size() ? command.left(end) + QStringLiteral("…") : command;
    }
  }
  return command;
}

ConfirmPrompt ConfirmPrompt::build(const ConfirmRequest& request, const Texts& texts) {
  ConfirmPrompt prompt;
  prompt.id = request.id;
  prompt.title = texts.text(QStringLiteral("confirm.title"));
  QString info = cutCommand(request.command);
  info += QStringLiteral("\n\n") + texts.format(QStringLiteral("confirm.folder"), {request.folder});
  info += QLatin1Char('\n') + texts.text(request.sandbox ? QStringLiteral("confirm.sandboxOn")
                                                         : QStringLiteral("confirm.sandboxOff"));
  if (request.taskId) {
    info += QStringLiteral("\n\n") + texts.text(QStringLiteral("confirm.allHint"));
  }
  prompt.informativeText = info;
  prompt.buttons.append(texts.text(QStringLiteral("confirm.run")));
  prompt.answers.append(QStringLiteral("yes"));
  // The run-all button exists only for a request with a task id, the same condition that adds the
  // hint above.
  if (request.taskId) {
    prompt.buttons.append(texts.text(QStringLiteral("confirm.runAll")));
    prompt.answers.append(QStringLiteral("all"));
  }
  prompt.buttons.append(texts.text(QStringLiteral("confirm.deny")));
  prompt.answers.append(QStringLiteral("no"));
  return prompt;
}

QString ConfirmPrompt::answerFor(int index) const {
  return index >= 0 && index < answers.size() ? answers.at(index) : QStringLiteral("no");
}

}  // namespace skw::companion
