// The framework's HTTP client: one blocking request at a time, the
// application's events processed while it waits.
//
// Two kinds: HTTPSocket speaks plain HTTP, HTTPSecureSocket speaks HTTPS once
// its caller switches `Secure` on. The URL's scheme never switches TLS on or
// off: the client takes only host, port and path from the URL, so the
// caller alone decides which kind serves a URL. The port is the URL's own,
// else the default of its scheme; a URL without a scheme ("host/path")
// takes 443 with TLS and 80 without.
//
// A request never follows a redirect and reports no status code: a 3xx, 4xx
// or 5xx answer is a response like any other, and its "Location" header is
// the caller's to read.
//
// Idle time-out: counted from the start of a request, it starts again
// whenever data arrives or the connection changes state (connected, TLS
// established, request sent). When it runs out the connection is closed and
// the request fails. Below 1 there is no time-out.
//
// On the simulated Mac (see Network.h) a host name is reached only through
// the machine's hosts fact, and <root>/.machine/trusted-ca.pem, when
// present, adds its certificates to the trusted roots. Certificates are
// always checked.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The header section of one response.
struct HTTPHeaders {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> fields;

  // A field's value by name (letter case ignored); "" when absent.
  std::string Value(const std::string& name) const;
  // The header section as it travels: status line, one "Name: value" line
  // per field, each ending in CR LF, and the empty line that ends it.
  std::string RawText() const;
};

class HTTPSocket {
 public:
  HTTPSocket() = default;
  virtual ~HTTPSocket() = default;
  HTTPSocket(const HTTPSocket&) = delete;
  HTTPSocket& operator=(const HTTPSocket&) = delete;

  // Proxy host; "" for a direct connection. A proxy without a port uses
  // kDefaultProxyPort.
  std::string ProxyAddress;
  int ProxyPort = 0;
  static constexpr int kDefaultProxyPort = 8080;

  // Keep processing user input while waiting. Timers, sockets and redraws
  // are always processed, since the request itself needs them.
  bool Yield = false;

  // GET: the body of the response, whatever its status; "" when no
  // complete response arrived.
  std::string Get(const std::string& url, int timeoutSeconds);
  // HEAD: the response's headers, or nothing when no response arrived.
  std::optional<HTTPHeaders> Head(const std::string& url, int timeoutSeconds);

  // The headers of the response to the last request; nothing when that
  // request got none.
  const std::optional<HTTPHeaders>& PageHeaders() const { return lastHeaders_; }
  std::string HeaderValue(const std::string& name) const;

 protected:
  virtual bool UsesTLS() const { return false; }
  virtual int TLSConnectionType() const { return 0; }

 private:
  struct Outcome {
    std::optional<HTTPHeaders> headers;
    std::string body;
  };
  Outcome Request(bool head, const std::string& url, int timeoutSeconds);

  std::optional<HTTPHeaders> lastHeaders_;
};

// Which TLS versions a secure client offers, by connection type:
//   10     TLS 1.3 only
//    9     TLS 1.2 and 1.3
//    8     TLS 1.2 only
//   0..7   the TLS library's secure default (TLS 1.2 and later)
// The numbers below 8 once named SSL 2/3 and TLS 1.0/1.1; those protocols
// are broken, so they are never offered and these values fall back to the
// secure default. Out-of-range values count as the default type.
class HTTPSecureSocket : public HTTPSocket {
 public:
  static constexpr int kDefaultConnectionType = 5;

  bool Secure = false;
  int ConnectionType = kDefaultConnectionType;

 protected:
  bool UsesTLS() const override { return Secure; }
  int TLSConnectionType() const override { return ConnectionType; }
};
