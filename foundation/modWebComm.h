// Fetching one small text file from the department's web server.
//
// A fetch blocks until it is done while the application keeps processing
// its events. Every failure comes back as "" (or False, or 0): nothing is
// shown, logged or thrown.
#pragma once

#include "HTTPSocket.h"

#include <cstdint>
#include <string>
#include <vector>

namespace modWebComm {

// One entry of the per-host cache of the secure client's connection type.
struct structConnections {
  std::string Domain;  // the host key, kept whole
  std::int64_t ConnectionType = 0;
};

// Cache of connection types per host; entries are only ever appended.
extern std::vector<structConnections> Connections;
// Proxy for the page fetch and the redirect steps; applied only when set
// ("" and 0 mean none).
extern std::string sProxyAddress;
extern int iProxyPort;
// Markers that replace the default ones when a page is validated without
// a tag; used only when not empty.
extern std::string sConfigStart;
extern std::string sConfigEnd;
// Tick counter just before and just after the last page fetch.
extern double ticStart;
extern double ticEnd;
// Running average of the download rate in bytes a second.
extern double iDownloadBytesPerSecond;

// Every request waits at most this long without receiving anything.
inline constexpr int kIdleTimeOutSeconds = 30;
// A redirect walk that has not ended after this many steps is abandoned.
inline constexpr int kMaxRedirectSteps = 10;

// The page when its trimmed text begins with `startTag` (or, without a tag,
// is framed by the config markers); "" otherwise.
std::string GetWebPage(const std::string& url, const std::string& startTag, bool bTestServer);
// The body of the response as received, whatever its status; "" when
// nothing arrived.
std::string GetWebPageUnfiltered(const std::string& url, bool bTestServer);

// 0: no network connection or no answer; 1: the host name does not
// resolve; 2: the server answered.
int IsServerAvailable(const std::string& url);

// One redirect step: True when `url` was replaced by its "Location" target.
bool FollowHTTPRedirect(std::string& url, bool bTestServer);
std::string BuildFullUrl(const std::string& baseUrl, const std::string& location);

// Gives the secure client the connection type that works for the URL's
// host, probing the types from the highest down the first time a host is
// met.
void SetMaxConnectionType(HTTPSecureSocket& socket, const std::string& url);

bool ValidateConfigFile(const std::string& page, const std::string& startTag);
void CalculateDownloadSeconds(const HTTPSocket& plainSocket, const HTTPSecureSocket& secureSocket,
                              bool bSecure, std::uint64_t pageLength);

namespace testing {
// Shortens the idle time-out of every request so tests need not wait 30
// seconds; 0 restores the real one.
void SetIdleTimeOutSeconds(int seconds);
}  // namespace testing

}  // namespace modWebComm
