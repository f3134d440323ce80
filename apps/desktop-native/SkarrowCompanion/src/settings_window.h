#pragma once

#include "apps/desktop-native/SkarrowCompanion/src/helper_manager.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace skw::companion {

/// The settings window: the service address, the API key and the browser switch. Child widgets carry
/// object names ("server", "serverInvalid", "serverInsecure", "apiKey", "openApiAccess",
/// "browserEnabled", "save", "saved") so the form can be driven from outside.
class SettingsWindow : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsWindow(HelperManager& manager, QWidget* parent = nullptr);

  /// Loads the stored values into the form (called each time the window is shown).
  void reload();
  /// Applies the form (the save button).
  void save();

  [[nodiscard]] bool serverInvalid() const { return serverInvalid_; }
  [[nodiscard]] bool saved() const { return saved_; }

 private:
  void build();
  void refresh();
  void edited();

  HelperManager& manager_;
  QLineEdit* server_ = nullptr;
  QLabel* invalid_ = nullptr;
  QLabel* insecure_ = nullptr;
  QLineEdit* apiKey_ = nullptr;
  QCheckBox* browser_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QLabel* savedLabel_ = nullptr;
  bool serverInvalid_ = false;
  bool saved_ = false;
};

}  // namespace skw::companion
