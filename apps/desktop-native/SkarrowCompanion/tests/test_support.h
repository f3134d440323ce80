#pragma once

#include "apps/desktop-native/SkarrowCompanion/src/key_store.h"
#include "apps/desktop-native/SkarrowCompanion/src/notifier.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace skw::companion::testing {

/// A key store in memory that counts its calls.
class MemoryKeyStore : public KeyStore {
 public:
  explicit MemoryKeyStore(std::optional<QString> key = std::nullopt) : key_(std::move(key)) {}
  std::optional<QString> load() override {
    ++loads;
    return key_;
  }
  bool save(const QString& key) override {
    saves.append(key);
    key_ = key.isEmpty() ? std::nullopt : std::optional<QString>(key);
    return true;
  }
  std::optional<QString> key_;
  int loads = 0;
  QStringList saves;
};

/// A notifier that records what it was asked to do, in order.
class RecordingNotifier : public Notifier {
 public:
  void post(const Notification& notification) override {
    posted.append(notification);
    calls.append(QStringLiteral("post ") + notification.identifier);
  }
  void remove(const QString& identifier) override { calls.append(QStringLiteral("remove ") + identifier); }
  QList<Notification> posted;
  QStringList calls;
};

/// A stand-in for skw-helper: a bash script in a temporary directory. Every start is numbered
/// (1, 2, …); start N records its arguments in "args.N", its environment in "env.N" and every
/// command line it reads in "commands.N". Behaviour is scripted with bash snippets the script
/// sources: "start.sh" at start, "on-CMD.sh" after reading command CMD (without it, "quit" ends
/// the fake), "eof.sh" at the end of input. In resolve mode it prints "resolve.out" and exits.
class FakeHelper {
 public:
  FakeHelper();

  [[nodiscard]] QString path() const;
  [[nodiscard]] QString dir() const { return dir_.path(); }

  /// Writes the snippet `name` (e.g. "on-connect.sh").
  void script(const QString& name, const QString& body) const;
  /// The content of file `name` in the fake's directory (empty when absent).
  [[nodiscard]] QByteArray read(const QString& name) const;
  /// The lines of "commands.N".
  [[nodiscard]] QStringList commands(int start) const;
  /// How many times the fake was started.
  [[nodiscard]] int starts() const;

 private:
  QTemporaryDir dir_;
};

/// Processes events until `predicate` holds or five seconds pass; returns whether it holds.
bool waitFor(const std::function<bool()>& predicate, int timeoutMs = 5000);

}  // namespace skw::companion::testing
