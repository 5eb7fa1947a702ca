/*
 * Exercises modWebComm's page fetching against two local servers, one plain and one TLS, that a
 * simulated Mac reaches through its "hosts" fact for the department host names. The fixture clears
 * modWebComm's process-wide state before each test: the per-host Connections cache, the proxy
 * settings, the config markers, the tick counters and the download rate. Without that reset, state
 * from one test would carry into the next. The tests cover tag and marker validation, the server
 * test, the redirect walk before a fetch, and the per-host probe whose result is cached in
 * Connections. They also cover certificate checks, the idle time-out, the proxy path and the
 * running download-rate average.
 */
#include "modWebComm.h"

#include "DepartmentWeb.h"
#include "LocalWebServer.h"
#include "SimMac.h"
#include "Text.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace {

// Paths on the department web host; the first test checks that the configured URLs are these paths
// on the expected host and scheme.
const std::string kVersionPath = "/dept/its/support/computermanagement/Quorralis/RevoriVerIda.txt";
const std::string kAgentPath = "/dept/its/support/computermanagement/bigfix/bigfix_mac.txt";

std::string WebHost() { return DepartmentWeb::WebHost; }
// The name the server test resolves: the web host without its "www." label.
std::string BareWebHost() {
  const std::string host = WebHost();
  return Text::BeginsWith(host, "www.") || Text::BeginsWith(host, "web.") ? host.substr(4) : host;
}

// The function-local statics make the certificates once per test process, and the scratch folder
// holding them lives as long as they do. Every fixture's TLS server and the trusted-CA fact
// therefore read the same files.
const TestCertificates& Certificates() {
  static ScratchFolder folder;
  static const TestCertificates certs =
      MakeTestCertificates(folder.Path(), {WebHost(), BareWebHost(), DepartmentWeb::EnrollHost});
  return certs;
}

// A simulated Mac whose department hosts lead to one HTTP and one HTTPS
// server on 127.0.0.1, with the test CA trusted.
class WebCommTest : public ::testing::Test {
 protected:
  SimMac mac;
  LocalWebServer http;
  // The TLS server presents the shared test certificates; each server picks its own port, which is
  // read back through Port() when routes are written.
  LocalWebServer https{Certificates()};

  void SetUp() override {
    // The CA reaches the simulated Mac as a fact; removing this fact is how CertificatesAreChecked
    // makes nothing trusted.
    mac.SetFact("trusted-ca.pem", localweb::ReadFile(Certificates().caFile).toStdString());
    // The bare host is routed too, because the server test resolves the name without its leading
    // label.
    for (const auto& host : {WebHost(), BareWebHost(), std::string(DepartmentWeb::EnrollHost)}) RouteHost(host);
    // Cleared so that a probe result cached by an earlier test cannot answer a lookup, which would
    // change the GET counts and Connections sizes the tests compare.
    modWebComm::Connections.clear();
    modWebComm::sProxyAddress.clear();
    modWebComm::iProxyPort = 0;
    // Empty markers mean the defaults, as ValidateConfigFile's cases show; a marker left over from
    // another test would reject pages framed by the default markers.
    modWebComm::sConfigStart.clear();
    modWebComm::sConfigEnd.clear();
    // Zeroed so that DownloadRateIsARunningAverage starts its average from nothing.
    modWebComm::ticStart = modWebComm::ticEnd = modWebComm::iDownloadBytesPerSecond = 0;
    // A fault must not hang the suite for the real 30 seconds.
    modWebComm::testing::SetIdleTimeOutSeconds(5);
  }
  // Written back after each test, so the 5-second limit set here, and the 2- or 1-second limits
  // set in test bodies, end with the test.
  void TearDown() override { modWebComm::testing::SetIdleTimeOutSeconds(0); }

  // Appends two routes per host, port 80 to the plain server and 443 to the TLS server, and keeps
  // the earlier entries. Tests that call SetFact("hosts", ...) directly replace every route
  // instead.
  void RouteHost(const std::string& host) {
    mac.SetFact("hosts", mac.Fact("hosts") + host + ":80 127.0.0.1 " + std::to_string(http.Port()) + "\n" +
                             host + ":443 127.0.0.1 " + std::to_string(https.Port()) + "\n");
  }
  std::string HttpUrl(const std::string& path) const { return "http://" + WebHost() + path; }
  std::string HttpsUrl(const std::string& path) const { return "https://" + WebHost() + path; }
};

// Pins the scheme of each URL. The version file goes over HTTP, while the agent file and the
// download go over HTTPS, and this decides which server answers in the later tests.
TEST_F(WebCommTest, DepartmentUrlsAreBuiltFromTheConfiguredHosts) {
  EXPECT_EQ(std::string(DepartmentWeb::VersionFileURL), HttpUrl(kVersionPath));
  EXPECT_EQ(std::string(DepartmentWeb::AgentVersionFileURL), HttpsUrl(kAgentPath));
  EXPECT_EQ(std::string(DepartmentWeb::DownloadURL),
            HttpsUrl("/dept/its/support/vara/techsupport/Quorralis.dmg"));
  EXPECT_EQ(std::string(DepartmentWeb::EnrollmentPageURL),
            "https://" + std::string(DepartmentWeb::EnrollHost) + "/service/enrollment");
}

// The version check's fetch: over HTTP, with the server test, validated by
// its tag; the page comes back exactly as served.
TEST_F(WebCommTest, GetWebPageReturnsTaggedPagesUntouched) {
  struct Case {
    const char* name;
    std::string body;
    bool valid;
  } cases[] = {
      {"tag at the start", "@ZizizuZarVer=2.1.0\n", true},
      {"tag in another case", "@zizizuzarVER=2.1.0", true},
      {"blank lines before the tag", "\r\n\n   @ZizizuZarVer=2.1.0\n", true},
      {"tag later in the page", "version: @ZizizuZarVer=2.1.0", false},
      {"empty page", "", false},
  };
  // Each case serves the same path again, so the page fetched is always the one this case sets.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http.Serve(kVersionPath, WebResponse::Page(c.body));
    // With the tag, a page counts only when the tag, in any case, starts it after leading blank
    // lines and spaces. A valid page comes back with those blanks intact; an invalid one comes
    // back as "".
    EXPECT_EQ(modWebComm::GetWebPage(DepartmentWeb::VersionFileURL, "@ZizizuZarVer=", true), c.valid ? c.body : "");
    // The unfiltered fetch does no validation, so even the empty page and the page with the tag
    // mid-text come back exactly as served.
    EXPECT_EQ(modWebComm::GetWebPageUnfiltered(DepartmentWeb::VersionFileURL, false), c.body);
  }
}

TEST_F(WebCommTest, GetWebPageWithoutTagWantsTheConfigMarkers) {
  // Without a tag, the default markers are required; they are compared without regard to case, and
  // newlines around them are allowed. The second page has text after its end marker and is
  // refused.
  http.Serve(kVersionPath, WebResponse::Page("\n<QZ-Config-File>\nx=1\n</qz-config-file>\n"));
  EXPECT_EQ(modWebComm::GetWebPage(DepartmentWeb::VersionFileURL, "", false),
            "\n<QZ-Config-File>\nx=1\n</qz-config-file>\n");
  http.Serve(kVersionPath, WebResponse::Page("<qz-config-file>x=1</qz-config-file> trailing"));
  EXPECT_EQ(modWebComm::GetWebPage(DepartmentWeb::VersionFileURL, "", false), "");
}

// Sets the global markers directly and has no fixture, so it clears them itself at the end.
TEST(ValidateConfigFile, MarkersAndTags) {
  struct Case {
    const char* name;
    std::string page, tag, start, end;
    bool valid;
  } cases[] = {
      {"framed by the default markers", "<qz-config-file>a</qz-config-file>", "", "", "", true},
      {"markers in capitals, blanks around", "  <QZ-CONFIG-FILE>a</QZ-CONFIG-FILE>\n", "", "", "", true},
      {"text after the end marker", "<qz-config-file>a</qz-config-file>x", "", "", "", false},
      {"end marker twice", "<qz-config-file>a</qz-config-file></qz-config-file>", "", "", "", false},
      {"no end marker", "<qz-config-file>a", "", "", "", false},
      {"no start marker", "a</qz-config-file>", "", "", "", false},
      {"a tag tests no end marker", "@tag=1 anything", "@TAG=", "", "", true},
      {"own markers replace the defaults", "[cfg]a[/cfg]", "", "[cfg]", "[/cfg]", true},
      {"own start marker, default end", "[cfg]a</qz-config-file>", "", "[cfg]", "", true},
      {"default markers no longer count", "<qz-config-file>a</qz-config-file>", "", "[cfg]", "[/cfg]", false},
      {"empty page", "", "", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    modWebComm::sConfigStart = c.start;
    modWebComm::sConfigEnd = c.end;
    // The cases pin these rules. The trimmed page must begin with the start marker and end with
    // the end marker, which may appear only once. A tag replaces both checks and needs only to
    // begin the page. Each own marker replaces only its own default, so "[cfg]a</qz-config-file>"
    // passes with just the start marker set.
    EXPECT_EQ(modWebComm::ValidateConfigFile(c.page, c.tag), c.valid);
  }
  // Cleared here because no SetUp runs for this test to reset the shared markers before the next
  // one.
  modWebComm::sConfigStart.clear();
  modWebComm::sConfigEnd.clear();
}

// An empty URL is refused before anything is sent: neither server records a request, and the
// redirect walk returns false.
TEST_F(WebCommTest, EmptyUrlMakesNoRequest) {
  EXPECT_EQ(modWebComm::GetWebPage("", "@", true), "");
  EXPECT_EQ(modWebComm::GetWebPageUnfiltered("", true), "");
  std::string url;
  EXPECT_FALSE(modWebComm::FollowHTTPRedirect(url, false));
  EXPECT_TRUE(http.Requests().empty());
  EXPECT_TRUE(https.Requests().empty());
}

// The agent-version lookup gets the body whatever the status.
TEST_F(WebCommTest, UnfilteredFetchReturnsErrorPagesToo) {
  https.Serve(kAgentPath, WebResponse::Page("Bigfix_Version=10.0.9.21\n"));
  EXPECT_EQ(modWebComm::GetWebPageUnfiltered(DepartmentWeb::AgentVersionFileURL, false),
            "Bigfix_Version=10.0.9.21\n");
  // Nothing is served at this path, so the local server's own not-found body comes back, not "".
  EXPECT_EQ(modWebComm::GetWebPageUnfiltered(HttpsUrl("/missing.txt"), false), "<html>missing</html>");
  // Client errors, proxy authentication and server errors alike: the body is returned for each
  // status.
  for (int status : {400, 407, 418, 503}) {
    WebResponse refusal = WebResponse::Page("refused " + std::to_string(status));
    refusal.status = status;
    refusal.reason = "No";
    const std::string path = "/refused" + std::to_string(status);
    https.Serve(path, refusal);
    EXPECT_EQ(modWebComm::GetWebPageUnfiltered(HttpsUrl(path), false), refusal.body) << status;
  }
}

TEST_F(WebCommTest, ServerTest) {
  // Served only on the plain server, so the HTTPS case below gets a not-found answer, which still
  // counts as answered.
  http.Serve("/page.txt", WebResponse::Page("x"));
  // Routes a host with "web." inside its name, for the case that checks only a leading label is
  // stripped.
  RouteHost("myweb.velmoria.edu");
  struct Case {
    const char* name;
    std::string url;
    int expected;
  } cases[] = {
      {"the server answers", HttpUrl("/page.txt"), 2},
      {"an error status is an answer", HttpUrl("/missing.txt"), 2},
      {"over TLS", HttpsUrl("/missing.txt"), 2},
      // Only a leading label goes: "myweb." keeps its "web.", and a "www."
      // in the path is no part of the host.
      {"web. inside the host name", "http://myweb.velmoria.edu/www.page.txt", 2},
      {"host name does not resolve", "http://nowhere.velmoria.edu/page.txt", 1},
      {"host with a port", "http://" + WebHost() + ":80/page.txt", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // As the cases expect: 2 when a server answers with any status, 1 when the host name does not
    // resolve.
    EXPECT_EQ(modWebComm::IsServerAvailable(c.url), c.expected);
  }
  // A server that speaks only TLS is asked over TLS.
  mac.SetFact("hosts", DepartmentWeb::EnrollHost + std::string(" 127.0.0.1 ") + std::to_string(https.Port()) + "\n");
  EXPECT_EQ(modWebComm::IsServerAvailable(DepartmentWeb::EnrollmentPageURL), 2);

  // With the network marked as down, the result is 0, whatever the host.
  mac.SetFact("network-connected", "no\n");
  EXPECT_EQ(modWebComm::IsServerAvailable(DepartmentWeb::EnrollmentPageURL), 0);
}

TEST_F(WebCommTest, UnresolvableHostEndsTheFetchBeforeAnyRequest) {
  // The server answers under the full name only; the server test resolves
  // the name without "www.", which is unknown.
  mac.SetFact("hosts", "www.nowhere.velmoria.edu 127.0.0.1 " + std::to_string(http.Port()) + "\n");
  EXPECT_EQ(modWebComm::IsServerAvailable("http://www.nowhere.velmoria.edu/v.txt"), 1);
  EXPECT_EQ(modWebComm::GetWebPage("http://www.nowhere.velmoria.edu/v.txt", "@", true), "");
  EXPECT_TRUE(http.Requests().empty());
}

// The first request gets no reply. After the 1-second idle limit, the server test sends a HEAD for
// "/" on the same host, and that answer counts as available.
TEST_F(WebCommTest, ServerTestFallsBackToTheRootOfTheHost) {
  modWebComm::testing::SetIdleTimeOutSeconds(1);
  WebResponse silent;
  silent.mode = WebResponse::Mode::Silent;
  http.Serve("/hangs.txt", silent);
  http.Serve("/", WebResponse::Page("home"));
  EXPECT_EQ(modWebComm::IsServerAvailable(HttpUrl("/hangs.txt")), 2);
  ASSERT_EQ(http.Requests().size(), 2u);
  EXPECT_EQ(http.Requests()[1].method, "HEAD");
  // The fallback request carries the bare host name, the same name the server test resolves.
  EXPECT_EQ(http.Requests()[1].host, BareWebHost());
}

// Pins how a Location is joined to the URL it came from. A relative name replaces the last path
// segment, and a leading "/" restarts at the host. A leading "//" keeps only the scheme, and an
// absolute URL is used as given after trimming blanks and line ends. Slashes inside the base's
// query are not counted as path segments.
TEST(BuildFullUrl, Locations) {
  struct Case {
    std::string base, location, expected;
  } cases[] = {
      {"http://h.edu/a/b/page.txt", "x.txt", "http://h.edu/a/b/x.txt"},
      {"http://h.edu/a/b/page.txt", "sub/x.txt", "http://h.edu/a/b/sub/x.txt"},
      // A path from the root stays one: it names the host's /x.txt.
      {"http://h.edu/a/b/page.txt", "/x.txt", "http://h.edu/x.txt"},
      {"https://h.edu/a/b/page.txt?from=/c/d", "/x.txt", "https://h.edu/x.txt"},
      {"https://h.edu/a/page.txt?from=/c/d", "x.txt", "https://h.edu/a/x.txt"},
      {"https://h.edu/a/page.txt", "//mirror.edu/x.txt", "https://mirror.edu/x.txt"},
      {"http://h.edu/a/page.txt", "HTTPS://other.edu/y", "HTTPS://other.edu/y"},
      {"http://h.edu/a/page.txt", "  http://other.edu/y \r\n", "http://other.edu/y"},
      {"http://h.edu", "x.txt", "http://h.edu/x.txt"},
      {"http://h.edu", "/x.txt", "http://h.edu/x.txt"},
      {"http://h.edu/a/", "x.txt", "http://h.edu/a/x.txt"},
      // A relative name that merely starts with "http" is still relative.
      {"http://h.edu/a/page.txt", "httpdocs.txt", "http://h.edu/a/httpdocs.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modWebComm::BuildFullUrl(c.base, c.location), c.expected) << c.base << " + " << c.location;
  }
}

TEST_F(WebCommTest, RedirectsAreFollowedToThePage) {
  // /start -> relative -> from the root -> absolute -> the page.
  http.Serve("/a/start.txt", WebResponse::Redirect("next.txt"));
  http.Serve("/a/next.txt", WebResponse::Redirect("/b/moved.txt", 301));
  http.Serve("/b/moved.txt", WebResponse::Redirect("http://" + std::string(DepartmentWeb::EnrollHost) + "/c/final.txt"));
  http.Serve("/c/final.txt", WebResponse::Page("@ZizizuZarVer=3.0"));
  EXPECT_EQ(modWebComm::GetWebPage(HttpUrl("/a/start.txt"), "@ZizizuZarVer=", false), "@ZizizuZarVer=3.0");
  // One GET in all: the walk reads each redirect without fetching the page body, and only the
  // final page is fetched.
  EXPECT_EQ(http.Count("GET"), 1);
  EXPECT_EQ(http.Count("GET", "/c/final.txt"), 1);
  // The last hop goes to the enrollment host on port 80, which RouteHost also sends to this
  // server. The Host of the last request shows that the absolute Location was followed.
  EXPECT_EQ(http.Requests().back().host, DepartmentWeb::EnrollHost);
}

TEST_F(WebCommTest, RedirectToItselfEndsTheWalk) {
  WebResponse self = WebResponse::Page("here");
  // The page carries a Location naming its own URL, with the scheme in capitals; the walk ends
  // after one HEAD instead of following it.
  self.headers.emplace_back("Location", "HTTP://" + WebHost() + "/self.txt");
  http.Serve("/self.txt", self);
  EXPECT_EQ(modWebComm::GetWebPageUnfiltered(HttpUrl("/self.txt"), false), "here");
  EXPECT_EQ(http.Count("HEAD"), 1);
}

TEST_F(WebCommTest, RedirectLoopIsAbandoned) {
  // Two pages point at each other, so the walk stops after kMaxRedirectSteps HEAD requests,
  // fetches nothing and returns "".
  http.Serve("/ping.txt", WebResponse::Redirect("pong.txt"));
  http.Serve("/pong.txt", WebResponse::Redirect("ping.txt"));
  EXPECT_EQ(modWebComm::GetWebPageUnfiltered(HttpUrl("/ping.txt"), false), "");
  EXPECT_EQ(http.Count("HEAD"), modWebComm::kMaxRedirectSteps);
  EXPECT_EQ(http.Count("GET"), 0);
}

// TLS follows the URL that is fetched, not the one the walk started from.
TEST_F(WebCommTest, EachUrlGetsTheClientItsSchemeAsksFor) {
  // A plain page redirects to the TLS server; the final fetch there needs a TLS client although
  // the walk began over HTTP.
  http.Serve("/up.txt", WebResponse::Redirect(HttpsUrl("/secure.txt")));
  https.Serve("/secure.txt", WebResponse::Page("over tls"));
  EXPECT_EQ(modWebComm::GetWebPageUnfiltered(HttpUrl("/up.txt"), false), "over tls");
  EXPECT_EQ(https.Count("GET", "/secure.txt"), 2);  // the probe and the fetch

  // The reverse case: a walk that starts over TLS and ends on a plain page gets one GET on the
  // plain server and no probe there.
  https.Serve("/down.txt", WebResponse::Redirect(HttpUrl("/plain.txt")));
  http.Serve("/plain.txt", WebResponse::Page("in clear"));
  EXPECT_EQ(modWebComm::GetWebPageUnfiltered(HttpsUrl("/down.txt"), false), "in clear");
  EXPECT_EQ(http.Count("GET", "/plain.txt"), 1);
}

TEST_F(WebCommTest, SecondSecureFetchOfAHostMakesNoProbe) {
  https.Serve(kAgentPath, WebResponse::Page("Bigfix_Version=10.0.9.21"));
  ASSERT_EQ(modWebComm::GetWebPageUnfiltered(DepartmentWeb::AgentVersionFileURL, false), "Bigfix_Version=10.0.9.21");
  // The first secure fetch of a host makes a probe GET and then the fetch, and records the host in
  // Connections with type 10 against this test server.
  EXPECT_EQ(https.Count("GET"), 2);
  ASSERT_EQ(modWebComm::Connections.size(), 1u);
  EXPECT_EQ(modWebComm::Connections[0].Domain, WebHost());
  EXPECT_EQ(modWebComm::Connections[0].ConnectionType, 10);

  https.ClearRequests();
  // Same host and path, with the scheme in capitals and the host in lower case. The cached entry
  // is still found, so only the fetch's GET reaches the server and no second entry is added.
  const std::string shouted = "HTTPS://" + Text::Lowercase(WebHost()) + kAgentPath;
  EXPECT_EQ(modWebComm::GetWebPageUnfiltered(shouted, false), "Bigfix_Version=10.0.9.21");
  EXPECT_EQ(https.Count("GET"), 1);
  EXPECT_EQ(modWebComm::Connections.size(), 1u);
}

TEST_F(WebCommTest, ProbeSettlesOnTheHighestTypeTheServerSpeaks) {
  // A server limited to TLS 1.2 is recorded with type 9, where the default test server gets 10.
  LocalWebServer tls12{Certificates(), QSsl::TlsV1_2};
  // Replaces every route, so the enrollment host leads only to this server.
  mac.SetFact("hosts", DepartmentWeb::EnrollHost + std::string(" 127.0.0.1 ") + std::to_string(tls12.Port()) + "\n");
  tls12.Serve("/service/enrollment", WebResponse::Page("enroll here"));
  EXPECT_EQ(modWebComm::GetWebPageUnfiltered(DepartmentWeb::EnrollmentPageURL, false), "enroll here");
  ASSERT_EQ(modWebComm::Connections.size(), 1u);
  EXPECT_EQ(modWebComm::Connections[0].ConnectionType, 9);
}

TEST_F(WebCommTest, HostWithoutAnyProbePageIsCachedWithTheFallback) {
  https.Serve("/blank.txt", WebResponse::Page(" \n"));
  EXPECT_EQ(modWebComm::GetWebPageUnfiltered(HttpsUrl("/blank.txt"), false), " \n");
  // The page holds only blanks, so no probe request finds a page. Eleven probe GETs come before
  // the one fetch, and the host is still cached, with type 5.
  EXPECT_EQ(https.Count("GET"), 11 + 1);
  ASSERT_EQ(modWebComm::Connections.size(), 1u);
  EXPECT_EQ(modWebComm::Connections[0].ConnectionType, 5);
}

// A long host key is kept whole, so it is found again like any other.
TEST_F(WebCommTest, LongHostKeyIsFoundAgain) {
  // A handler answers any path, so the URL with the long query is served without being listed.
  https.SetHandler([](const WebRequest&) { return WebResponse::Page("long"); });
  // No "/" follows the host, so the text after it runs straight into the 300-character query. The
  // cached Domain is longer than 300 characters, which shows that the query went into the key
  // unshortened.
  const std::string url = HttpsUrl("?" + std::string(300, 'q'));
  ASSERT_EQ(modWebComm::GetWebPageUnfiltered(url, false), "long");
  ASSERT_EQ(modWebComm::Connections.size(), 1u);
  EXPECT_GT(modWebComm::Connections[0].Domain.size(), 300u);
  https.ClearRequests();
  EXPECT_EQ(modWebComm::GetWebPageUnfiltered(url, false), "long");
  EXPECT_EQ(https.Count("GET"), 1);
  EXPECT_EQ(modWebComm::Connections.size(), 1u);
}

TEST_F(WebCommTest, CertificatesAreChecked) {
  https.Serve("/x.txt", WebResponse::Page("secret"));
  // A name the certificate does not carry, routed to the same server.
  RouteHost("impostor.example.org");
  // The server is reachable, but its certificate does not carry this name, so the fetch returns
  // "".
  EXPECT_EQ(modWebComm::GetWebPageUnfiltered("https://impostor.example.org/x.txt", false), "");
  // Without the test CA nothing is trusted.
  mac.RemoveFact("trusted-ca.pem");
  EXPECT_EQ(modWebComm::GetWebPageUnfiltered(HttpsUrl("/x.txt"), false), "");
  // No GET arrived for either fetch: both were refused before a request was sent.
  EXPECT_EQ(https.Count("GET"), 0);
}

TEST_F(WebCommTest, IdleTimeOutRestartsOnData) {
  // With a 2-second idle limit, a page that sends its headers and then stalls must end well within
  // 30 seconds.
  modWebComm::testing::SetIdleTimeOutSeconds(2);
  WebResponse stalled = WebResponse::Page("never complete");
  stalled.mode = WebResponse::Mode::StallAfterHeaders;
  http.Serve("/stall.txt", stalled);
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(modWebComm::GetWebPageUnfiltered(HttpUrl("/stall.txt"), false), "");
  EXPECT_LT(clock.elapsed(), 30 * 1000) << "a stalled page is given up";

  // Longer in total than the time-out, but never silent for a fifth of it.
  WebResponse slow = WebResponse::Page("0123456789abcdef");
  // Six pieces at 400 ms take about 2.4 seconds, longer than the 2-second limit, but each gap is
  // 400 ms, a fifth of it. The page arrives whole only because each piece restarts the idle timer.
  slow.mode = WebResponse::Mode::Trickle;
  slow.tricklePieces = 6;
  slow.trickleIntervalMs = 400;
  http.Serve("/slow.txt", slow);
  EXPECT_EQ(modWebComm::GetWebPageUnfiltered(HttpUrl("/slow.txt"), false), "0123456789abcdef");
}

TEST_F(WebCommTest, ProxyCarriesPageFetchButNotServerTest) {
  LocalWebServer proxy;
  proxy.SetHandler([](const WebRequest&) { return WebResponse::Page("@v=from proxy"); });
  http.Serve(kVersionPath, WebResponse::Page("@v=direct"));
  // A proxy is set only through these two globals, and SetUp clears them for the other tests.
  modWebComm::sProxyAddress = "127.0.0.1";
  modWebComm::iProxyPort = proxy.Port();
  EXPECT_EQ(modWebComm::GetWebPage(DepartmentWeb::VersionFileURL, "@v=", true), "@v=from proxy");
  EXPECT_EQ(http.Count("HEAD"), 1);  // the server test went straight to the server
  EXPECT_EQ(http.Count("GET"), 0);
  ASSERT_EQ(proxy.Count("GET"), 1);
  // The request to the proxy carries the full URL as its target, not just the path.
  EXPECT_EQ(proxy.Requests().back().target, DepartmentWeb::VersionFileURL);
}

TEST_F(WebCommTest, DownloadRateIsARunningAverage) {
  http.Serve("/r.txt", WebResponse::Page("x"));
  // Both clients go to CalculateDownloadSeconds, and its boolean picks whose page headers are
  // counted; only the plain client has fetched anything.
  HTTPSocket plain;
  HTTPSecureSocket secure;
  ASSERT_EQ(plain.Get(HttpUrl("/r.txt"), 5), "x");
  // The byte count passed in is added to the header size of the selected client's last page.
  const double headerBytes = static_cast<double>(plain.PageHeaders()->RawText().size());

  // Equal start and end ticks give no time span, so the rate stays 0.
  modWebComm::ticStart = 600;
  modWebComm::ticEnd = 600;  // within one tick: nothing measured
  modWebComm::CalculateDownloadSeconds(plain, secure, false, 100);
  EXPECT_EQ(modWebComm::iDownloadBytesPerSecond, 0);

  // A span of 120 ticks, which the comment calls two seconds; the divisor 2 in the expected values
  // agrees.
  modWebComm::ticEnd = 720;  // two seconds
  // A zero byte count records nothing, even though the plain client has headers.
  modWebComm::CalculateDownloadSeconds(plain, secure, false, 0);
  EXPECT_EQ(modWebComm::iDownloadBytesPerSecond, 0);
  modWebComm::CalculateDownloadSeconds(plain, secure, true, 100);  // the secure client got nothing
  EXPECT_EQ(modWebComm::iDownloadBytesPerSecond, 0);

  modWebComm::CalculateDownloadSeconds(plain, secure, false, 100);
  // The first measurement is (100 + header bytes) / 2, with nothing earlier to average; with 60
  // header bytes, for example, that is 80.
  const double first = (100 + headerBytes) / 2;
  EXPECT_DOUBLE_EQ(modWebComm::iDownloadBytesPerSecond, first);
  modWebComm::CalculateDownloadSeconds(plain, secure, false, 300);
  // Each later measurement is averaged with the current rate; with 60 header bytes that gives (360
  // / 2 + 80) / 2 = 130.
  EXPECT_DOUBLE_EQ(modWebComm::iDownloadBytesPerSecond, ((300 + headerBytes) / 2 + first) / 2);
}

}  // namespace
