/*
 * Checks App::NeedNewVersion against a local HTTP server that the simulated Mac's hosts fact puts
 * in place of the department web host. Each test serves a version page, or none, at kVersionPath
 * and runs the check through Check. It then looks at the result, the message box captured as
 * Shown, the URLs handed to Browser, the requests the server saw and the override cursor. SetUp
 * must run before any check so that the hosts entry, the idle timeout and the https handler are in
 * place. TearDown removes the handler, resets the timeout and clears bSilent, which the App
 * singleton would otherwise carry into the next test.
 */
#include "App.h"

#include "DepartmentWeb.h"
#include "LocalWebServer.h"
#include "SimMac.h"
#include "Text.h"
#include "WindowDriver.h"
#include "modWebComm.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QUrl>
#include <gtest/gtest.h>
#include <optional>

namespace {

const std::string kVersionPath = "/dept/its/support/computermanagement/Quorralis/RevoriVerIda.txt";

// Stands in for the user's browser: remembers what it was asked to open.
class Browser : public QObject {
  Q_OBJECT

 public:
  std::vector<std::string> opened;
  // QDesktopServices::setUrlHandler calls this method by name through Qt's meta-object system, so
  // it must stay Q_INVOKABLE and keep the name passed in SetUp.
  Q_INVOKABLE void Open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

// What the stop box showed; nothing when none opened.
struct Shown {
  std::string text, title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

// A simulated Mac whose department web host leads to a local HTTP server.
class NewVersionTest : public ::testing::Test {
 protected:
  SimMac mac;
  LocalWebServer http;
  Browser browser;
  // App::Current() is shared by every test, so each field a test changes is reset in both SetUp
  // and TearDown.
  App& app = App::Current();

  void SetUp() override {
    const std::string host = DepartmentWeb::WebHost;
    // The server test asks the host name without its "www.".
    const std::string bare = Text::BeginsWith(host, "www.") ? host.substr(4) : host;
    mac.SetFact("hosts", host + ":80 127.0.0.1 " + std::to_string(http.Port()) + "\n" + bare + ":80 127.0.0.1 " +
                             std::to_string(http.Port()) + "\n");
    // Empties the shared connection list so that no connection kept from an earlier test is reused
    // against this test's server.
    modWebComm::Connections.clear();
    modWebComm::testing::SetIdleTimeOutSeconds(5);
    // https URLs now reach browser.Open instead of a real browser, so browser.opened records every
    // download link the check opens.
    QDesktopServices::setUrlHandler("https", &browser, "Open");
    app.bSilent = false;
  }
  void TearDown() override {
    QDesktopServices::unsetUrlHandler("https");
    modWebComm::testing::SetIdleTimeOutSeconds(0);
    app.bSilent = false;
  }

  // Runs the check, pressing OK in the box if one comes.
  bool Check(std::optional<Shown>& shown) {
    // The timer polls every 5 ms. NeedNewVersion blocks in the modal box's own event loop, and the
    // timer still fires there, so it can read the box and press OK.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [&shown] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Ticks with no box, or with one not yet shown, are skipped, so a box is read only once it
      // is on screen.
      if (box == nullptr || !box->isVisible()) return;
      shown = Shown{box->text().toStdString(), box->windowTitle().toStdString(), box->icon(), box->standardButtons()};
      box->button(QMessageBox::Ok)->click();
    });
    timer->start(5);
    const bool result = app.NeedNewVersion();
    // Deleted before returning, so the lambda, which holds a reference to the caller's shown,
    // never runs after Check ends.
    delete timer;
    return result;
  }
};

TEST_F(NewVersionTest, ANewerPublishedVersionIsAnnouncedAndItsDownloadOpened) {
  ASSERT_EQ(App::VersionText(), "1.0.0.0");
  http.Serve(kVersionPath, WebResponse::Page("@ZizizuZarVer=1.0.0.1\n"));
  std::optional<Shown> shown;
  EXPECT_TRUE(Check(shown));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->text,
            "There is a new version of the Quorralis Available.\n\n"
            "The latest version that is available is 1.0.0.1, but you are only running version 1.0.0.0\n\n"
            "Please download the latest version now");
  EXPECT_EQ(shown->title, "Download New Version");
  EXPECT_EQ(shown->icon, QMessageBox::Critical);
  EXPECT_EQ(shown->buttons, QMessageBox::Ok);
  EXPECT_EQ(browser.opened, std::vector<std::string>{DepartmentWeb::DownloadURL});
  // The check must put back any busy cursor it set, also after showing the box.
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  // Exactly one request: the version file is fetched once per check.
  EXPECT_EQ(http.Count("GET", kVersionPath), 1);
}

TEST_F(NewVersionTest, NoNewerVersionMeansNoMessage) {
  struct Case {
    const char* name;
    WebResponse response;
  } cases[] = {
      {"same version", WebResponse::Page("@ZizizuZarVer=1.0.0.0")},
      {"same version, blanks around", WebResponse::Page("@ZizizuZarVer=  1.0.0.0 \n")},
      {"fewer parts, equal in those", WebResponse::Page("@ZizizuZarVer=1.0")},
      {"older version", WebResponse::Page("@ZizizuZarVer=0.9.9.9")},
      {"garbage after the tag", WebResponse::Page("@ZizizuZarVer=banana")},
      {"nothing after the tag", WebResponse::Page("@ZizizuZarVer=")},
      {"page without the tag", WebResponse::Page("<html>Moved to the new site</html>")},
      {"missing file", WebResponse::NotFound()},
  };
  // Each case replaces the served response and runs a full check. A false result with no box is
  // expected for equal, older, unreadable or missing versions, including a shorter version that is
  // equal in the parts it has.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http.Serve(kVersionPath, c.response);
    std::optional<Shown> shown;
    EXPECT_FALSE(Check(shown));
    EXPECT_FALSE(shown);
  }
  // None of the cases opens the download page.
  EXPECT_TRUE(browser.opened.empty());
}

TEST_F(NewVersionTest, AServerThatIsDownCountsAsNoNewerVersion) {
  http.Serve(kVersionPath, WebResponse::Page("@ZizizuZarVer=9.0.0.0"));
  // The server is closed after the page is set, so the request fails instead of returning it.
  http.close();
  std::optional<Shown> shown;
  EXPECT_FALSE(Check(shown));
  EXPECT_FALSE(shown);
  EXPECT_TRUE(browser.opened.empty());
}

TEST_F(NewVersionTest, ASilentRunNeverAsks) {
  http.Serve(kVersionPath, WebResponse::Page("@ZizizuZarVer=9.0.0.0"));
  app.bSilent = true;
  std::optional<Shown> shown;
  EXPECT_FALSE(Check(shown));
  EXPECT_FALSE(shown);
  // A silent run returns false before any request is made.
  EXPECT_TRUE(http.Requests().empty());
}

// The user has read the message, but with no browser to open the download
// the run goes on.
TEST_F(NewVersionTest, ABrowserThatCannotOpenLetsTheRunGoOn) {
  QDesktopServices::unsetUrlHandler("https");  // the offscreen platform opens nothing
  http.Serve(kVersionPath, WebResponse::Page("@ZizizuZarVer=2.0.0.0"));
  std::optional<Shown> shown;
  // Without a handler the open fails, and the check returns false even though the box was shown
  // and answered.
  EXPECT_FALSE(Check(shown));
  EXPECT_TRUE(shown);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace

#include "NeedNewVersionTest.moc"
