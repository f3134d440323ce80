/*
 * Checks and canonicalises the typed service address with Qt's strict URL parser. parse rejects
 * anything without a scheme and a host, normalizeServer keeps only http or https with host and
 * port, and isPlainRemoteHttp flags unencrypted addresses of non-local hosts.
 */
#include "apps/desktop-native/SkarrowCompanion/src/server_address.h"

#include <QUrl>

namespace skw::companion {

namespace {

/// Parses `text` strictly; the result is empty unless it has a scheme and a host.
QUrl parse(const QString& text) {
  QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host(QUrl::FullyEncoded).isEmpty()) {
    return {};
  }
  return url;
}

}  // namespace

QString ServerAddress::defaultAddress() { return QStringLiteral("http://localhost:52416"); }

std::optional<QString> ServerAddress::normalizeServer(const QString& text) {
  const QUrl url = parse(text);
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
    return std::nullopt;
  }
  const QString host = url.host(QUrl::FullyEncoded);
  QString out = scheme + QStringLiteral("://");
  out += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
  // port() is -1 when no port was typed, so no default port is ever added.
  if (url.port() >= 0) {
    out += QLatin1Char(':') + QString::number(url.port());
  }
  return out;
}

bool ServerAddress::isPlainRemoteHttp(const QString& text) {
  const QUrl url = parse(text);
  if (url.scheme().toLower() != QLatin1String("http")) {
    return false;
  }
  const QString host = url.host(QUrl::FullyEncoded);
  return host != QLatin1String("localhost") && host != QLatin1String("127.0.0.1") &&
         host != QLatin1String("::1");
}

}  // namespace skw::companion
