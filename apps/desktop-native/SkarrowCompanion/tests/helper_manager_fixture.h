/*
 * Gives each HelperManager test a fresh manager built on temporary INI settings, a memory key
 * store holding key-1 and Korean texts. The helper path points at a FakeHelper through a copied
 * process environment. Tests change that environment only through setEnvironment, which hands the
 * whole copy to the manager again.
 */
#pragma once

#include "apps/desktop-native/SkarrowCompanion/src/companion_settings.h"
#include "apps/desktop-native/SkarrowCompanion/src/helper_manager.h"
#include "apps/desktop-native/SkarrowCompanion/tests/test_support.h"

#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace skw::companion::testing {

/// A helper manager wired to a fake helper, an in-memory key store, a recording notifier and a
/// recording URL opener, with short stop and restart limits.
class HelperManagerFixture : public ::testing::Test {
 protected:
  HelperManagerFixture() {
    // Drops every inherited SKW_ variable, so values such as SKW_COMPANION_API_KEY or
    // SKW_COMPANION_FOLDER in the shell running the tests cannot change the results.
    for (const QString& name : env_.keys()) {
      if (name.startsWith(QLatin1String("SKW_"))) {
        env_.remove(name);
      }
    }
    env_.insert(QStringLiteral("SKW_COMPANION_HELPER"), fake_.path());
    manager_.setEnvironment(env_);
    manager_.setTimings(HelperManager::Timings{100, 20, 400, 1000});
    manager_.setNotifier(&notifier_);
    manager_.setUrlOpener([this](const QUrl& url) { opened_.append(url.toString()); });
  }

  void setEnvironment(const QString& name, const QString& value) {
    env_.insert(name, value);
    manager_.setEnvironment(env_);
  }

  // Expected lines list their keys alphabetically (apiKey before cmd, cmd before folder), matching
  // compact JSON output of a QJsonObject.
  static QString auth(const char* key) {
    return QStringLiteral(R"({"apiKey":"%1","cmd":"auth"})").arg(QLatin1String(key));
  }
  static QString connectLine(const char* folder) {
    return QStringLiteral(R"({"cmd":"connect","folder":"%1"})").arg(QLatin1String(folder));
  }

  // Members are built in declaration order: dir_ exists before store_ opens its file, and manager_
  // comes last, after everything it refers to. Destruction runs in reverse, so manager_ goes
  // first.
  QTemporaryDir dir_;
  QSettings store_{dir_.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat};
  CompanionSettings settings_{store_};
  MemoryKeyStore keys_{QStringLiteral("key-1")};
  Texts texts_{Texts::Language::Korean};
  FakeHelper fake_;
  RecordingNotifier notifier_;
  QStringList opened_;
  QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();
  HelperManager manager_{settings_, keys_, texts_};
};

}  // namespace skw::companion::testing
