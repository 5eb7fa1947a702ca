#include "HTTPSocket.h"

#include "MacRoot.h"
#include "Network.h"
#include "Text.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <memory>

std::string HTTPHeaders::Value(const std::string& name) const {
  for (const auto& [fieldName, value] : fields) {
    if (Text::Equals(fieldName, name)) return value;
  }
  return {};
}

std::string HTTPHeaders::RawText() const {
  std::string raw = "HTTP/1.1 " + std::to_string(status);
  if (!reason.empty()) raw += " " + reason;
  raw += "\r\n";
  for (const auto& [name, value] : fields) raw += name + ": " + value + "\r\n";
  return raw + "\r\n";
}

std::string HTTPSocket::HeaderValue(const std::string& name) const {
  return lastHeaders_ ? lastHeaders_->Value(name) : std::string();
}

std::string HTTPSocket::Get(const std::string& url, int timeoutSeconds) {
  return Request(false, url, timeoutSeconds).body;
}

std::optional<HTTPHeaders> HTTPSocket::Head(const std::string& url, int timeoutSeconds) {
  return Request(true, url, timeoutSeconds).headers;
}

namespace {

QSsl::SslProtocol ProtocolFor(int connectionType) {
  switch (connectionType) {
    case 10: return QSsl::TlsV1_3;
    case 9: return QSsl::TlsV1_2OrLater;
    case 8: return QSsl::TlsV1_2;
    default: return QSsl::SecureProtocols;
  }
}

QSslConfiguration TLSConfiguration(int connectionType) {
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setProtocol(ProtocolFor(connectionType));
  config.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (MacRoot::HasMachineFact("trusted-ca.pem")) {
    config.addCaCertificates(QSslCertificate::fromPath(
        QString::fromStdString(MacRoot::MachineFile("trusted-ca.pem")), QSsl::Pem));
  }
  return config;
}

// Where a request goes: the URL to hand to the network stack, and when the
// simulated Mac routes the host elsewhere, the name the server must see.
struct Destination {
  QUrl url;
  QString originalHost;  // set when routed
  QString hostHeader;    // set when routed
  std::optional<QNetworkProxy> proxy;
};

std::optional<Destination> Resolve(const std::string& text, bool tls, const std::string& proxyHost,
                                   int proxyPort) {
  std::string trimmed = Text::Trim(text);
  if (trimmed.empty()) return std::nullopt;
  const bool hasScheme = Text::Contains(trimmed, "://");
  if (!hasScheme) trimmed = (tls ? "https://" : "http://") + trimmed;
  QUrl url(QString::fromStdString(trimmed));
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https")) {
    return std::nullopt;
  }
  const int port = url.port(scheme == "https" ? 443 : 80);
  url.setScheme(tls ? "https" : "http");
  url.setPort(port == (tls ? 443 : 80) ? -1 : port);
  if (url.path().isEmpty()) url.setPath("/");

  Destination destination{url, {}, {}, std::nullopt};
  const bool simulated = MacRoot::IsSimulated();
  if (!proxyHost.empty()) {
    QString host = QString::fromStdString(proxyHost);
    int hostPort = proxyPort > 0 ? proxyPort : HTTPSocket::kDefaultProxyPort;
    if (simulated) {
      if (const auto route = Network::SimulatedRoute(proxyHost, hostPort)) {
        host = QString::fromStdString(route->address);
        hostPort = route->port;
      } else if (!Network::IsLocalOrLiteral(proxyHost)) {
        return std::nullopt;
      }
    }
    destination.proxy = QNetworkProxy(QNetworkProxy::HttpProxy, host, static_cast<quint16>(hostPort));
    return destination;
  }
  if (simulated) {
    const std::string host = url.host().toStdString();
    if (const auto route = Network::SimulatedRoute(host, port)) {
      destination.originalHost = url.host();
      destination.hostHeader = url.host();
      if (port != (tls ? 443 : 80)) destination.hostHeader += ":" + QString::number(port);
      destination.url.setHost(QString::fromStdString(route->address));
      destination.url.setPort(route->port);
    } else if (!Network::IsLocalOrLiteral(host)) {
      return std::nullopt;  // the simulated Mac reaches no real network
    }
  }
  return destination;
}

// A reply that carries an HTTP answer, whatever its status, as opposed to a
// broken connection, a time-out or a failed TLS handshake. The network stack
// turns each error status into an error code of its own: 400 and 418 into
// an invalid operation, 407 into a proxy demand, the rest into content and
// server errors.
bool CarriesResponse(const QNetworkReply& reply) {
  if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return false;
  const int error = reply.error();
  const bool contentError = error >= QNetworkReply::ContentAccessDenied &&
                            error <= QNetworkReply::UnknownContentError;
  const bool serverError = error >= QNetworkReply::InternalServerError &&
                           error <= QNetworkReply::UnknownServerError;
  return error == QNetworkReply::NoError || contentError || serverError ||
         error == QNetworkReply::ProtocolInvalidOperationError ||
         error == QNetworkReply::ProxyAuthenticationRequiredError;
}

HTTPHeaders HeadersOf(const QNetworkReply& reply) {
  HTTPHeaders headers;
  headers.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  headers.reason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
  for (const auto& [name, value] : reply.rawHeaderPairs()) {
    headers.fields.emplace_back(name.toStdString(), value.toStdString());
  }
  return headers;
}

}  // namespace

HTTPSocket::Outcome HTTPSocket::Request(bool head, const std::string& url, int timeoutSeconds) {
  lastHeaders_.reset();
  // The network stack needs a running application to deliver its events.
  if (QCoreApplication::instance() == nullptr) return {};
  const bool tls = UsesTLS();
  const auto destination = Resolve(url, tls, ProxyAddress, ProxyPort);
  if (!destination) return {};

  QNetworkRequest request(destination->url);
  // Redirects are the caller's: it reads "Location" and decides itself.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  if (!destination->originalHost.isEmpty()) {
    // Routed by the simulated Mac: the server and its certificate are
    // still addressed by the real name.
    request.setRawHeader("Host", destination->hostHeader.toUtf8());
    request.setPeerVerifyName(destination->originalHost);
  }
  if (tls) request.setSslConfiguration(TLSConfiguration(TLSConnectionType()));

  // A fresh manager per request: no connection, cookie or TLS session is
  // carried from one request to the next.
  QNetworkAccessManager manager;
  manager.setProxy(destination->proxy.value_or(QNetworkProxy(QNetworkProxy::NoProxy)));
  std::unique_ptr<QNetworkReply> reply(head ? manager.head(request) : manager.get(request));

  QEventLoop loop;
  QTimer idle;
  idle.setSingleShot(true);
  bool timedOut = false;
  auto restartIdle = [&] {
    if (timeoutSeconds >= 1) idle.start(timeoutSeconds * 1000);
  };
  QObject::connect(&idle, &QTimer::timeout, [&] {
    timedOut = true;
    reply->abort();
  });
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QObject::connect(reply.get(), &QNetworkReply::socketStartedConnecting, restartIdle);
  QObject::connect(reply.get(), &QNetworkReply::encrypted, restartIdle);
  QObject::connect(reply.get(), &QNetworkReply::requestSent, restartIdle);
  QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, restartIdle);
  QObject::connect(reply.get(), &QNetworkReply::readyRead, restartIdle);
  QObject::connect(reply.get(), &QNetworkReply::downloadProgress, restartIdle);
  QObject::connect(reply.get(), &QNetworkReply::uploadProgress, restartIdle);
  restartIdle();
  if (!reply->isFinished()) {
    loop.exec(Yield ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
  }
  idle.stop();

  Outcome outcome;
  if (timedOut || !CarriesResponse(*reply)) return outcome;
  outcome.headers = HeadersOf(*reply);
  if (!head) outcome.body = reply->readAll().toStdString();
  lastHeaders_ = outcome.headers;
  return outcome;
}
