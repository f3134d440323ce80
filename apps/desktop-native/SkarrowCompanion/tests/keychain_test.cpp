#include "apps/desktop-native/SkarrowCompanion/src/keychain.h"
#include "apps/desktop-native/SkarrowCompanion/tests/session_bus.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace skw::companion {
namespace {

const QString kService = QStringLiteral("com.skarrow.SkarrowCompanion.tests");

/// Runs secret-tool with `args` and returns its standard output.
QString secretTool(const QStringList& args) {
  QProcess tool;
  tool.start(QStringLiteral("secret-tool"), args);
  tool.closeWriteChannel();
  EXPECT_TRUE(tool.waitForFinished(10000));
  return QString::fromUtf8(tool.readAllStandardOutput());
}

std::string value(const std::optional<QString>& key) { return key ? key->toStdString() : "<none>"; }

TEST(SessionBusKeychainTest, KeyLivesInTheSecretServiceAndIsReadOncePerLaunch) {
  SKW_REQUIRE_PRIVATE_SESSION_BUS();
  Keychain first(kService);
  EXPECT_EQ(value(first.load()), "<none>");
  EXPECT_TRUE(first.save(QStringLiteral("sk-한글-1")));
  EXPECT_EQ(value(first.load()), "sk-한글-1");

  Keychain second(kService);
  EXPECT_EQ(value(second.load()), "sk-한글-1");
  // Stored as the key's own UTF-8 text under the app's service name and the account "api-key".
  const QStringList item{QStringLiteral("server"), kService, QStringLiteral("user"),
                         QStringLiteral("api-key")};
  EXPECT_EQ(secretTool(QStringList{QStringLiteral("lookup")} + item).toStdString(), "sk-한글-1");

  // Once loaded, the key comes from memory: an item removed behind the app's back stays known.
  secretTool(QStringList{QStringLiteral("clear")} + item);
  EXPECT_EQ(value(second.load()), "sk-한글-1");
  EXPECT_EQ(value(Keychain(kService).load()), "<none>");
}

TEST(SessionBusKeychainTest, SavingReplacesAndAnEmptyKeyDeletes) {
  SKW_REQUIRE_PRIVATE_SESSION_BUS();
  Keychain keychain(kService);
  EXPECT_TRUE(keychain.save(QStringLiteral("sk-old")));
  EXPECT_TRUE(keychain.save(QStringLiteral("sk-new")));
  EXPECT_EQ(value(Keychain(kService).load()), "sk-new");
  EXPECT_TRUE(keychain.save(QString()));
  EXPECT_EQ(value(keychain.load()), "<none>");
  EXPECT_EQ(value(Keychain(kService).load()), "<none>");
}

TEST(KeychainWithoutServiceTest, ErrorsMeanNoKey) {
  if (qEnvironmentVariable("SKW_KEYCHAIN_ERROR_TEST") != QLatin1String("1")) {
    GTEST_SKIP() << "runs as its own ctest entry with an unreachable session bus";
  }
  Keychain keychain(kService);
  EXPECT_EQ(value(keychain.load()), "<none>");
  EXPECT_FALSE(keychain.save(QStringLiteral("sk-1")));
  // The key just entered still serves this launch.
  EXPECT_EQ(value(keychain.load()), "sk-1");
  EXPECT_EQ(value(Keychain(kService).load()), "<none>");
}

}  // namespace
}  // namespace skw::companion
