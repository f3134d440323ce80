/*
 * Builds and drives the settings form over HelperManager. build creates the three groups and the
 * save row and wires up the edits, reload copies the stored values in, and save hands the form to
 * SettingsSaver. refresh derives both warnings and the swap between the save button and the saved
 * label from the two flags and the current address text. An edit clears the saved flag so the save
 * button comes back, while the invalid warning changes only on save or reload.
 */
#include "apps/desktop-native/SkarrowCompanion/src/settings_window.h"

#include "apps/desktop-native/SkarrowCompanion/src/server_address.h"
#include "apps/desktop-native/SkarrowCompanion/src/settings_saver.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace skw::companion {

namespace {

// Plain-text format keeps localised strings from being read as rich-text markup.
QLabel* help(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* warning(const QString& text, const QString& name, QWidget* parent) {
  QLabel* label = help(text, parent);
  label->setObjectName(name);
  label->setStyleSheet(QStringLiteral("color: #c0392b;"));
  return label;
}

}  // namespace

SettingsWindow::SettingsWindow(HelperManager& manager, QWidget* parent) : QWidget(parent), manager_(manager) {
  setWindowTitle(manager_.texts().text(QStringLiteral("settings.title")));
  build();
  reload();
}

void SettingsWindow::build() {
  const Texts& texts = manager_.texts();
  auto* layout = new QVBoxLayout(this);

  auto* backend = new QGroupBox(texts.text(QStringLiteral("settings.backend")), this);
  auto* backendLayout = new QVBoxLayout(backend);
  server_ = new QLineEdit(backend);
  server_->setObjectName(QStringLiteral("server"));
  // The placeholder shows the address that an empty field is saved as, matching SettingsSaver.
  server_->setPlaceholderText(ServerAddress::defaultAddress());
  backendLayout->addWidget(server_);
  backendLayout->addWidget(help(texts.text(QStringLiteral("settings.server.help")), backend));
  invalid_ = warning(texts.text(QStringLiteral("settings.server.invalid")), QStringLiteral("serverInvalid"),
                     backend);
  backendLayout->addWidget(invalid_);
  insecure_ = warning(texts.text(QStringLiteral("settings.server.insecure")),
                      QStringLiteral("serverInsecure"), backend);
  backendLayout->addWidget(insecure_);
  layout->addWidget(backend);

  auto* auth = new QGroupBox(texts.text(QStringLiteral("settings.auth")), this);
  auto* authLayout = new QVBoxLayout(auth);
  apiKey_ = new QLineEdit(auth);
  apiKey_->setObjectName(QStringLiteral("apiKey"));
  // Password echo mode hides the key both while it is typed and after reload fills it in.
  apiKey_->setEchoMode(QLineEdit::Password);
  apiKey_->setPlaceholderText(texts.text(QStringLiteral("settings.apiKey.placeholder")));
  authLayout->addWidget(apiKey_);
  authLayout->addWidget(help(texts.text(QStringLiteral("settings.apiKey.help")), auth));
  auto* open = new QPushButton(texts.text(QStringLiteral("settings.apiKey.open")), auth);
  open->setObjectName(QStringLiteral("openApiAccess"));
  authLayout->addWidget(open, 0, Qt::AlignLeft);
  layout->addWidget(auth);

  auto* browser = new QGroupBox(texts.text(QStringLiteral("settings.browser")), this);
  auto* browserLayout = new QVBoxLayout(browser);
  browser_ = new QCheckBox(texts.text(QStringLiteral("settings.browser.enable")), browser);
  browser_->setObjectName(QStringLiteral("browserEnabled"));
  browserLayout->addWidget(browser_);
  browserLayout->addWidget(help(texts.text(QStringLiteral("settings.browser.help")), browser));
  layout->addWidget(browser);

  auto* last = new QHBoxLayout();
  last->addStretch();
  savedLabel_ = new QLabel(texts.text(QStringLiteral("settings.saved")), this);
  savedLabel_->setObjectName(QStringLiteral("saved"));
  last->addWidget(savedLabel_);
  saveButton_ = new QPushButton(texts.text(QStringLiteral("settings.save")), this);
  saveButton_->setObjectName(QStringLiteral("save"));
  saveButton_->setDefault(true);
  last->addWidget(saveButton_);
  layout->addLayout(last);

  // textEdited fires only for user typing, not for the setText calls in reload and save, so those
  // calls do not clear the saved state.
  QObject::connect(server_, &QLineEdit::textEdited, this, &SettingsWindow::edited);
  QObject::connect(apiKey_, &QLineEdit::textEdited, this, &SettingsWindow::edited);
  QObject::connect(browser_, &QCheckBox::toggled, this, &SettingsWindow::edited);
  QObject::connect(saveButton_, &QPushButton::clicked, this, &SettingsWindow::save);
  QObject::connect(open, &QPushButton::clicked, this, [this] {
    // The API-access button uses the same empty-means-default rule as SettingsSaver, and an
    // address that does not normalise is passed on as typed.
    const QString typed = server_->text().trimmed();
    const auto normalized = typed.isEmpty() ? std::optional<QString>(ServerAddress::defaultAddress())
                                            : ServerAddress::normalizeServer(typed);
    manager_.openApiAccess(normalized.value_or(typed));
  });
}

void SettingsWindow::reload() {
  server_->setText(manager_.serverAddress());
  apiKey_->setText(manager_.keyStore().load().value_or(QString()));
  // toggled would fire on setChecked, so signals are blocked to keep reload from counting as an
  // edit.
  browser_->blockSignals(true);
  browser_->setChecked(manager_.settings().browserEnabled());
  browser_->blockSignals(false);
  serverInvalid_ = false;
  saved_ = false;
  refresh();
}

void SettingsWindow::edited() {
  saved_ = false;
  refresh();
}

void SettingsWindow::refresh() {
  invalid_->setVisible(serverInvalid_);
  // The insecure warning follows the current text on every refresh, unlike the invalid warning,
  // which reflects only the last save.
  insecure_->setVisible(ServerAddress::isPlainRemoteHttp(server_->text()));
  saveButton_->setVisible(!saved_);
  savedLabel_->setVisible(saved_);
}

void SettingsWindow::save() {
  const SaveResult result =
      SettingsSaver::save(SettingsForm{server_->text(), apiKey_->text(), browser_->isChecked()}, manager_);
  serverInvalid_ = result.serverInvalid;
  if (!result.serverInvalid) {
    server_->setText(result.server);
  }
  saved_ = result.saved;
  refresh();
}

}  // namespace skw::companion
