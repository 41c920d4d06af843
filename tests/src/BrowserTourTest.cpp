// Published tours opened in headless Chromium (Debian's chromium-headless-shell), from file URLs,
// with stub viewers that report what the page and its configuration make them load.

#include "GuiApplication.h"
#include "PubTour.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

using namespace lumivaste;

namespace
{

// Loads every face and the preview named in VTconfig, then writes what came of it into the page.
const char* const kStubViewer = R"(function UsrBsrIni() {
  var pano = VTconfig.VT.PanoramaSet.Panorama[0];
  var paths = [pano.VTpreview.attributes.VTpath];
  [pano.VTimages.VTpc.VTimage, pano.VTimages.VTmoblie.VTimage].forEach(function (set) {
    set.forEach(function (face) { paths.push(face.attributes.VTpath); });
  });
  var loaded = 0, failed = 0;
  var report = document.createElement("div");
  report.id = "report";
  document.body.appendChild(report);
  paths.forEach(function (path) {
    var img = document.createElement("img");
    img.onload = function () { ++loaded; report.textContent = "loaded=" + loaded + " failed=" + failed; };
    img.onerror = function () { ++failed; report.textContent = "loaded=" + loaded + " failed=" + failed; };
    img.src = path;
    document.body.appendChild(img);
  });
}
)";

// Records the viewer variables instead of embedding a Flash viewer.
const char* const kStubSwfObject = R"(function SWFObject(swf, id, w, h, version) { this.vars = {}; }
SWFObject.prototype.addParam = function (k, v) {};
SWFObject.prototype.addVariable = function (k, v) { this.vars[k] = v; };
SWFObject.prototype.write = function (id) {
  document.getElementById(id).textContent = "iniFile=" + this.vars.iniFile;
};
)";

// Searches PATH first, then the fixed install locations, and returns the first hit. An empty
// string means no browser was found, which SetUp turns into a skip.
QString browser()
{
    for (const char* name : {"chromium-headless-shell", "chromium"})
    {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    for (const char* path : {"/usr/lib/chromium/chromium-headless-shell", "/usr/lib/chromium-headless-shell/chromium-headless-shell"})
        if (QFile::exists(path))
            return path;
    return QString();
}

// The page's DOM after its scripts ran; empty when the browser failed.
QString dumpDom(const QString& page)
{
    // The counter gives each launch in this process its own profile folder (chromium-profile-1,
    // then chromium-profile-2), so no launch reuses the state of an earlier one.
    static int run = 0;
    const QString profile = QDir::tempPath() + QString("/chromium-profile-%1").arg(++run);
    QProcess process;
    // The virtual time budget, in milliseconds, gives image loads time to finish before the DOM is
    // printed to standard output. The page address is fully encoded because the published names
    // contain characters such as ü and a double quote.
    process.start(browser(), {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                              "--user-data-dir=" + profile, "--allow-file-access-from-files",
                              "--virtual-time-budget=5000", "--dump-dom",
                              QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded)});
    // False after 60 seconds, and also when the process never started. The second wait lets the
    // killed process end before the QProcess is destroyed. The empty result contains no report
    // text, so the caller's check fails.
    if (!process.waitForFinished(60000))
    {
        process.kill();
        process.waitForFinished(5000);
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Gives each test empty resource and output folders, the two stub scripts and a flat 512 by 256
// panorama to publish. The tests then choose the format and name, publish, and search the dumped
// DOM for the text that the stub wrote.
class BrowserTourTest : public testing::Test
{
protected:
    void SetUp() override
    {
        testenv::testEnvironment();
        guiApplication();
        // Skipping in SetUp also keeps the test body from running, so a machine without the
        // browser reports a skip and not a failure.
        if (browser().isEmpty())
            GTEST_SKIP() << "headless Chromium is not installed: the tours were not opened in a browser";
        resources = QDir::tempPath() + "/browser-resources";
        // Cleared first so that files left by an earlier run cannot make a test pass.
        QDir(resources).removeRecursively();
        QDir().mkpath(resources);
        testenv::writeFile((resources + "/VTload.js").toStdString(), kStubViewer);
        testenv::writeFile((resources + "/swfObject.js").toStdString(), kStubSwfObject);
        out = QDir::tempPath() + "/browser-out";
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        QImage pano(512, 256, QImage::Format_RGB888);
        pano.fill(QColor(90, 140, 200));
        conf.PanoFileName = QDir::tempPath() + "/browser-pano.jpg";
        ASSERT_TRUE(pano.save(conf.PanoFileName));
        conf.PublishDir = out;
    }

    QString resources, out;
    // GoogleTest builds a new fixture for each test, so changes made to this in one test do not
    // reach the next.
    PublishConf conf;
};

// The stub asks for the preview plus the faces of both image sets: 1 + 12 = 13 images. It rewrites
// its report after each load or error, so the dumped text holds the final counts.
TEST_F(BrowserTourTest, Html5TourLoadsEveryFace)
{
    conf.PublishFlash = false;
    // The name becomes part of the folder, the page's file name and its address, so the second one
    // checks that non-ASCII letters survive in all three.
    for (const QString& name : {QString("pano"), QString::fromUtf8("Grüße")})
    {
        conf.PublishName = name;
        ASSERT_TRUE(CPubTour(conf, nullptr, resources).publish().isEmpty());
        const QString page = out + "/" + name + "/Html5/" + name + ".html";
        EXPECT_TRUE(dumpDom(page).contains("loaded=13 failed=0")) << name.toStdString();
    }
    // With one face deleted and nothing published again, the same page must report 12 loaded and 1
    // failed. This proves that the stub notices a missing file.
    QFile::remove(out + "/pano/Html5/VTscene/pano/Ipad/pano_2.jpg");
    EXPECT_TRUE(dumpDom(out + "/pano/Html5/pano.html").contains("loaded=12 failed=1"));
}

// The double quote in the name has to reach the viewer variable unchanged. Quotes in text content
// are not escaped when the DOM is written out, so the search uses the plain character.
TEST_F(BrowserTourTest, FlashPageHandsTheViewerItsSceneFile)
{
    conf.PublishHtml5 = false;
    conf.PublishName = "a\"b";
    ASSERT_TRUE(CPubTour(conf, nullptr, resources).publish().isEmpty());
    const QString dom = dumpDom(out + "/a\"b/Flash/a\"b.html");
    EXPECT_TRUE(dom.contains("iniFile=a\"b.xml")) << dom.toStdString();
}

} // namespace
