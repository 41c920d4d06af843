/*
 * Checks how the application's settings are kept: five keys in one XML file, read and written
 * through QSettings, and the language choice apart from them in the native store. The tests share
 * the process-wide object of appSettings() and its file, so the fixture deletes the file and syncs
 * the object before each test. Where a test must see what is on disk, it writes the file first and
 * only then makes a second object with newAppSettings(), which reads it afresh.
 */
#include "AppPaths.h"
#include "AppSettings.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>


namespace
{

// Made once and never deleted, since Qt allows one application object per process; an existing one
// is reused. argc and argv are static because QCoreApplication keeps referring to them after its
// constructor returns.
QCoreApplication& application()
{
    testenv::testEnvironment();
    static int argc = 1;
    static char name[] = "test_videoapp";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                 : new QCoreApplication(argc, argv);
    return *app;
}

QString settingsPath()
{
    return sphaerionFolder() + "SphaerionConfig.xml";
}

std::string readFile(const QString& path)
{
    return testenv::readFile(QFile::encodeName(path).toStdString());
}

void writeFile(const QString& path, const std::string& text)
{
    testenv::writeFile(QFile::encodeName(path).toStdString(), text);
}

// Global because a Qt message handler is a plain function that can carry no state; a test sets it
// to zero before it counts.
int warnings = 0;
void countWarnings(QtMsgType type, const QMessageLogContext&, const QString&)
{
    if (type == QtWarningMsg)
        warnings++;
}

} // namespace

// The tests of one process share its settings file and the process-wide settings object: each
// starts with no file, and with the object holding nothing that an earlier test wrote.
class AppSettings : public testing::Test
{
protected:
    void SetUp() override
    {
        application();
        QFile::remove(settingsPath());
        // The object reads the file again when it finds it changed on disk.
        appSettings()->sync();
        // A fatal failure in SetUp() keeps the test body from running, so leftover keys cannot
        // pass for values the test wrote.
        ASSERT_TRUE(appSettings()->allKeys().isEmpty()) << appSettings()->allKeys().join(", ").toStdString();
    }
};

TEST_F(AppSettings, TheFiveKeysShareOneGeneralElement)
{
    QSettings* settings = appSettings();
    EXPECT_EQ(settings, appSettings());
    EXPECT_EQ(settings->fileName(), settingsPath());
    EXPECT_EQ(settings->value(settingskeys::lensType, 1).toInt(), 1);

    settings->setValue(settingskeys::projectDir, documentsFolder());
    settings->setValue(settingskeys::lensType, 3);
    // Holds the characters XML must escape: the file is expected to show &lt;1&gt; &amp;
    // &quot;2&quot;, and reading it back must give the plain text again.
    settings->setValue(settingskeys::outputDir, "/renders/pano <1> & \"2\".mp4");
    settings->setValue(settingskeys::explorer, false);
    settings->setValue(settingskeys::inputVideoDir, QString::fromUtf8("/videos/caméra"));
    settings->sync();
    ASSERT_EQ(settings->status(), QSettings::NoError);

    // The elements stand in the order of their names, not of the calls: Explorer comes first
    // though it was set fourth. The documents folder is inserted as it is, so its path must hold
    // no character that XML escapes.
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<Settings>\n"
                                 "    <General>\n"
                                 "        <Explorer>false</Explorer>\n"
                                 "        <InputVideoDir>/videos/caméra</InputVideoDir>\n"
                                 "        <LensType>3</LensType>\n"
                                 "        <OutpuDir>/renders/pano &lt;1&gt; &amp; &quot;2&quot;.mp4</OutpuDir>\n"
                                 "        <ProjectDir>" +
                                 documentsFolder().toStdString() +
                                 "</ProjectDir>\n"
                                 "    </General>\n"
                                 "</Settings>\n";
    EXPECT_EQ(readFile(settingsPath()), expected);

    // Another settings object on the file reads every value back as text.
    std::unique_ptr<QSettings> other(newAppSettings());
    EXPECT_EQ(other->allKeys().size(), 5);
    EXPECT_EQ(other->value(settingskeys::lensType).toInt(), 3);
    // The default is the opposite of the stored value, so a missing key would fail here.
    EXPECT_FALSE(other->value(settingskeys::explorer, true).toBool());
    EXPECT_EQ(other->value(settingskeys::inputVideoDir).toString(), QString::fromUtf8("/videos/caméra"));
    EXPECT_EQ(other->value(settingskeys::outputDir).toString(), "/renders/pano <1> & \"2\".mp4");
}

TEST_F(AppSettings, ReaderTurnsNestedElementsIntoKeys)
{
    struct Case
    {
        const char* xml;
        // Keys leave out the root element and join the nested names with slashes. An element of
        // blanks alone gives no key, and of two elements with the same name the later value, 2,
        // wins.
        QSettings::SettingsMap expected;
    } cases[] = {
        {"<Settings><General><LensType>2</LensType></General></Settings>", {{"General/LensType", "2"}}},
        {"<?xml version=\"1.0\"?>\n<Settings>\n  <General>\n    <Explorer>true</Explorer>\n"
         "    <Empty>   </Empty>\n  </General>\n</Settings>\n",
         {{"General/Explorer", "true"}}},
        {"<Settings><A><B><C>deep</C></B><D>1</D></A><E>x</E></Settings>", {{"A/B/C", "deep"}, {"A/D", "1"}, {"E", "x"}}},
        {"<Settings><General><LensType>1</LensType><LensType>2</LensType></General></Settings>",
         {{"General/LensType", "2"}}},
    };
    for (const Case& c : cases)
    {
        QByteArray bytes(c.xml);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QSettings::SettingsMap map;
        EXPECT_TRUE(readXmlSettings(buffer, map)) << c.xml;
        EXPECT_EQ(map, c.expected) << c.xml;
    }

    writeFile(settingsPath(), "<Settings><General><LensType>2</LensType></General></Settings>");
    std::unique_ptr<QSettings> settings(newAppSettings());
    EXPECT_EQ(settings->value(settingskeys::lensType, 1).toInt(), 2);
    EXPECT_EQ(settings->allKeys(), QStringList{settingskeys::lensType});
}

TEST_F(AppSettings, AMalformedFileIsAFormatErrorWithOneWarning)
{
    // Only the root's closing tag is missing, so LensType has been read in full before the error
    // is met.
    writeFile(settingsPath(), "<Settings><General><LensType>2</LensType></General>");
    warnings = 0;
    // Installed before the object is made, because the file is read during construction. The check
    // before the handler is restored is an EXPECT, which does not leave the test early and so
    // cannot skip the restoring.
    QtMessageHandler previous = qInstallMessageHandler(countWarnings);
    std::unique_ptr<QSettings> settings(newAppSettings());
    EXPECT_EQ(settings->status(), QSettings::FormatError);
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(settings->value(settingskeys::lensType, 1).toInt(), 1); // Qt drops what was read
}

TEST_F(AppSettings, TheLanguageGoesToTheNativeStore)
{
    saveLanguageChoice("English");
    QSettings native(QSettings::NativeFormat, QSettings::UserScope, "Marquell", "Tavelline");
    EXPECT_EQ(native.value("Layout/Default/language/Lang").toString(), "English");
    // Shows that the native store lies under the test's own configuration folder, so the user's
    // settings stay untouched.
    EXPECT_TRUE(native.fileName().startsWith(QString::fromStdString(testenv::testEnvironment().configHome)));
}
