/*
 * Tests the HTTP client sockets against two local web servers, one plain and one TLS, reached
 * through routes in the simulated Mac's "hosts" fact, and then tests the Network helpers on their
 * own. The fixture routes files.example.edu port 80 to the plain server and port 443 to the TLS
 * server. Each server answers /f.txt with its own body, so the body returned shows which server a
 * client reached. Each test adds its own paths, routes or servers on top of this setup.
 */
#include "HTTPSocket.h"
#include "LocalWebServer.h"
#include "Network.h"
#include "SimMac.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

// The function-local statics make the certificates for files.example.edu once per test process,
// and every fixture reuses them. The folder is declared first, so it is destroyed after the
// certificates that live in it.
const TestCertificates& Certificates() {
  static ScratchFolder folder;
  static const TestCertificates certs = MakeTestCertificates(folder.Path(), {"files.example.edu"});
  return certs;
}

class HTTPSocketTest : public ::testing::Test {
 protected:
  SimMac mac;
  LocalWebServer http;
  LocalWebServer https{Certificates()};

  void SetUp() override {
    // The secure cases can only pass if the client accepts the TLS server's certificate, which
    // this CA signed.
    mac.SetFact("trusted-ca.pem", localweb::ReadFile(Certificates().caFile).toStdString());
    // Each line reads "name:port address port". Because both ports are given, a request for port
    // 80 reaches the plain server and a request for port 443 reaches the TLS server, whatever the
    // URL's scheme.
    mac.SetFact("hosts", "files.example.edu:80 127.0.0.1 " + std::to_string(http.Port()) +
                             "\nfiles.example.edu:443 127.0.0.1 " + std::to_string(https.Port()) + "\n");
    http.Serve("/f.txt", WebResponse::Page("plain"));
    https.Serve("/f.txt", WebResponse::Page("secure"));
  }
};

// The caller picks TLS; the scheme only gives the default port.
TEST_F(HTTPSocketTest, TlsIsTheCallersChoiceNotTheSchemes) {
  HTTPSocket plain;
  HTTPSecureSocket secure;
  secure.Secure = true;
  HTTPSecureSocket secureOff;  // TLS not switched on: a plain client
  struct Case {
    const char* name;
    // A reference to the base type, so plain and secure clients share one table.
    HTTPSocket& client;
    std::string url, body;
  } cases[] = {
      {"plain, http", plain, "http://files.example.edu/f.txt", "plain"},
      {"secure, https", secure, "https://files.example.edu/f.txt", "secure"},
      {"secure, no scheme", secure, "files.example.edu/f.txt", "secure"},
      {"plain, no scheme", plain, "files.example.edu/f.txt", "plain"},
      {"secure on the http port", secure, "http://files.example.edu:443/f.txt", "secure"},
      {"plain on the https port", plain, "https://files.example.edu:80/f.txt", "plain"},
      {"secure off", secureOff, "http://files.example.edu/f.txt", "plain"},
  };
  // The cases where the explicit port contradicts the scheme show that only the client's Secure
  // flag picks TLS.
  for (const auto& c : cases) {
    EXPECT_EQ(c.client.Get(c.url, 5), c.body) << c.name;
  }
  // The routed server still sees the real name.
  EXPECT_EQ(https.Requests().back().host, "files.example.edu");
  // The route changes only the address connected to, so each server still sees the name from the
  // URL in the Host header.
  EXPECT_EQ(http.Requests().back().host, "files.example.edu");
}

TEST_F(HTTPSocketTest, RedirectsAreNotFollowed) {
  http.Serve("/old.txt", WebResponse::Redirect("/f.txt", 301));
  HTTPSocket client;
  // Head gives the redirect's own status instead of following it.
  const auto headers = client.Head("http://files.example.edu/old.txt", 5);
  ASSERT_TRUE(headers.has_value());
  EXPECT_EQ(headers->status, 301);
  // Header lookup ignores case, and a missing header gives an empty string.
  EXPECT_EQ(client.HeaderValue("location"), "/f.txt");
  EXPECT_EQ(client.HeaderValue("X-Absent"), "");
  // A redirect has no body to return, and the count below shows the target was never fetched.
  EXPECT_EQ(client.Get("http://files.example.edu/old.txt", 5), "");
  EXPECT_EQ(http.Count("GET", "/f.txt"), 0);

  // RawText holds the status line and the headers with CRLF line endings, ending in the blank
  // line.
  const std::string raw = client.PageHeaders()->RawText();
  EXPECT_EQ(raw.rfind("HTTP/1.1 301 ", 0), 0u) << raw;
  EXPECT_NE(raw.find("\r\nLocation: /f.txt\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n");
}

// Every status is an answer: the body and the headers come back as sent.
TEST_F(HTTPSocketTest, AnyStatusIsAResponse) {
  // The cases run from 200 to an unassigned 599 with an invented reason.
  struct Case {
    int status;
    const char* reason;
  } cases[] = {{200, "OK"},
               {400, "Bad Request"},
               {401, "Unauthorized"},
               {403, "Forbidden"},
               {404, "Not Found"},
               {407, "Proxy Authentication Required"},
               {418, "I'm a teapot"},
               {429, "Too Many Requests"},
               {500, "Internal Server Error"},
               {503, "Service Unavailable"},
               {599, "Odd"}};
  for (const auto& c : cases) {
    WebResponse response = WebResponse::Page("body " + std::to_string(c.status));
    response.status = c.status;
    response.reason = c.reason;
    response.headers.emplace_back("X-Status", std::to_string(c.status));
    const std::string path = "/s" + std::to_string(c.status);
    http.Serve(path, response);
    https.Serve(path, response);
    HTTPSocket plain;
    HTTPSecureSocket secure;
    secure.Secure = true;
    // The cast gives the initializer list a single element type.
    for (HTTPSocket* client : {&plain, static_cast<HTTPSocket*>(&secure)}) {
      const std::string url = "files.example.edu" + path;
      const std::string kind = client == &plain ? "plain " : "secure ";
      EXPECT_EQ(client->Get(url, 5), "body " + std::to_string(c.status)) << kind << c.status;
      ASSERT_TRUE(client->PageHeaders().has_value()) << kind << c.status;
      EXPECT_EQ(client->PageHeaders()->status, c.status) << kind << c.status;
      // Head replaces the headers kept from the Get, so HeaderValue reads the Head's answer.
      const auto headers = client->Head(url, 5);
      ASSERT_TRUE(headers.has_value()) << kind << c.status;
      EXPECT_EQ(headers->status, c.status) << kind << c.status;
      EXPECT_EQ(client->HeaderValue("X-Status"), std::to_string(c.status)) << kind << c.status;
    }
  }
}

TEST_F(HTTPSocketTest, FailuresGiveNothing) {
  HTTPSocket plain;
  HTTPSecureSocket secure;
  secure.Secure = true;
  // Unrouted names never leave the simulated Mac.
  EXPECT_EQ(plain.Get("http://elsewhere.example.edu/f.txt", 5), "");
  EXPECT_FALSE(plain.Head("http://elsewhere.example.edu/f.txt", 5).has_value());
  // A failed request leaves no headers behind.
  EXPECT_FALSE(plain.PageHeaders().has_value());
  // TLS against a plain server, and a scheme the client does not speak.
  EXPECT_EQ(secure.Get("http://files.example.edu:80/f.txt", 5), "");
  EXPECT_EQ(plain.Get("ftp://files.example.edu/f.txt", 5), "");
  // Nothing listens on a closed port.
  const int closedPort = [] {
    LocalWebServer gone;
    return gone.Port();
  }();
  // Setting the fact again replaces all earlier routes.
  mac.SetFact("hosts", "closed.example.edu 127.0.0.1 " + std::to_string(closedPort) + "\n");
  EXPECT_FALSE(plain.Head("http://closed.example.edu/", 5).has_value());
}

TEST_F(HTTPSocketTest, ConnectionTypesSelectTlsVersions) {
  LocalWebServer tls12{Certificates(), QSsl::TlsV1_2};
  tls12.Serve("/f.txt", WebResponse::Page("tls12"));
  // A name without a port is routed for every port, here to a server that offers TLS 1.2 only.
  mac.SetFact("hosts", "files.example.edu 127.0.0.1 " + std::to_string(tls12.Port()) + "\n");
  HTTPSecureSocket secure;
  secure.Secure = true;
  struct Case {
    int type;
    std::string body;
  } cases[] = {{10, ""}, {9, "tls12"}, {8, "tls12"}, {5, "tls12"}, {0, "tls12"}, {42, "tls12"}};
  for (const auto& c : cases) {
    secure.ConnectionType = c.type;
    EXPECT_EQ(secure.Get("https://files.example.edu/f.txt", 5), c.body) << "type " << c.type;
  }
}

TEST(Network, SimulatedFacts) {
  SimMac mac;
  EXPECT_TRUE(Network::IsConnected());
  // IsConnected is true until this fact says "no".
  mac.SetFact("network-connected", "no\n");
  EXPECT_FALSE(Network::IsConnected());

  // Lines starting with "#" and trailing "#" comments are skipped. A line without a port, or with
  // a port above 65535 such as 99999, gives no route.
  mac.SetFact("hosts",
              "# test routes\n"
              "a.example.edu 127.0.0.1 8000\n"
              "a.example.edu:443 127.0.0.2 8443   # TLS goes elsewhere\n"
              "bad.example.edu 127.0.0.1\n"
              "worse.example.edu 127.0.0.1 99999\n");
  struct Case {
    std::string host;
    int port;
    std::string address;
    int routedPort;
  } routes[] = {
      {"a.example.edu", 80, "127.0.0.1", 8000},
      {"A.Example.EDU", 443, "127.0.0.2", 8443},
      {"bad.example.edu", 80, "", 0},
      {"worse.example.edu", 80, "", 0},
      {"b.example.edu", 80, "", 0},
  };
  // Names match regardless of case: "A.Example.EDU" on port 443 finds the a.example.edu:443 line.
  for (const auto& c : routes) {
    const auto route = Network::SimulatedRoute(c.host, c.port);
    EXPECT_EQ(route ? route->address : "", c.address) << c.host;
    EXPECT_EQ(route ? route->port : 0, c.routedPort) << c.host;
  }
  EXPECT_EQ(Network::LookupIPv4("a.example.edu"), "127.0.0.1");
  EXPECT_EQ(Network::LookupIPv4("b.example.edu"), "");
  // "localhost" and dotted addresses resolve without any route, and an empty name gives an empty
  // answer.
  EXPECT_EQ(Network::LookupIPv4("localhost"), "127.0.0.1");
  EXPECT_EQ(Network::LookupIPv4("10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(Network::LookupIPv4(""), "");
}

TEST(Network, TicksCountSixtyASecond) {
  // Measured against the clock, however long the sleep really took.
  const auto start = std::chrono::steady_clock::now();
  const auto before = Network::Ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const auto elapsed = Network::Ticks() - before;
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 250 ms is 15 ticks. Allowing 14 leaves room for one tick lost at the boundaries.
  EXPECT_GE(elapsed, 14);
  // The upper bound follows the measured time: a sleep that took 0.3 s allows at most 18 + 1 = 19
  // ticks.
  EXPECT_LE(elapsed, static_cast<long long>(took * 60) + 1);
}

}  // namespace
