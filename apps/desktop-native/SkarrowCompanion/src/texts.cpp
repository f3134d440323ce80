/*
 * Loads one language's key-to-text table from a JSON resource at construction and serves lookups
 * and %N substitution from it; languageFor picks the language from a locale.
 */
#include "apps/desktop-native/SkarrowCompanion/src/texts.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace skw::companion {

namespace {

QHash<QString, QString> loadTable(Texts::Language language) {
  const QString path = language == Texts::Language::Korean ? QStringLiteral(":/texts/ko.json")
                                                           : QStringLiteral(":/texts/en.json");
  QHash<QString, QString> table;
  QFile file(path);
  // A missing resource or unparsable JSON gives an empty table, so every lookup then falls back to
  // the key itself.
  if (!file.open(QIODevice::ReadOnly)) {
    return table;
  }
  const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    table.insert(it.key(), it.value().toString());
  }
  return table;
}

}  // namespace

Texts::Texts(Language language) : language_(language), table_(loadTable(language)) {}

Texts::Language Texts::systemLanguage() { return languageFor(QLocale::system()); }

Texts::Language Texts::languageFor(const QLocale& locale) {
  if (locale.language() == QLocale::Korean) {
    return Language::Korean;
  }
  // The UI language list decides when it names Korean first (a Korean UI on another region).
  const QStringList ui = locale.uiLanguages();
  if (!ui.isEmpty() && ui.first().startsWith(QLatin1String("ko"))) {
    return Language::Korean;
  }
  return Language::English;
}

// The key is the default value, so a missing entry shows as its key.
QString Texts::text(const QString& key) const { return table_.value(key, key); }

QString Texts::format(const QString& key, const QStringList& args) const {
  return substitute(text(key), args);
}

QString Texts::substitute(const QString& pattern, const QStringList& args) {
  QString out;
  out.reserve(pattern.size());
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const QChar c = pattern.at(i);
    // Only one digit is read, so "%12" means argument 1 followed by "2", and "%0" or a number past
    // the last argument stays literal: with args ["a"], "%1-%2" gives "a-%2".
    if (c == QLatin1Char('%') && i + 1 < pattern.size() && pattern.at(i + 1).isDigit()) {
      const int index = pattern.at(i + 1).digitValue();
      if (index >= 1 && index <= args.size()) {
        out += args.at(index - 1);
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace skw::companion
