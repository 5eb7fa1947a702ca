// Real HTTP and HTTPS servers on 127.0.0.1 for tests, running in the test's
// own event loop (the web client keeps that loop running while it waits).
//
// A server answers each request through a handler, records what it was
// asked, and can misbehave on purpose: stall after the headers, trickle
// the body, or never answer. Certificates come from MakeTestCertificates:
// a CA and a server certificate made with the real openssl, trusted by a
// test through the simulated Mac's trusted-ca.pem, never by switching
// checks off.
#pragma once

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct TestCertificates {
  std::string caFile;      // PEM of the CA that signed the server's certificate
  std::string certFile;    // PEM of the server's certificate
  std::string keyFile;     // PEM of the server's private key
};

namespace localweb {

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline void Run(const std::string& command) {
  const std::string quiet = command + " >/dev/null 2>&1";
  if (std::system(quiet.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline QByteArray ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return QByteArray::fromStdString(content.str());
}

}  // namespace localweb

// A CA and a server certificate for `dnsNames` (and 127.0.0.1), made in
// `folder` with /usr/bin/openssl. EC keys keep it quick.
inline TestCertificates MakeTestCertificates(const std::string& folder, const std::vector<std::string>& dnsNames) {
  using localweb::Quote;
  using localweb::Run;
  TestCertificates certs{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
  const std::string caKey = folder + "/ca.key", csr = folder + "/server.csr", ext = folder + "/server.ext";
  const std::string ecKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  Run("/usr/bin/openssl req -x509" + ecKey + " -keyout " + Quote(caKey) + " -out " + Quote(certs.caFile) +
      " -days 2 -subj '/CN=Quorralis Test CA'" +
      " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'");
  Run("/usr/bin/openssl req" + ecKey + " -keyout " + Quote(certs.keyFile) + " -out " + Quote(csr) +
      " -subj '/CN=" + dnsNames.at(0) + "'");
  std::string san = "subjectAltName=IP:127.0.0.1";
  for (const auto& name : dnsNames) san += ",DNS:" + name;
  std::ofstream(ext) << san << "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                     << "extendedKeyUsage=serverAuth\n";
  Run("/usr/bin/openssl x509 -req -in " + Quote(csr) + " -CA " + Quote(certs.caFile) + " -CAkey " + Quote(caKey) +
      " -set_serial 1 -days 2 -extfile " + Quote(ext) + " -out " + Quote(certs.certFile));
  return certs;
}

struct WebRequest {
  std::string method;  // "GET", "HEAD"
  std::string target;  // as on the request line: "/path" or, through a proxy, the whole URL
  std::string host;    // the Host header
};

struct WebResponse {
  enum class Mode {
    Normal,             // headers and body at once
    StallAfterHeaders,  // headers, then nothing more
    Trickle,            // headers, then the body in pieces spaced by trickleIntervalMs
    Silent,             // accept the request, never answer
  };
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Mode mode = Mode::Normal;
  int tricklePieces = 1;
  int trickleIntervalMs = 0;

  static WebResponse Page(std::string body) {
    WebResponse response;
    response.body = std::move(body);
    return response;
  }
  static WebResponse Redirect(std::string location, int status = 302) {
    WebResponse response;
    response.status = status;
    response.reason = "Found";
    response.headers.emplace_back("Location", std::move(location));
    return response;
  }
  static WebResponse NotFound() {
    WebResponse response;
    response.status = 404;
    response.reason = "Not Found";
    response.body = "<html>missing</html>";
    return response;
  }
};

class LocalWebServer : public QTcpServer {
 public:
  using Handler = std::function<WebResponse(const WebRequest&)>;

  // Plain HTTP.
  LocalWebServer() { Listen(); }
  // HTTPS with the given certificate, offering only `protocol`.
  LocalWebServer(const TestCertificates& certs, QSsl::SslProtocol protocol = QSsl::SecureProtocols)
      : tls_(true), protocol_(protocol) {
    certificate_ = QSslCertificate(localweb::ReadFile(certs.certFile), QSsl::Pem);
    key_ = QSslKey(localweb::ReadFile(certs.keyFile), QSsl::Ec, QSsl::Pem);
    if (certificate_.isNull() || key_.isNull()) throw std::runtime_error("test certificate unreadable");
    Listen();
  }

  int Port() const { return serverPort(); }
  // The answer to every request; by default 404.
  void SetHandler(Handler handler) { handler_ = std::move(handler); }
  // Answers `path` with `response`, other paths with the previous handler.
  void Serve(const std::string& path, WebResponse response) {
    Handler previous = handler_;
    handler_ = [path, response, previous](const WebRequest& request) {
      return request.target == path ? response : previous(request);
    };
  }

  const std::vector<WebRequest>& Requests() const { return requests_; }
  int Count(const std::string& method, const std::string& target = "") const {
    int count = 0;
    for (const auto& request : requests_) {
      if (request.method == method && (target.empty() || request.target == target)) ++count;
    }
    return count;
  }
  void ClearRequests() { requests_.clear(); }

 protected:
  void incomingConnection(qintptr descriptor) override {
    QTcpSocket* socket = nullptr;
    if (tls_) {
      auto* secure = new QSslSocket(this);
      secure->setLocalCertificate(certificate_);
      secure->setPrivateKey(key_);
      secure->setProtocol(protocol_);
      socket = secure;
    } else {
      socket = new QTcpSocket(this);
    }
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
      buffer->append(socket->readAll());
      // Not HTTP (a TLS hello sent to a plain server, say): hang up at once.
      if (!buffer->isEmpty() && (buffer->at(0) < 'A' || buffer->at(0) > 'Z')) {
        socket->abort();
        return;
      }
      const qsizetype end = buffer->indexOf("\r\n\r\n");
      if (end < 0 || socket->property("answered").toBool()) return;
      socket->setProperty("answered", true);
      Answer(socket, ParseRequest(buffer->left(end)));
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (tls_) {
      auto* secure = static_cast<QSslSocket*>(socket);
      // A client offering no protocol this server speaks simply fails.
      connect(secure, &QSslSocket::sslErrors, secure, [secure] { secure->abort(); });
      connect(secure, &QSslSocket::errorOccurred, secure, [secure] { secure->close(); });
      secure->startServerEncryption();
    }
  }

 private:
  void Listen() {
    handler_ = [](const WebRequest&) { return WebResponse::NotFound(); };
    if (!listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen on 127.0.0.1");
  }

  static WebRequest ParseRequest(const QByteArray& head) {
    WebRequest request;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0).toStdString();
    request.target = first.value(1).toStdString();
    for (const QByteArray& line : lines) {
      const qsizetype colon = line.indexOf(':');
      if (colon > 0 && line.left(colon).trimmed().toLower() == "host") {
        request.host = line.mid(colon + 1).trimmed().toStdString();
      }
    }
    return request;
  }

  void Answer(QTcpSocket* socket, const WebRequest& request) {
    requests_.push_back(request);
    const WebResponse response = handler_(request);
    if (response.mode == WebResponse::Mode::Silent) return;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head.data(), static_cast<qint64>(head.size()));
    if (request.method == "HEAD") return Finish(socket);
    switch (response.mode) {
      case WebResponse::Mode::StallAfterHeaders:
        return;
      case WebResponse::Mode::Trickle:
        return Trickle(socket, response.body, response.tricklePieces, response.trickleIntervalMs);
      default:
        socket->write(response.body.data(), static_cast<qint64>(response.body.size()));
        return Finish(socket);
    }
  }

  static void Trickle(QTcpSocket* socket, const std::string& body, int pieces, int intervalMs) {
    auto timer = new QTimer(socket);
    auto sent = std::make_shared<std::size_t>(0);
    const std::size_t piece = std::max<std::size_t>(1, body.size() / static_cast<std::size_t>(std::max(1, pieces)));
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent, piece] {
      const std::size_t count = std::min(piece, body.size() - *sent);
      socket->write(body.data() + *sent, static_cast<qint64>(count));
      *sent += count;
      if (*sent >= body.size()) {
        timer->stop();
        Finish(socket);
      }
    });
    timer->start(intervalMs);
  }

  // Closes once everything written has gone out.
  static void Finish(QTcpSocket* socket) { socket->disconnectFromHost(); }

  bool tls_ = false;
  QSsl::SslProtocol protocol_ = QSsl::SecureProtocols;
  QSslCertificate certificate_;
  QSslKey key_;
  Handler handler_;
  std::vector<WebRequest> requests_;
};
