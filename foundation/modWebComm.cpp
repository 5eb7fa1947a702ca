#include "modWebComm.h"

#include "Network.h"
#include "Text.h"
#include "modStrings.h"

namespace modWebComm {

std::vector<structConnections> Connections;
std::string sProxyAddress;
int iProxyPort = 0;
std::string sConfigStart;
std::string sConfigEnd;
double ticStart = 0;
double ticEnd = 0;
double iDownloadBytesPerSecond = 0;

namespace {

constexpr const char* kSecurePrefix = "https://";
constexpr const char* kPlainPrefix = "http://";
constexpr const char* kRedirectHeader = "Location";
constexpr int kHighestConnectionType = 10;
constexpr int kFallbackConnectionType = 5;
constexpr const char* kDefaultStartMarker = "<qz-config-file>";
constexpr const char* kDefaultEndMarker = "</qz-config-file>";

int idleTimeOutOverride = 0;

int IdleTimeOut() { return idleTimeOutOverride > 0 ? idleTimeOutOverride : kIdleTimeOutSeconds; }

bool IsSecureUrl(const std::string& url) { return Text::BeginsWith(Text::Trim(url), kSecurePrefix); }

void ApplyProxy(HTTPSocket& socket) {
  if (!sProxyAddress.empty()) socket.ProxyAddress = sProxyAddress;
  if (iProxyPort > 0) socket.ProxyPort = iProxyPort;
}

// Both kinds of client as every operation makes them: events processed
// while waiting, TLS on for the secure one.
struct Clients {
  HTTPSocket plain;
  HTTPSecureSocket secure;
  Clients() {
    plain.Yield = true;
    secure.Yield = true;
    secure.Secure = true;
  }
  // TLS exactly when the URL asks for it.
  HTTPSocket& For(const std::string& url) {
    return IsSecureUrl(url) ? static_cast<HTTPSocket&>(secure) : plain;
  }
};

// Where the server test looks: the URL's scheme, host and port.
struct ServerAddress {
  std::string scheme;  // "https", "http" or "" when the URL names none
  std::string host;    // lower case, without port or user
  std::string port;    // "" when the URL names none
};

ServerAddress ServerAddressOf(const std::string& url) {
  ServerAddress address;
  std::string rest = Text::Lowercase(Text::Trim(url));
  if (Text::BeginsWith(rest, kSecurePrefix)) {
    address.scheme = "https";
    rest = rest.substr(8);
  } else if (Text::BeginsWith(rest, kPlainPrefix)) {
    address.scheme = "http";
    rest = rest.substr(7);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (const std::size_t colon = rest.find(':'); colon != std::string::npos) {
    address.port = rest.substr(colon + 1);
    rest.resize(colon);
  }
  // The department's servers answer under the bare domain too; only a
  // leading label is dropped, never text inside the name.
  if (Text::BeginsWith(rest, "www.") || Text::BeginsWith(rest, "web.")) rest = rest.substr(4);
  address.host = Text::Trim(rest);
  return address;
}

std::string RootUrlOf(const ServerAddress& address) {
  std::string url = address.scheme.empty() ? address.host : address.scheme + "://" + address.host;
  if (!address.port.empty()) url += ":" + address.port;
  return url + "/";
}

// The host key of the connection-type cache: the URL without its scheme,
// cut before the first "/".
std::string HostKey(const std::string& url) {
  std::string key = Text::Replace(url, kSecurePrefix, "");
  key = Text::Replace(key, kPlainPrefix, "");
  const std::size_t slash = Text::InStr(key, "/");
  return slash > 0 ? Text::Left(key, slash - 1) : key;
}

// Follows redirects until a step finds none. False when the walk does not
// end within kMaxRedirectSteps steps (a loop, or a chain too long to be
// meant).
bool WalkRedirects(std::string& url) {
  for (int step = 0; step < kMaxRedirectSteps; ++step) {
    if (!FollowHTTPRedirect(url, false)) return true;
  }
  return false;
}

// The steps both entry points share; "" on any failure.
std::string FetchPage(std::string url, bool bTestServer) {
  if (url.empty()) return {};
  if (bTestServer && IsServerAvailable(url) != 2) return {};
  Clients clients;
  const bool probedFirstUrl = IsSecureUrl(url);
  if (probedFirstUrl) SetMaxConnectionType(clients.secure, url);
  if (!WalkRedirects(url)) return {};
  // The client is chosen for the URL actually fetched, so an http page
  // reached from an https one travels in clear only because its own URL
  // says so, and an https page reached from http gets TLS.
  const bool bSecure = IsSecureUrl(url);
  if (bSecure && !probedFirstUrl) SetMaxConnectionType(clients.secure, url);
  HTTPSocket& client = clients.For(url);
  ApplyProxy(client);
  ticStart = static_cast<double>(Network::Ticks());
  const std::string page = client.Get(url, IdleTimeOut());
  ticEnd = static_cast<double>(Network::Ticks());
  CalculateDownloadSeconds(clients.plain, clients.secure, bSecure, page.size());
  return page;
}

}  // namespace

std::string GetWebPage(const std::string& url, const std::string& startTag, bool bTestServer) {
  try {
    std::string page = FetchPage(url, bTestServer);
    return ValidateConfigFile(page, startTag) ? page : std::string();
  } catch (...) {
    return {};
  }
}

std::string GetWebPageUnfiltered(const std::string& url, bool bTestServer) {
  try {
    return FetchPage(url, bTestServer);
  } catch (...) {
    return {};
  }
}

int IsServerAvailable(const std::string& url) {
  try {
    const ServerAddress address = ServerAddressOf(url);
    if (!Network::IsConnected()) return 0;
    if (Network::LookupIPv4(address.host).empty()) return 1;
    // No proxy here: the test asks whether the server itself answers.
    Clients clients;
    if (clients.For(url).Head(url, IdleTimeOut())) return 2;
    const std::string root = RootUrlOf(address);
    return clients.For(root).Head(root, IdleTimeOut()) ? 2 : 0;
  } catch (...) {
    return 0;
  }
}

bool FollowHTTPRedirect(std::string& url, bool bTestServer) {
  try {
    if (url.empty()) return false;
    if (bTestServer && IsServerAvailable(url) != 2) return false;
    Clients clients;
    HTTPSocket& client = clients.For(url);
    ApplyProxy(client);
    if (!client.Head(url, IdleTimeOut())) return false;
    // Any response with a "Location" counts, whatever its status.
    const std::string location = client.HeaderValue(kRedirectHeader);
    if (location.empty()) return false;
    const std::string target = BuildFullUrl(url, location);
    if (Text::Equals(target, url)) return false;
    url = target;
    return true;
  } catch (...) {
    return false;
  }
}

std::string BuildFullUrl(const std::string& baseUrl, const std::string& location) {
  try {
    std::string base = Text::Trim(baseUrl);
    std::string target = Text::Trim(location);
    if (Text::BeginsWith(target, kPlainPrefix) || Text::BeginsWith(target, kSecurePrefix)) return target;

    const std::size_t schemeAt = Text::InStr(base, "://");
    // The base's query or fragment never belongs to its folder.
    const std::size_t pathFrom = schemeAt > 0 ? schemeAt + 3 : 1;
    if (const std::size_t cut = base.find_first_of("?#", pathFrom - 1); cut != std::string::npos) {
      base.resize(cut);
    }
    // "//host/path" keeps the base's scheme; "/path" starts at the root of
    // the base's host.
    if (Text::BeginsWith(target, "//") && schemeAt > 0) return Text::Left(base, schemeAt) + target;
    if (Text::BeginsWith(target, "/")) {
      const std::size_t pathAt = Text::InStr(pathFrom, base, "/");
      return (pathAt > 0 ? Text::Left(base, pathAt - 1) : base) + target;
    }

    std::string folder = Text::InStr(schemeAt + 4, base, "/") > 0 ? modStrings::stnGetFolderName(base) : base;
    if (Text::EndsWith(folder, "/")) folder.pop_back();
    return folder + "/" + target;
  } catch (...) {
    return location;
  }
}

void SetMaxConnectionType(HTTPSecureSocket& socket, const std::string& url) {
  std::string key;
  try {
    key = HostKey(url);
    for (const auto& entry : Connections) {
      if (Text::Equals(entry.Domain, key)) {
        socket.ConnectionType = static_cast<int>(entry.ConnectionType);
        return;
      }
    }
    // Each probe is a whole page fetch; the first type that brings a page
    // is the one to keep.
    for (int type = kHighestConnectionType; type >= 0; --type) {
      socket.ConnectionType = type;
      if (!Text::Trim(socket.Get(url, IdleTimeOut())).empty()) {
        Connections.push_back({key, type});
        return;
      }
    }
    Connections.push_back({key, kFallbackConnectionType});
  } catch (...) {
    Connections.push_back({key, kFallbackConnectionType});
  }
}

bool ValidateConfigFile(const std::string& page, const std::string& startTag) {
  try {
    std::string startMarker = startTag;
    std::string endMarker;
    const bool testEnd = startTag.empty();
    if (testEnd) {
      startMarker = sConfigStart.empty() ? kDefaultStartMarker : sConfigStart;
      endMarker = sConfigEnd.empty() ? kDefaultEndMarker : sConfigEnd;
    }
    const std::string text = Text::Trim(Text::Lowercase(page));
    if (!Text::BeginsWith(text, startMarker)) return false;
    if (!testEnd) return true;
    const std::size_t at = Text::InStr(text, endMarker);
    return at > 0 && at - 1 + endMarker.size() == text.size();
  } catch (...) {
    return false;
  }
}

void CalculateDownloadSeconds(const HTTPSocket& plainSocket, const HTTPSecureSocket& secureSocket,
                              bool bSecure, std::uint64_t pageLength) {
  try {
    if (pageLength == 0) return;
    const double elapsed = ticEnd / 60 - ticStart / 60;
    if (elapsed <= 0) return;
    const HTTPSocket& served = bSecure ? static_cast<const HTTPSocket&>(secureSocket) : plainSocket;
    const auto& headers = served.PageHeaders();
    if (!headers) return;
    const double total = static_cast<double>(pageLength) + static_cast<double>(headers->RawText().size());
    const double rate = total / elapsed;
    iDownloadBytesPerSecond = iDownloadBytesPerSecond > 0 ? (rate + iDownloadBytesPerSecond) * 0.5 : rate;
  } catch (...) {
  }
}

namespace testing {
void SetIdleTimeOutSeconds(int seconds) { idleTimeOutOverride = seconds; }
}  // namespace testing

}  // namespace modWebComm
