/*
 * Tests RAW import from the converter's arguments up to the gallery, mostly with a shell script in
 * the converter's place. The script logs each run and prints a small TIFF, so a test can hand its
 * path to RawImporter or RawAdjust, answer the dialog through a callback, and then compare
 * returned paths, logged runs and files on disk. Argument building, output names and the picture
 * viewer are tested without a converter, and a generated DNG goes through a real dcraw where one
 * is installed. The gallery test changes process-wide state (PATH, the image cache, the current
 * project), so its setup and its final resets belong together.
 */
#include "GalleryDockWidget.h"
#include "ImageCache.h"
#include "ProjectDocument.h"
#include "RawImport.h"
#include "ViewFit.h"
#include "WorkingFolders.h"

#include "DialogAnswer.h"
#include "EditorFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <opencv2/imgcodecs.hpp>

#include <cstring>

namespace
{

// Qt reads TIFF through a plugin, so its presence is known only at run time.
bool qtReadsTiff()
{
    return QImageReader::supportedImageFormats().contains("tiff");
}

// GTEST_SKIP returns from the enclosing function, so this works only directly in a test body, not
// in a helper that must stop its caller.
#define SKIP_WITHOUT_TIFF_READER()                                                                              \
    if (!qtReadsTiff())                                                                                         \
    GTEST_SKIP() << "Qt has no TIFF reader here (package qt5-image-formats-plugins, see scripts/install-deps.sh)"

// One run of the stand-in converter: its arguments.
using Call = QStringList;

// A stand-in for dcraw: logs its arguments, one per line and "--" after each run, then runs
// `body` with the input path (the last argument) in $in.
class StandIn
{
public:
    StandIn(const QString& folder, const QString& body, const QString& name = "convert")
        : program(QDir(folder).filePath(name)), log(QDir(folder).filePath(name + ".log"))
    {
        QFile script(program);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // The arguments are logged before the body runs, so a run that fails or is killed still
        // counts. The empty loop over the arguments leaves its variable, named in, at the last
        // one.
        script.write(QString("#!/bin/sh\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\n"
                             "echo -- >> '%1'\n"
                             "for in in \"$@\"; do :; done\n"
                             "%2\n")
                         .arg(log, body)
                         .toUtf8());
        // Closing flushes the text, and Linux refuses to execute a file that is still open for
        // writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Rebuilds the runs from the log. The lines "-T", "x", "--" first give {{-T, x}, {}}, and the
    // empty list opened by the last "--" is then dropped. Without a log the converter never ran,
    // so there are no calls.
    std::vector<Call> calls() const
    {
        std::vector<Call> result(1);
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts))
        {
            if (line == "--")
                result.emplace_back();
            else
                result.back() << line;
        }
        result.pop_back();
        return result;
    }

    QString program;
    QString log;
};

// The first preview, made before any adjustment: 8 bits and a fixed brightness of 1.
Call previewCall(const QString& input)
{
    return {"-T", "-a", "-h", "-b", "1.000000", "-c", input};
}

// A preview at a chosen exposure. It differs from the final run only by "-h", dcraw's half-size
// switch, so the user sees the final settings sooner.
Call adjustCall(const QString& input, const QString& brightness)
{
    return {"-T", "-w", "-6", "-W", "-g", "2.222", "4.5", "-h", "-b", brightness, "-c", input};
}

// The full-size conversion that is kept. The missing "-h" is what tells it from both kinds of
// preview.
Call finalCall(const QString& input, const QString& brightness)
{
    return {"-T", "-w", "-6", "-W", "-g", "2.222", "4.5", "-b", brightness, "-c", input};
}

class RawImportTest : public ::testing::Test
{
protected:
    // Set up with the fixture, so the application exists before a test body creates its first
    // widget.
    QApplication& application = editorApplication();
    QTemporaryDir dir;
    QString tiff;   // what the stand-in prints
    // Only a name: SetUp does not create this folder, so a successful conversion also shows that
    // the importer does.
    QString output; // where conversions go

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        tiff = dir.filePath("picture.tif");
        // OpenCV takes rows first, so this picture is 40 wide and 30 high.
        cv::Mat picture(30, 40, CV_8UC3, cv::Scalar(30, 120, 200));
        ASSERT_TRUE(cv::imwrite(tiff.toStdString(), picture));
        output = dir.filePath("out");
    }

    // A RAW file (its content does not matter to the stand-in).
    QString raw(const QString& relative)
    {
        const QString path = dir.filePath(relative);
        // QFile does not create missing folders, and the tests pass paths such as "card/shot.NEF".
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("raw");
        return path;
    }

    QByteArray bytes(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST(RawConverterTest, ArgumentsAndBrightness)
{
    // Indexed by v + 5. Up to 0 the brightness is 1 + v / 5, so -2 gives 0.6; above 0 it is 2 * v,
    // so 3 gives 6. With the flags used here it is argument 3.
    const char* expected[] = {"0.000000", "0.200000", "0.400000", "0.600000", "0.800000", "1.000000",
                              "2.000000", "4.000000", "6.000000", "8.000000", "10.000000"};
    for (int v = -5; v <= 5; ++v)
        EXPECT_EQ(RawConverter::arguments("in", false, false, v, 8).at(3), expected[v + 5]) << v;

    // The spaces check that the path stays one argument. The first flag selects the quick preview
    // settings, the second adds "-h".
    const QString in = "/raw files/shot one.NEF";
    EXPECT_EQ(RawConverter::arguments(in, true, true, 0, 8), previewCall(in));
    EXPECT_EQ(RawConverter::arguments(in, false, true, -2, 16), adjustCall(in, "0.600000"));
    EXPECT_EQ(RawConverter::arguments(in, false, false, 3, 16), finalCall(in, "6.000000"));
}

TEST(RawConverterTest, OutputNamesAreUnique)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    // Only the last suffix is replaced, so a dot within the name survives.
    EXPECT_EQ(rawOutputPath(folder, "/a/shot.01.NEF", {}), dir.filePath("shot.01.tiff"));
    const QString first = rawOutputPath(folder, "/a/shot.NEF", {});
    EXPECT_EQ(first, dir.filePath("shot.tiff"));
    // The name is taken by the list alone, as no shot.tiff exists on disk yet. This keeps two
    // files of one import apart before either is written.
    EXPECT_EQ(rawOutputPath(folder, "/b/shot.NEF", {first}), dir.filePath("shot_2.tiff"));
    // Now the second name is taken on disk and the first in the list, so the search has to pass
    // both and ends at _3.
    QFile existing(dir.filePath("shot_2.tiff"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    EXPECT_EQ(rawOutputPath(folder, "/c/shot.CR2", {first}), dir.filePath("shot_3.tiff"));
}

TEST_F(RawImportTest, PreviewAdjustmentAndFinalRuns)
{
    StandIn converter(dir.path(), "cat '" + tiff + "'");
    // Both files have the same name in different folders, which forces the _2 suffix and makes the
    // paths in the log tell them apart.
    const QString first = raw("my raws/shot one.NEF");
    const QString second = raw("other/shot one.NEF");
    RawImporter importer(converter.program);
    // Recorded rather than checked inside the callback, because a preview can be shown only where
    // Qt reads TIFF.
    bool previewShown = false;
    importer.setDialogRunner([&](RawAdjust& dialog) {
        previewShown = !dialog.viewer()->label()->pixmap(Qt::ReturnByValue).isNull();
        EXPECT_EQ(dialog.windowTitle(), "Raw parameter adjustment");
        EXPECT_EQ(dialog.currentRow(), 0);
        EXPECT_EQ(dialog.slider()->value(), 1);
        auto* list = dialog.findChild<QListView*>("pFileListView");
        EXPECT_EQ(list->model()->rowCount(), 2);
        EXPECT_EQ(list->model()->index(1, 0).data().toString(), "shot one.NEF");
        // Released where it starts: the first file's exposure becomes 1.
        dialog.OnSliderUpdate();
        return int(QDialog::Accepted);
    });
    importer.setWarning([](const QString& text) { ADD_FAILURE() << "warning: " << text.toStdString(); });

    const QStringList result = importer.convert(nullptr, {first, second}, output);
    const QString firstOut = QDir(output).filePath("shot one.tiff");
    const QString secondOut = QDir(output).filePath("shot one_2.tiff");
    EXPECT_EQ(result, (QStringList{firstOut, secondOut}));
    // The log gives the order: a preview when the dialog opens, another at the slider's exposure,
    // then the final runs in input order. Exposure 1 gives brightness 2 for the first file; the
    // second was never selected and keeps exposure 0, brightness 1.
    EXPECT_EQ(converter.calls(), (std::vector<Call>{previewCall(first), adjustCall(first, "2.000000"),
                                                    finalCall(first, "2.000000"), finalCall(second, "1.000000")}));
    // The converter's output is stored byte for byte, not decoded and saved again.
    EXPECT_EQ(bytes(firstOut), bytes(tiff));
    EXPECT_EQ(bytes(secondOut), bytes(tiff));
    if (qtReadsTiff())
    {
        EXPECT_TRUE(previewShown);
    }
}

TEST_F(RawImportTest, CancelLeavesNoPreviewBehind)
{
    StandIn converter(dir.path(), "cat '" + tiff + "'");
    const QString first = raw("a/one.NEF");
    RawImporter importer(converter.program);
    importer.setDialogRunner([](RawAdjust&) { return int(QDialog::Rejected); });
    EXPECT_TRUE(importer.convert(nullptr, {first, raw("a/two.NEF")}, output).isEmpty());
    // Rejecting the dialog ends the import before any final run; only the preview of the first
    // file was made.
    EXPECT_EQ(converter.calls(), (std::vector<Call>{previewCall(first)}));
    // Hidden files are listed too, so a temporary preview under a dotted name would be noticed.
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden), QStringList());
    // An empty input list returns at once, which the unchanged number of runs confirms.
    EXPECT_TRUE(importer.convert(nullptr, {}, output).isEmpty());
    EXPECT_EQ(converter.calls().size(), 1u);
}

// Importing the same RAW files again, unchanged and alike, uses their conversions; a changed
// file or exposure is converted again under its earlier name. Nothing piles up.
TEST_F(RawImportTest, AnUnchangedFileKeepsItsConversion)
{
    StandIn converter(dir.path(), "cat '" + tiff + "'");
    const QString shot = raw("card/shot.NEF");
    const QString other = raw("card/other.NEF");
    RawImporter importer(converter.program);
    // Captured by reference below, so changing it later changes what the next import's dialog
    // sets.
    double exposure = 0;
    importer.setDialogRunner([&](RawAdjust& dialog) {
        dialog.slider()->setValue(static_cast<int>(exposure));
        dialog.OnSliderUpdate();
        return int(QDialog::Accepted);
    });
    importer.setWarning([](const QString& text) { ADD_FAILURE() << "warning: " << text.toStdString(); });
    const QStringList expected = {QDir(output).filePath("shot.tiff"), QDir(output).filePath("other.tiff")};
    // Each conversion has a .source file beside it. The list is in name order, to match the sorted
    // folder listings below.
    const QStringList files = {"other.tiff", "other.tiff.source", "shot.tiff", "shot.tiff.source"};
    // Counts conversions only: previews run on every import, even when all files are reused, and
    // are recognised by "-h".
    auto finalRuns = [&] {
        int runs = 0;
        for (const Call& call : converter.calls())
            runs += !call.contains("-h");
        return runs;
    };

    EXPECT_EQ(importer.convert(nullptr, {shot, other}, output), expected);
    EXPECT_EQ(finalRuns(), 2);
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);

    // Again, alike: no new conversion.
    EXPECT_EQ(importer.convert(nullptr, {shot, other}, output), expected);
    EXPECT_EQ(finalRuns(), 2);
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);

    // A changed file is converted again, into its earlier conversion.
    testenv::writeFile(shot.toStdString(), "raw, taken again");
    EXPECT_EQ(importer.convert(nullptr, {shot, other}, output), expected);
    // Two runs from the first import plus one for the changed file; the other file is reused.
    EXPECT_EQ(finalRuns(), 3);
    // Another exposure of the first file too.
    exposure = 2;
    // The dialog changes only its current row, the first file. The other stays at exposure 0 and
    // is reused, so one run is added.
    EXPECT_EQ(importer.convert(nullptr, {shot, other}, output), expected);
    EXPECT_EQ(finalRuns(), 4);
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);

    // Only the program's conversions go; files it did not make stay, hidden ones too.
    for (const char* name : {".hidden", "notes.txt", "mine.tiff"})
        testenv::writeFile(QDir(output).filePath(name).toStdString(), "the user's");
    // The second argument lists the conversions to keep, here other.tiff. shot.tiff goes together
    // with its .source file, while mine.tiff, which has no such file, stays.
    removeRawConversions(output, {expected[1]});
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{".hidden", "mine.tiff", "notes.txt", "other.tiff", "other.tiff.source"}));
}

// The slow branch uses exec, so sleep replaces the shell and stopping the process leaves no child
// holding its output open.
TEST_F(RawImportTest, FailedAndStuckConversionsAreLeftOutWithOneWarning)
{
    // Fails on "bad" files, hangs on "slow" ones after printing part of a picture.
    StandIn converter(dir.path(), "case \"$in\" in\n"
                                  "  *bad*) echo broken >&2; exit 3;;\n"
                                  "  *slow*) head -c 64 '" + tiff + "'; exec sleep 600;;\n"
                                  "esac\n"
                                  "cat '" + tiff + "'");
    // A good file comes last, to show that the import goes on after a failure and after a timeout.
    const QStringList inputs = {raw("good.NEF"), raw("bad.NEF"), raw("slow.NEF"), raw("fine.NEF")};
    RawImporter importer(converter.program);
    // Long enough for a quick stand-in on a loaded machine, far below the hanging one's 600 s
    // and the default 30 s.
    importer.setTimeLimit(2000);
    // If setTimeLimit had no effect, the slow file alone would take the default time and exceed
    // the 20 s checked below.
    static_assert(2000 * 10 < RawConverter::defaultTimeLimitMs, "an ignored limit must fail the bound");
    importer.setDialogRunner([](RawAdjust&) { return int(QDialog::Accepted); });
    QStringList warnings;
    importer.setWarning([&](const QString& text) { warnings << text; });

    QElapsedTimer clock;
    clock.start();
    const QStringList result = importer.convert(nullptr, inputs, output);
    // The stuck conversion is stopped at the limit set (the run takes 2 s on an idle machine),
    // not at the default limit nor later: a hang detector of ten times that, below the default.
    EXPECT_LT(clock.elapsed(), 2000 * 10);
    EXPECT_EQ(result, (QStringList{QDir(output).filePath("good.tiff"), QDir(output).filePath("fine.tiff")}));
    // ASSERT rather than EXPECT, since the lines below index the first warning. One message covers
    // both failures.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains("bad.NEF"));
    EXPECT_TRUE(warnings[0].contains("slow.NEF"));
    EXPECT_FALSE(warnings[0].contains("good.NEF"));
    EXPECT_FALSE(QFile::exists(QDir(output).filePath("bad.tiff")));
    // The slow run had already printed 64 bytes; a partial picture must not remain under the final
    // name.
    EXPECT_FALSE(QFile::exists(QDir(output).filePath("slow.tiff")));

    // No converter at all: nothing converted, every file named.
    RawImporter missing(dir.filePath("no such converter"));
    missing.setDialogRunner([](RawAdjust&) { return int(QDialog::Accepted); });
    warnings.clear();
    missing.setWarning([&](const QString& text) { warnings << text; });
    EXPECT_TRUE(missing.convert(nullptr, {raw("never converted.NEF")}, output).isEmpty());
    EXPECT_EQ(warnings.size(), 1);
}

TEST_F(RawImportTest, ChoosingAFileRedoesItsPreview)
{
    StandIn converter(dir.path(), "cat '" + tiff + "'");
    // The dialog works on these records through pointers and writes exposures into them. They are
    // declared before it and so outlive it.
    RawParams a{raw("a.NEF"), QDir(dir.path()).filePath("a.tiff"), 0, 16, QString()};
    // A fractional exposure, to tell the stored value from the slider's whole steps.
    RawParams b{raw("b.NEF"), QDir(dir.path()).filePath("b.tiff"), -3.7, 16, QString()};
    RawAdjust dialog;
    dialog.setData(nullptr, {&a, &b}, converter.program);
    auto* list = dialog.findChild<QListView*>("pFileListView");
    dialog.itemClicked(list->model()->index(1, 0));
    EXPECT_EQ(dialog.currentRow(), 1);
    EXPECT_EQ(dialog.slider()->value(), -3);
    // Opening the dialog ran nothing; choosing the row did. The brightness is 1 - 3.7 / 5 = 0.26,
    // so setting the slider to -3 did not overwrite the stored exposure, which would have given
    // 0.4.
    EXPECT_EQ(converter.calls(), (std::vector<Call>{adjustCall(b.input, "0.260000")}));

    dialog.slider()->setValue(4);
    dialog.OnSliderUpdate();
    // The slider's value goes to the chosen record only, and 4 gives brightness 8.
    EXPECT_EQ(b.exposure, 4);
    EXPECT_EQ(a.exposure, 0);
    EXPECT_EQ(converter.calls().back(), adjustCall(b.input, "8.000000"));

    FileListModel names;
    names.setList({"x/one.NEF", "two.CR2"});
    for (int role : {0, 1, 33, 256})
        EXPECT_EQ(names.index(0, 0).data(role).toString(), "one.NEF") << role;
    EXPECT_FALSE(names.index(0, 0).data(Qt::ToolTipRole).isValid());
    // The list is flat: an item has no rows of its own, as Qt expects of list models.
    EXPECT_EQ(names.rowCount(names.index(0, 0)), 0);
}

TEST(ImgViewerTest, FitZoomAndPan)
{
    editorApplication();
    ImgViewer viewer(nullptr, false);
    viewer.resize(400, 300);
    viewer.show();
    // Twice as wide as the viewer and equally high, so the width decides the fit.
    QPixmap picture(800, 300);
    picture.fill(Qt::darkCyan);
    viewer.setPixmap(picture);
    EXPECT_FLOAT_EQ(viewer.scale(), viewfit::fitScale(viewer.size(), picture.size()));
    // The scaled width is cut to whole pixels, not rounded.
    EXPECT_EQ(viewer.label()->pixmap(Qt::ReturnByValue).width(), static_cast<int>(800 * viewer.scale()));

    // Sends the event straight to the viewport, so the zoom is done when this returns. A delta of
    // 120 is one notch of a common wheel.
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(10, 10), viewer.mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewer.viewport(), &event);
    };
    const float fitted = viewer.scale();
    // One notch in multiplies by 1.25 and one out by 0.8, which cancel. In, out, out therefore
    // ends at 0.8 of the fitted scale, and a zero delta changes nothing.
    wheel(120);
    EXPECT_FLOAT_EQ(viewer.scale(), fitted * 1.25f);
    wheel(-120);
    wheel(-120);
    EXPECT_FLOAT_EQ(viewer.scale(), fitted * 1.25f * 0.8f * 0.8f);
    wheel(0);
    EXPECT_FLOAT_EQ(viewer.scale(), fitted * 1.25f * 0.8f * 0.8f);

    // Zoomed in, a drag moves the picture with the pointer.
    for (int i = 0; i < 20; ++i)
        wheel(120);
    // Zooming in is refused once the scale is above 3, but the step that crosses 3 is taken whole.
    // The scale thus ends between 3 and 3.75.
    EXPECT_GT(viewer.scale(), 3.0f);
    EXPECT_LT(viewer.scale(), 3.0f * 1.25f);
    const float top = viewer.scale();
    wheel(120);
    EXPECT_EQ(viewer.scale(), top) << "no zoom in above 3";
    // Lets pending layout work finish, since a scroll bar clamps values to its current range. At
    // this scale the picture is over 2400 pixels wide, so 500 leaves room on both sides.
    QApplication::processEvents();
    viewer.horizontalScrollBar()->setValue(500);
    sendDrag(viewer.viewport(), QEvent::MouseButtonPress, QPoint(200, 150));
    sendDrag(viewer.viewport(), QEvent::MouseMove, QPoint(230, 150));
    sendDrag(viewer.viewport(), QEvent::MouseButtonRelease, QPoint(230, 150));
    // The pointer went 30 pixels right and the picture followed, so the scroll position falls from
    // 500 to 470.
    EXPECT_EQ(viewer.horizontalScrollBar()->value(), 470);

    // A new size fits the picture again.
    viewer.resize(800, 300);
    QApplication::processEvents();
    EXPECT_FLOAT_EQ(viewer.scale(), viewfit::fitScale(viewer.size(), picture.size()));
}

// A 16-bit RGGB DNG: uncompressed CFA rows, a DNG version tag, little-endian TIFF layout.
QByteArray dng(int width, int height)
{
    // One directory entry, 12 bytes in the file: tag, type, count and a value field that must be
    // exactly four bytes. Longer data is stored elsewhere and the field holds its offset.
    struct Entry
    {
        uint16_t tag, type;
        uint32_t count;
        QByteArray value;
    };
    auto u16 = [](std::initializer_list<uint16_t> values) {
        QByteArray b;
        for (uint16_t v : values)
            b.append(char(v & 0xff)).append(char(v >> 8));
        return b;
    };
    auto u32 = [](uint32_t v) {
        QByteArray b;
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
        return b;
    };
    QByteArray pixels;
    // A ramp from left to right, with 3000 added where row and column are both even, the red
    // sites. At width 64 the largest value is 4000 + 200 * 62 + 3000 = 19400; from x = 294 on the
    // red sites would wrap around.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels += u16({uint16_t(4000 + 200 * x + ((x % 2 == 0 && y % 2 == 0) ? 3000 : 0))});
    // Eleven letters and the terminating zero, which TIFF counts as part of a string.
    const QByteArray model("Test Camera", 12);
    // TIFF wants entries in ascending tag order. A single 16-bit value is followed by a zero to
    // fill its four bytes. Tag 273, the pixel offset, stays empty because it depends on the number
    // of entries.
    std::vector<Entry> entries = {
        {254, 4, 1, u32(0)},           {256, 4, 1, u32(uint32_t(width))},
        {257, 4, 1, u32(uint32_t(height))}, {258, 3, 1, u16({16, 0})},
        {259, 3, 1, u16({1, 0})},      {262, 3, 1, u16({32803, 0})},
        {273, 4, 1, QByteArray()},     {277, 3, 1, u16({1, 0})},
        {278, 4, 1, u32(uint32_t(height))}, {279, 4, 1, u32(uint32_t(pixels.size()))},
        {284, 3, 1, u16({1, 0})},      {33421, 3, 2, u16({2, 2})},
        {33422, 1, 4, QByteArray("\x00\x01\x01\x02", 4)}, {50706, 1, 4, QByteArray("\x01\x04\x00\x00", 4)},
        {50708, 2, uint32_t(model.size()), model}};
    // A count, the entries and the offset of the next directory: 2 + 12 * 15 + 4 = 186 bytes.
    // After the 8-byte header the model starts at 194 and the pixels at 206.
    const uint32_t ifdSize = 2 + 12 * uint32_t(entries.size()) + 4;
    const uint32_t modelOffset = 8 + ifdSize;
    const uint32_t pixelOffset = modelOffset + uint32_t(model.size());
    QByteArray file("II");
    file += u16({42}) + u32(8) + u16({uint16_t(entries.size())});
    for (Entry& e : entries)
    {
        // Puts the two offsets in place: the pixels for 273, the model string for 50708. Other
        // values are written as they stand.
        QByteArray value = e.tag == 273 ? u32(pixelOffset) : e.tag == 50708 ? u32(modelOffset) : e.value;
        file += u16({e.tag, e.type}) + u32(e.count) + value;
    }
    // The zero says that no further directory follows. The model and then the pixels must come in
    // this order to match the offsets.
    file += u32(0) + model + pixels;
    return file;
}

TEST(RawDcrawTest, DngBecomesA16BitPicture)
{
    const QString dcraw = QStandardPaths::findExecutable("dcraw");
    if (dcraw.isEmpty())
        GTEST_SKIP() << "dcraw is not installed (package dcraw, see scripts/install-deps.sh)";
    editorApplication();
    QTemporaryDir dir;
    const QString input = dir.filePath("bayer.dng");
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(dng(64, 48));
    file.close();

    RawConverter converter(dcraw);
    RawParams record{input, dir.filePath("bayer.tiff"), 0, 16, QString()};
    ASSERT_TRUE(converter.convert(record, record.output, false, false, 0, 16));
    // Without IMREAD_UNCHANGED OpenCV would reduce the picture to 8 bits and hide a wrong depth.
    const cv::Mat decoded = cv::imread(record.output.toStdString(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(decoded.depth(), CV_16U);
    EXPECT_EQ(decoded.cols, 64);
    EXPECT_EQ(decoded.rows, 48);
    // Skips only here, as OpenCV's checks above do not need Qt's TIFF plugin.
    SKIP_WITHOUT_TIFF_READER();
    const QImage picture(record.output);
    EXPECT_EQ(picture.size(), QSize(64, 48));
    // Qt holds 16-bit colour as four channels of 16 bits, hence 64 bits per pixel.
    EXPECT_EQ(picture.depth(), 64);
}

// The gallery's own conversion: the converter named dcraw on the search path, outputs in the
// working folder's RAW folder.
TEST_F(RawImportTest, GalleryConvertsThroughDcrawOnThePath)
{
    // Comes before any process-wide change, so a skipped test has nothing to undo.
    SKIP_WITHOUT_TIFF_READER();
    const QString bin = dir.filePath("bin");
    QDir().mkpath(bin);
    StandIn converter(bin, "cat '" + tiff + "'", "dcraw");
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.toLocal8Bit() + ":" + oldPath);
    ImageCache::destroyInstance();
    ASSERT_TRUE(ImageCache::setCacheDir(dir.filePath("cache/")));
    // A fresh project, so its picture list holds only what this import adds.
    lumivaste::projectDocument() = std::make_shared<TyxData>();
    // Of the Documents folder all tests share: an earlier run's conversion would take the name.
    QDir(lumivaste::rawFolder()).removeRecursively();

    {
        // The gallery is a child of this window and dies with it at the end of the block, before
        // the project and the cache are taken away below.
        QWidget mainWindow;
        auto* gallery = new GalleryDockWidget(&mainWindow, "Gallery");
        const QString input = raw("card/IMG_1.CR2");
        // Stands in for the file dialog: it returns the chosen file and reports the RAW filter
        // through the pointer.
        gallery->setOpenFilesPrompt([&](QWidget*, const QString&, const QString&, const QString&, QString* filter) {
            *filter = GalleryDockWidget::rawFilter;
            return QStringList{input};
        });
        // Must be set up before the import starts, since the call below does not return until its
        // dialog is answered.
        auto answer = testenv::answerNextDialog("OK");
        ASSERT_TRUE(QMetaObject::invokeMethod(gallery, "addImgToList"));
        EXPECT_TRUE(answer->answered) << answer->error.toStdString();
        const QString converted = QDir(lumivaste::rawFolder()).filePath("IMG_1.tiff");
        EXPECT_EQ(lumivaste::projectDocument()->imagePaths(), QStringList{converted});
        EXPECT_EQ(gallery->pictureModel()->rowCount(), 1);
        // One preview for the dialog and one final conversion.
        EXPECT_EQ(converter.calls().size(), 2u);
    }
    qputenv("PATH", oldPath);
    lumivaste::projectDocument().reset();
    ImageCache::destroyInstance();
}

} // namespace
