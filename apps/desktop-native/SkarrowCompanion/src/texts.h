#pragma once

#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace skw::companion {

/// The app's display texts, looked up by localisation key in the resource table of one language
/// (Korean or English). A key missing from the table shows as the key itself.
class Texts {
 public:
  enum class Language { Korean, English };

  /// Loads the table of `language` from the app's resources.
  explicit Texts(Language language);

  /// Korean when the system's UI language is Korean, English otherwise.
  [[nodiscard]] static Language systemLanguage();
  /// Korean for a Korean locale, English for every other.
  [[nodiscard]] static Language languageFor(const QLocale& locale);

  [[nodiscard]] Language language() const { return language_; }

  /// The text behind `key`.
  [[nodiscard]] QString text(const QString& key) const;

  /// The text behind `key` used as a format: "%1", "%2", … are replaced by `args` in one pass
  /// (a value that itself contains "%2" is not expanded again). A placeholder without a value and a
  /// value without a placeholder are left as they are.
  [[nodiscard]] QString format(const QString& key, const QStringList& args) const;

  /// Substitutes `args` into `pattern` by the rule of `format`.
  [[nodiscard]] static QString substitute(const QString& pattern, const QStringList& args);

 private:
  Language language_;
  QHash<QString, QString> table_;
};

}  // namespace skw::companion
