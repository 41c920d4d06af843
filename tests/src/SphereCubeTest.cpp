/*
 * Tests the conversion between 2:1 sphere pictures and 6:1 strips of cube faces at two levels. The
 * converter tests write a picture to disk, call run() directly, flush the posted events into a
 * Receiver, then compare the target file with the event. The buffer tests feed packed RGB arrays
 * to the two conversion classes and to the sampling and packing helpers, without files or events.
 * One test changes the process's file size limit and signal handling and must put both back before
 * its checks run.
 */
#include "CustomEvents.h"
#include "GuiApplication.h"
#include "PackedImage.h"
#include "SphereCube.h"
#include "SyntheticRig.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <signal.h>
#include <sys/resource.h>

using namespace lumivaste;

namespace
{

void application()
{
    testenv::testEnvironment();
    guiApplication();
}

QString tempPath(const QString& name)
{
    QDir().mkpath(QDir::tempPath());
    return QDir::tempPath() + "/" + name;
}

class Receiver : public QObject
{
public:
    std::map<int, int> received;
    QString path;
    int mode = -1;
    int panoType = -1;

protected:
    void customEvent(QEvent* event) override
    {
        ++received[event->type()];
        if (event->type() == S2CEvent::eventType)
        {
            auto* e = static_cast<S2CEvent*>(event);
            path = e->path, mode = e->mode, panoType = e->panoType;
        }
        else if (event->type() == C2SEvent::eventType)
        {
            auto* e = static_cast<C2SEvent*>(event);
            path = e->path, mode = e->mode, panoType = e->panoType;
        }
    }
};

// A picture with a smooth pattern, saved uncompressed so that large sizes stay quick.
QString writePicture(const QString& name, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
    {
        // Fetched for each row because QImage pads rows to four bytes, so the next row need not
        // start at 3 * width.
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x)
        {
            row[3 * x] = uchar(x);
            row[3 * x + 1] = uchar(y);
            row[3 * x + 2] = uchar(x + y);
        }
    }
    const QString path = tempPath(name);
    EXPECT_TRUE(image.save(path));
    return path;
}

QSize sizeOf(const QString& path)
{
    return QImageReader(path).size();
}

struct SizeCase
{
    int width, height;
    QSize expected; // invalid: nothing is written
    int eventType;
};

TEST(SphereCubeConverterTest, SizesOfConvertedFiles)
{
    application();
    // A face edge is the sphere's height / 1.666666666 cut to a whole number: 2048 gives 1228, so
    // the strip is 6 * 1228 = 7368 wide. The way back multiplies: 1001 gives 1668, so the sphere
    // is 3336 x 1668. 4000 x 2500 fits neither shape.
    const SizeCase cases[] = {
        {4096, 2048, QSize(7368, 1228), S2CEvent::eventType},
        {4000, 2000, QSize(7200, 1200), S2CEvent::eventType},
        {6000, 1000, QSize(3332, 1666), C2SEvent::eventType},
        {6006, 1001, QSize(3336, 1668), C2SEvent::eventType},
        {1000, 6000, QSize(), 0}, // a vertical strip is recognised but not converted
        {4000, 2500, QSize(), 0},
    };
    for (const SizeCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const QString source = writePicture(QString("src_%1x%2.bmp").arg(c.width).arg(c.height), c.width, c.height);
        const QString target = tempPath(QString("dst_%1x%2.bmp").arg(c.width).arg(c.height));
        Receiver receiver;
        SphereCubeConverter(source, target, &receiver, nullptr, 1).run();
        // run() has returned and no event loop is running, so this call is what delivers the
        // posted events.
        QCoreApplication::sendPostedEvents(&receiver);
        if (!c.expected.isValid())
        {
            EXPECT_FALSE(QFileInfo::exists(target));
            EXPECT_TRUE(receiver.received.empty());
            continue;
        }
        EXPECT_EQ(sizeOf(target), c.expected);
        // Checked before the next line, whose operator[] would add an entry for a missing type and
        // change the size.
        ASSERT_EQ(receiver.received.size(), 1u);
        EXPECT_EQ(receiver.received[c.eventType], 1);
        EXPECT_EQ(receiver.path, target);
        EXPECT_EQ(receiver.mode, 0);
        EXPECT_EQ(receiver.panoType, c.eventType == S2CEvent::eventType ? 2 : 1);
    }
}

TEST(SphereCubeConverterTest, MissingUnreadableAndCancelledWriteNothing)
{
    application();
    const QString target = tempPath("never.bmp");
    Receiver receiver;
    SphereCubeConverter(QString(), target, &receiver, nullptr).run();
    SphereCubeConverter(tempPath("absent.png"), target, &receiver, nullptr).run();
    const QString garbage = tempPath("garbage.png");
    testenv::writeFile(garbage.toStdString(), "not a picture at all");
    SphereCubeConverter(garbage, target, &receiver, nullptr).run();

    const QString source = writePicture("cancel.bmp", 400, 200);
    QProgressDialog dialog;
    dialog.setRange(0, 100);
    cancelWhen(dialog, [](int value) { return value >= 20; });
    SphereCubeConverter(source, target, &receiver, &dialog).run();
    QCoreApplication::sendPostedEvents(&receiver);
    // Without this check a run that failed for another reason before reaching 20 would pass as a
    // cancelled one.
    EXPECT_TRUE(dialog.wasCanceled());
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_TRUE(receiver.received.empty());
}

// A conversion whose file cannot be written whole says so: no event, and nothing under the
// target's name (an earlier file there stays as it was).
TEST(SphereCubeConverterTest, AFailedWriteIsReportedAndLeavesNoFile)
{
    application();
    const QString sphere = writePicture("write_sphere.bmp", 800, 400);
    const QString strip = writePicture("write_strip.bmp", 1200, 200);
    struct Case
    {
        const char* name;
        QString target;
        rlim_t sizeLimit; // RLIM_INFINITY: none
        bool existing;
    };
    // The limit of 64 * 1024 = 65536 bytes is far below the 1440 * 240 * 3 = 1036800 bytes of
    // pixels made from the sphere, so the write starts and then breaks off.
    const Case cases[] = {
        {"a suffix without an image format", tempPath("failed_write.nosuchformat"), RLIM_INFINITY, false},
        {"a folder that does not exist", tempPath("no_such_folder/failed_write.bmp"), RLIM_INFINITY, false},
        {"the file size limit reached midway", tempPath("failed_write_limit.bmp"), 64 * 1024, false},
        {"the limit reached over an earlier file", tempPath("failed_write_kept.bmp"), 64 * 1024, true},
    };
    for (const QString& source : {sphere, strip})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << ", " << QFileInfo(source).fileName().toStdString());
            QFile::remove(c.target);
            if (c.existing)
                testenv::writeFile(c.target.toStdString(), "earlier");
            Receiver receiver;
            bool written = true;
            {
                // Beyond the limit a write fails with EFBIG rather than ending the process.
                struct sigaction ignore = {}, previous = {};
                // The signal is ignored before the limit drops and its old handling returns only
                // after the limit is back, so no write meets the limit with the default action in
                // force.
                ignore.sa_handler = SIG_IGN;
                ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
                rlimit saved = {};
                ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
                rlimit limited = saved;
                // Only the soft limit moves. It may not exceed the hard one, hence the min; with
                // the hard one untouched, the old value can be restored without privileges.
                // RLIM_INFINITY ends up as the hard limit.
                limited.rlim_cur = std::min(c.sizeLimit, saved.rlim_max);
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
                written = SphereCubeConverter(source, c.target, &receiver, nullptr).run();
                // Restored before the checks, as the limit holds for the whole process and would
                // also hit a report file.
                setrlimit(RLIMIT_FSIZE, &saved);
                sigaction(SIGXFSZ, &previous, nullptr);
            }
            QCoreApplication::sendPostedEvents(&receiver);
            EXPECT_FALSE(written);
            EXPECT_TRUE(receiver.received.empty());
            if (c.existing)
                EXPECT_TRUE(testenv::readFile(c.target.toStdString()) == "earlier") << "the earlier file changed";
            else
                EXPECT_FALSE(QFileInfo::exists(c.target));
            // The wildcard also finds a leftover temporary file that begins with the target's
            // name, such as failed_write_limit.bmp.tmp. A missing folder lists nothing.
            const QStringList left = QDir(QFileInfo(c.target).path())
                                         .entryList({QFileInfo(c.target).fileName() + "*"}, QDir::Files | QDir::Hidden);
            EXPECT_EQ(left.join(", ").toStdString(), c.existing ? QFileInfo(c.target).fileName().toStdString() : "");
        }

    // Written whole, it says so.
    Receiver receiver;
    const QString target = tempPath("write_whole.bmp");
    EXPECT_TRUE(SphereCubeConverter(sphere, target, &receiver, nullptr).run());
    EXPECT_EQ(sizeOf(target), QSize(1440, 240));
}

TEST(SphereToCubeTest, FaceSizesAndCentreOfTheBackFace)
{
    // Column ramp in red (one level per column), row ramp in green (two levels per row): the
    // interpolated colour tells where on the sphere a face pixel was taken from.
    const int w = 256, h = 128;
    std::vector<unsigned char> sphere(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            unsigned char* p = &sphere[(size_t(y) * w + x) * 3];
            p[0] = uchar(x), p[1] = uchar(2 * y), p[2] = 0;
        }

    SphereToCube derived;
    std::vector<unsigned char> strip;
    // The last argument picks the output: 0 gives all six faces, while 3 further down gives only
    // the strip's third square.
    ASSERT_TRUE(derived.convert(sphere.data(), w, h, strip, nullptr, 0, 100, 0));
    EXPECT_EQ(derived.faceEdge(), 81); // int(128 * 2 / pi + 0.5)
    EXPECT_EQ(derived.stripWidth(), 6 * 81);
    EXPECT_EQ(strip.size(), size_t(6 * 81 * 81 * 3));

    const int f = derived.faceEdge();
    SphereToCube single(f);
    std::vector<unsigned char> face;
    ASSERT_TRUE(single.convert(sphere.data(), w, h, face, nullptr, 0, 100, 3));
    ASSERT_EQ(face.size(), size_t(f * f * 3));
    // A single face equals its square of the strip.
    for (int y = 0; y < f; ++y)
        ASSERT_EQ(0, memcmp(&face[size_t(y) * f * 3], &strip[(size_t(y) * 6 * f + 2 * f) * 3], size_t(f) * 3))
            << "row " << y;

    // f is 81, so f / 2 = 40 is the exact middle. It must show column 127 and row 64 of the
    // sphere, within one; green is halved because it rises by two per row.
    const unsigned char* centre = &face[(size_t(f / 2) * f + f / 2) * 3];
    EXPECT_NEAR(centre[0], w / 2 - 1, 1.0);
    EXPECT_NEAR(centre[1] / 2.0, h / 2, 1.0);
}

TEST(SphereToCubeTest, CatmullRomReproducesRampsAndClampsAtTheEdge)
{
    const int w = 8, h = 4;
    std::vector<unsigned char> ramp(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            ramp[(size_t(y) * w + x) * 3] = uchar(10 * x);
            ramp[(size_t(y) * w + x) * 3 + 1] = uchar(20 * y);
            ramp[(size_t(y) * w + x) * 3 + 2] = 7;
        }
    unsigned char rgb[3];
    // The four taps each way lie at columns 2 to 5 and rows 0 to 3, all inside the picture. On a
    // ramp the result is linear: 10 * 3.25 = 32.5 is rounded to 33, and 20 * 1.5 = 30.
    sampleCatmullRom(ramp.data(), w, h, 3.25, 1.5, rgb);
    EXPECT_EQ(rgb[0], 33);
    EXPECT_EQ(rgb[1], 30);
    EXPECT_EQ(rgb[2], 7);
    // No wrap at the 0/360 column: the right edge repeats the last column.
    sampleCatmullRom(ramp.data(), w, h, 7.0, 0.0, rgb);
    EXPECT_EQ(rgb[0], 70);
}

double psnr(const cv::Mat& a, const cv::Mat& b)
{
    return cv::PSNR(a, b);
}

TEST(SphereCubeRoundTripTest, SceneThroughCubeAndBack)
{
    const int w = 2048, h = 1024;
    cv::Mat bgr = synth::renderEquirect(w, h);
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // convert() gets a bare pointer and no row stride, so the rows must follow each other without
    // gaps.
    ASSERT_TRUE(rgb.isContinuous());

    // 1024 / 1.666666666 is cut to 614, which is even; an odd edge such as 615 would become 616.
    const int f = int(h / 1.666666666) + int(h / 1.666666666) % 2;
    SphereToCube toCube(f);
    std::vector<unsigned char> strip;
    ASSERT_TRUE(toCube.convert(rgb.data, w, h, strip, nullptr, 0, 100, 0));
    CubeToSphere toSphere(h);
    std::vector<unsigned char> back;
    ASSERT_EQ(toSphere.convert(strip.data(), 6 * f, f, back, nullptr, 0, 100), 1);
    ASSERT_EQ(toSphere.sphereWidth(), w);
    // A view on back without a copy, so back must not be refilled while result is in use; the last
    // convert() comes after that.
    cv::Mat result(h, w, CV_8UC3, back.data());

    // Between latitudes +-75 degrees, away from the 0/360 column where the taps do not wrap.
    const int top = h * 15 / 180, bottom = h - top, margin = 16;
    const cv::Rect inner(margin, top, w - 2 * margin, bottom - top);
    const double measured = psnr(rgb(inner), result(inner));
    RecordProperty("psnr", std::to_string(measured));
    std::printf("round trip PSNR %.2f dB\n", measured);
    // 30 dB means a mean square error of 255 * 255 / 1000 = 65, about 8 levels per channel.
    EXPECT_GE(measured, 30.0);

    EXPECT_EQ(CubeToSphere(h).convert(strip.data(), f, 6 * f, back, nullptr, 0, 100), -1);
}

TEST(PackedImageTest, OddWidthsSurviveTheRoundTrip)
{
    QImage image(5, 3, QImage::Format_RGB888); // rows of 15 bytes, padded to 16 in the QImage
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.setPixel(x, y, qRgb(x * 40, y * 60, 200));
    const std::vector<unsigned char> packed = packRgb888(image);
    // 3 rows of 15 bytes: the padding byte is gone, so row 1 starts at index 15. With padding kept
    // it would start at 16 and the next checks would fail.
    ASSERT_EQ(packed.size(), 45u);
    EXPECT_EQ(packed[15], 0);  // row 1, column 0, red
    EXPECT_EQ(packed[16], 60); // green
    EXPECT_EQ(unpackRgb888(packed, 5, 3), image);
    // Four rows would need 60 bytes and only 45 are there, so a null image comes back.
    EXPECT_TRUE(unpackRgb888(packed, 5, 4).isNull());
}

} // namespace
