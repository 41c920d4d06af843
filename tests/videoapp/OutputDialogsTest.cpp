// The render's dialogs offscreen: output settings, the GPU check over faked driver calls, the
// render's arguments and the parameter file manager.

#include "CudaDeviceCheck.h"
#include "DialogAnswer.h"
#include "InputViewsSupport.h"
#include "OutputConfig.h"
#include "ParameterStichWidget.h"
#include "RenderArguments.h"
#include "SaveToLocalFileDlg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <sstream>

namespace
{

// mkpath also succeeds when the folder is already there. The folder is not emptied, so files from
// an earlier run can still be in it.
QString scratchFolder(const QString& name)
{
    const QString folder = QDir::tempPath() + "/output-dialogs-" + name;
    QDir().mkpath(folder);
    return folder;
}

// Every configuration writes its file when it goes, and the next one reads it: each case starts
// from the defaults of a first start instead of from what the cases before it chose.
void forgetStoredConfig()
{
    // Has to run before the case constructs its OutputConfig, because the constructor is what
    // reads the file.
    QFile::remove(OutputConfig::filePath());
}

// Opens a message box through `action`, answers it with OK and returns what it showed.
template <typename Action>
std::shared_ptr<const testenv::DialogAnswer> answeredBox(Action action)
{
    // The answer is arranged before the action runs, since the box opens inside action() and has
    // to be answered there. The returned record tells whether that worked, and holds the error,
    // title and text.
    auto answer = testenv::answerNextDialog("OK");
    action();
    return answer;
}

} // namespace

// The dialog writes a choice into the config as soon as it is made, so cancelling has nothing to
// undo and keeps the last size.
TEST(OutputSettingsDialog, ResolutionSetsSizeAndConfigAlsoWhenCancelled)
{
    inputviews::application();
    forgetStoredConfig();
    OutputConfig config;
    // The dialog works on the caller's config through this pointer. The config is declared first
    // and therefore outlives the dialog.
    saveToLocalFileDlg dialog(&config, {"No Audio"}, nullptr);
    auto* list = dialog.findChild<QComboBox*>("pResolutionCombox");
    auto* widthField = dialog.findChild<QLineEdit*>("pPanoWidthLineEdit");
    auto* heightField = dialog.findChild<QLineEdit*>("pPanoHeightLineEdit");
    ASSERT_TRUE(list && widthField && heightField);
    EXPECT_EQ(list->count(), 4);
    EXPECT_FALSE(widthField->isEnabled());

    // The heights are half the widths. A combo box signals only when its index really changes, so
    // the list starts with entry 1 and reaches entry 0 later, coming from entry 2. It ends on
    // entry 2, which the checks after reject() rely on.
    const struct
    {
        int index, width, height;
    } cases[] = {{1, 3072, 1536}, {3, 6144, 3072}, {2, 4096, 2048}, {0, 2048, 1024}, {2, 4096, 2048}};
    for (const auto& c : cases)
    {
        list->setCurrentIndex(c.index);
        EXPECT_EQ(dialog.width, c.width) << c.index;
        EXPECT_EQ(dialog.height, c.height) << c.index;
        EXPECT_EQ(widthField->text(), QString::number(c.width));
        EXPECT_EQ(heightField->text(), QString::number(c.height));
        EXPECT_EQ(config.panoWidth, c.width);
        EXPECT_EQ(config.panoHeight, c.height);
        EXPECT_EQ(config.resIndex, c.index);
    }
    dialog.reject();
    EXPECT_EQ(config.panoWidth, 4096);
    EXPECT_EQ(config.resIndex, 2);
}

// accept() checks the bit rate before the folder. At the first attempt both are wrong, and the
// message about the rate is the one expected; the folder message follows once the rate is valid.
TEST(OutputSettingsDialog, OkRefusesNoBitRateAndAMissingFolder)
{
    inputviews::application();
    const QString folder = scratchFolder("ok");
    forgetStoredConfig();
    OutputConfig config;
    // The scratch folder exists but its subfolder "missing" is never created, so the directory
    // part of this path fails the check.
    config.saveFilePath = folder + "/missing/out.mp4";
    saveToLocalFileDlg dialog(&config, {"No Audio"}, nullptr);
    auto* rate = dialog.findChild<QLineEdit*>("pCodecLineEdit");
    ASSERT_NE(rate, nullptr);

    // An empty field counts as rate 0, and the config follows at once without waiting for OK.
    rate->clear();
    EXPECT_EQ(dialog.bitRate, 0);
    EXPECT_EQ(config.codecRate, 0);
    auto noRate = answeredBox([&] { dialog.accept(); });
    EXPECT_TRUE(noRate->answered) << noRate->error.toStdString();
    EXPECT_EQ(noRate->title, "Warning");
    EXPECT_EQ(noRate->text, "Must be greater than 0!");
    // result() becomes Accepted only when the dialog really closes with OK, so this shows that the
    // refusal left accept() early.
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    QTest::keyClicks(rate, "8000");
    EXPECT_EQ(config.codecRate, 8000);
    auto noFolder = answeredBox([&] { dialog.accept(); });
    EXPECT_EQ(noFolder->title, "warn");
    EXPECT_EQ(noFolder->text, "The directory does not exist!");
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    // Typed in the picker: the path reaches the dialog and the config at once.
    auto* pathEdit = dialog.findChild<QWidget*>("pSaveParaLineEdit")->findChild<QLineEdit*>();
    // An empty path is refused with the same message as a missing folder.
    pathEdit->clear();
    auto empty = answeredBox([&] { dialog.accept(); });
    EXPECT_EQ(empty->text, "The directory does not exist!");
    QTest::keyClicks(pathEdit, folder + "/new.mp4");
    EXPECT_EQ(dialog.getSaveFilePath(), folder + "/new.mp4");
    EXPECT_EQ(config.saveFilePath, folder + "/new.mp4");
    dialog.accept(); // the file itself need not exist
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(OutputSettingsDialog, LogoPercentAndAngle)
{
    inputviews::application();
    forgetStoredConfig();
    OutputConfig config;
    config.logoFov = 37;
    saveToLocalFileDlg dialog(&config, {"No Audio"}, nullptr);
    auto* percent = dialog.findChild<QSpinBox*>();
    ASSERT_NE(percent, nullptr);
    EXPECT_EQ(percent->value(), 20);
    // Filling the spin box must not write back. The shown 20 percent would turn the stored 37 into
    // 36 merely by opening the dialog.
    EXPECT_EQ(config.logoFov, 37);
    EXPECT_FALSE(percent->isEnabled()); // logo off
    // setValue works on a disabled spin box too; being disabled only blocks the user's input.
    percent->setValue(25);
    EXPECT_EQ(config.logoFov, 45);

    // value(0) returns null for an empty list, so a missing box ends in the assertion below
    // instead of an out-of-range access.
    auto* logoBox = dialog.findChildren<QCheckBox*>().value(0);
    ASSERT_NE(logoBox, nullptr);
    logoBox->click();
    EXPECT_TRUE(config.logoUsage);
    EXPECT_TRUE(percent->isEnabled());
}

// The expectations hold only on a machine without Quick Sync, NVENC and a usable CUDA device;
// elsewhere the refusals checked here would not appear.
TEST(OutputSettingsDialog, UnavailableEncodersAndGpuAreRefused)
{
    inputviews::application();
    forgetStoredConfig();
    OutputConfig config;
    config.codecFormat = -1; // never chosen
    saveToLocalFileDlg dialog(&config, {"No Audio", "a.mp4", "b.mp4"}, nullptr);
    // First use without Quick Sync here: X264.
    EXPECT_EQ(config.codecFormat, 0);
    EXPECT_EQ(dialog.encoderIndex, 0);
    // Entry 1 is the first video. With videos in the list it is preselected, while a list of just
    // "No Audio" leaves the index at 0.
    EXPECT_EQ(dialog.audioIndex, 1);

    auto* encoders = dialog.findChild<QComboBox*>("pCodecFormatComboBox");
    const struct
    {
        int index;
        const char* text;
    } refused[] = {{2, "Sorry, Nvidia NVENC is not supported by this computer!"},
                   {1, "Sorry, Intel Quick Sync Video is not supported by this computer!"}};
    for (const auto& r : refused)
    {
        // The check hangs on the index change, so setting the index from code opens the box as
        // well. After the refusal the list, the dialog and the config must agree on entry 0 again,
        // which is also where the next round starts.
        auto box = answeredBox([&] { encoders->setCurrentIndex(r.index); });
        EXPECT_TRUE(box->answered) << box->error.toStdString();
        EXPECT_EQ(box->title, "Warning");
        EXPECT_EQ(box->text, r.text);
        EXPECT_EQ(dialog.encoderIndex, 0);
        EXPECT_EQ(config.codecFormat, 0);
        EXPECT_EQ(encoders->currentIndex(), 0);
    }

    auto* gpu = dialog.findChild<QCheckBox*>("pCudaSpeedCheckBox");
    ASSERT_NE(gpu, nullptr);
    EXPECT_FALSE(gpu->isChecked());
    auto about = answeredBox([&] { gpu->click(); });
    EXPECT_TRUE(about->answered) << about->error.toStdString();
    EXPECT_EQ(about->title, "About Us");
    // The refusal says why, in the check's own words (here no driver, or no device code).
    std::string reason;
    // The check is run a second time directly to get its reason, because the text depends on the
    // machine and cannot be written out here.
    ASSERT_FALSE(checkCudaDevice(&reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(about->text, "Sorry, Cuda is not supported by this computer!\n" + QString::fromStdString(reason));
    // The click had already ticked the box, so the refusal must take the tick back and leave the
    // config's flag off.
    EXPECT_FALSE(gpu->isChecked());
    EXPECT_FALSE(config.isCuda);
}

// Entry 2 is NVENC, which the case above sees refused when it is picked. Coming from the stored
// config it is shown without a check and without a box.
TEST(OutputSettingsDialog, StoredChoicesAreShownAsTheyAre)
{
    inputviews::application();
    forgetStoredConfig();
    OutputConfig config;
    config.codecFormat = 2; // checked only when the user picks an entry
    config.qualify = 2;
    config.codecRate = 9000;
    saveToLocalFileDlg dialog(&config, {"No Audio"}, nullptr);
    EXPECT_EQ(dialog.encoderIndex, 2);
    EXPECT_EQ(dialog.findChild<QComboBox*>("pCodecFormatComboBox")->currentIndex(), 2);
    EXPECT_EQ(dialog.qualityIndex, 2);
    EXPECT_EQ(dialog.bitRate, 9000);
    EXPECT_EQ(dialog.audioIndex, 0);
    // The choice handed to the render has to carry the stored values even though the user touched
    // nothing.
    const RenderChoice choice = dialog.renderChoice();
    EXPECT_EQ(choice.encoderIndex, 2);
    EXPECT_EQ(choice.bitRateKbps, 9000);
}

namespace
{

// A faked driver: `devices` devices, each with `memory` bytes, a driver of `version`.
struct FakeDriver
{
    // The order of these members matters: the GPU case fills them by position in a braced list,
    // with 0 for memoryQueries.
    int initResult = 0;
    int devices = 2;
    int version = 0;
    unsigned long long memory = 0;
    int memoryQueries = 0;
    int capability = 75; // 10 x major + minor
};
// At namespace scope so that the lambdas below can reach it without a capture. Being shared, it is
// reset before each check.
FakeDriver fake;

cudacheck::DriverCalls fakeCalls()
{
    cudacheck::DriverCalls calls;
    calls.init = [](unsigned int) { return fake.initResult; };
    calls.deviceGetCount = [](int* count) {
        *count = fake.devices;
        return 0;
    };
    // The handle is simply the ordinal. The calls that take a handle ignore it, so the faked
    // devices are all alike.
    calls.deviceGet = [](int* device, int ordinal) {
        *device = ordinal;
        return 0;
    };
    calls.driverGetVersion = [](int* version) {
        *version = fake.version;
        return 0;
    };
    // Counts its calls, which lets the case see whether the check went on past the first device.
    calls.deviceTotalMem = [](std::size_t* bytes, int) {
        ++fake.memoryQueries;
        *bytes = static_cast<std::size_t>(fake.memory);
        return 0;
    };
    calls.deviceGetAttribute = [](int* value, int attribute, int) {
        // A capability of 75 is handed out as major 7 and minor 5. Any other attribute returns an
        // error code, so a query for something unexpected does not pass unnoticed as success.
        if (attribute == cudacheck::kAttributeComputeCapabilityMajor)
            *value = fake.capability / 10;
        else if (attribute == cudacheck::kAttributeComputeCapabilityMinor)
            *value = fake.capability % 10;
        else
            return 1;
        return 0;
    };
    return calls;
}

} // namespace

TEST(GpuCheck, MemoryDriverAndArchitectureFloors)
{
    const int floor = 12080;
    const int built = 75;
    // The limits are inclusive: 912680550 bytes pass and one byte less fails, and a driver exactly
    // at the floor passes while floor - 10 does not. The failing rows are otherwise sound, so each
    // line of output belongs to one cause.
    const struct
    {
        int initResult, devices, version, capability;
        unsigned long long memory;
        bool passes;
        const char* line;
    } cases[] = {
        {0, 2, floor, 75, 912680550ULL, true, ""},
        {0, 2, floor + 10, 86, 8ULL << 30, true, ""},
        {0, 2, floor, 75, 912680549ULL, false, "CUDA mem < len! mem = 912680549;len = 912680550\n"},
        {0, 1, floor - 10, 75, 8ULL << 30, false, "CUDA driver version too low\n"},
        {0, 0, floor, 75, 8ULL << 30, false, "CUDA DeviceGetCount failed! count=0\n"},
        {100, 1, floor, 75, 8ULL << 30, false, "CUDA init failed\n"},
        // A Pascal card cannot load kernels built for Turing and newer.
        {0, 1, floor, 61, 8ULL << 30, false, "CUDA compute capability too low! device 0 has 6.1, needs 7.5\n"},
        {0, 2, floor, 72, 8ULL << 30, false, "CUDA compute capability too low! device 0 has 7.2, needs 7.5\n"},
    };
    for (const auto& c : cases)
    {
        // A fresh driver for each row, which also sets the query counter back to 0.
        fake = FakeDriver{c.initResult, c.devices, c.version, c.memory, 0, c.capability};
        std::ostringstream out;
        EXPECT_EQ(cudacheck::checkDevices(fakeCalls(), floor, built, out), c.passes) << c.line;
        // The whole output is compared. A failing check may therefore print just one line, also in
        // the rows with two equally unfit devices: it stops at the first of them.
        EXPECT_EQ(out.str(), c.line);
        if (c.passes)
        {
            EXPECT_EQ(fake.memoryQueries, c.devices); // every device is checked
        }
    }

    // Without a driver library the entry points stay empty.
    std::ostringstream out;
    // Default DriverCalls have no functions to call, so the check has to notice that before
    // calling init; it reports the same line as a failed init.
    EXPECT_FALSE(cudacheck::checkDevices(cudacheck::DriverCalls{}, floor, built, out));
    EXPECT_EQ(out.str(), "CUDA init failed\n");
    // The floor is the runtime the kernels were built with, never below the oldest CUDA 7 driver,
    // and the architecture floor is the one the device code was built for (none without it).
    const int required = cudacheck::requiredDriverVersion();
    // 0 stands for a build without device code, in which case there is no architecture floor
    // either.
    EXPECT_TRUE(required == 0 || required >= 7000) << required;
    if (required == 0)
    {
        EXPECT_EQ(cudacheck::requiredComputeCapability(), 0);
    }
}

// The architecture floor comes from the architectures the build names, also where it names them
// as "all", "all-major" or "native" (which once gave no number and refused every card); a list
// without any architecture refuses none for its age.
TEST(GpuCheck, ArchitectureFloorOfTheBuildsArchitectures)
{
    // The floor is the lowest architecture after the names are resolved with the lists passed in
    // the command: "86-real;75-virtual" gives 75, "all" gives 35 from ALL, "all-major" gives 50
    // from ALL_MAJOR, and "89;native" gives 86 because NATIVE is below 89.
    const struct
    {
        const char* architectures;
        int floor;
    } cases[] = {{"75", 75},     {"86-real;75-virtual", 75}, {"all", 35}, {"all-major", 50},
                 {"native", 86}, {"89;native", 86},          {"", 0}};
    for (const auto& c : cases)
    {
        // The single quotes keep the shell from treating the semicolons in the lists as command
        // ends. The -D definitions must stand before -P, or the script would not see them.
        // Standard error is merged in, so a message written there is captured too.
        const std::string command = std::string("cmake -D 'ARCHITECTURES=") + c.architectures +
                                    "' -D 'ALL=35-real;37-real;50-real;90' -D 'ALL_MAJOR=50-real;60-real;90' "
                                    "-D 'NATIVE=86-real' -P '" SPH_PROJECT_DIR
                                    "/cmake/CudaArchitectureFloor.cmake' 2>&1";
        std::string output;
        // If the command cannot be started, output stays empty and the comparison below fails. It
        // also needs cmake on the path.
        if (FILE* pipe = popen(command.c_str(), "r"))
        {
            char buffer[256];
            // fgets hands over at most 255 characters at a time, so longer output arrives in
            // pieces and is joined.
            while (fgets(buffer, sizeof(buffer), pipe))
                output += buffer;
            pclose(pipe);
        }
        EXPECT_EQ(output, "floor " + std::to_string(c.floor) + "\n") << c.architectures;
    }
}

TEST(RenderArguments, FromTheWindowAndTheDialog)
{
    forgetStoredConfig();
    OutputConfig config;
    config.logoFov = 40;
    config.logoFilePath = QString::fromUtf8("/logos/nadir \xc3\xa9.png");
    const QStringList videos = {"/rig/a.mp4", QString::fromUtf8("/rig/\xc3\xa9/b.mp4"), "/rig/c.mp4"};
    RenderChoice choice;
    choice.outputPath = "/out/pano.mp4";
    choice.width = 2048;
    choice.height = 1024;
    choice.bitRateKbps = 15000;

    // The offsets are added to the start frame, giving 100, 112 and 97, and the frame count is the
    // end less the start: 400 - 100 = 300.
    const RenderArguments a =
        makeRenderArguments(videos, {0, 12, -3}, 100, 400, choice, config, "/docs/param.xml", "/docs/project.xml");
    EXPECT_EQ(a.startFrames, (std::vector<int>{100, 112, 97}));
    EXPECT_EQ(a.frameCount, 300);
    EXPECT_EQ(a.videoPaths[1], "/rig/\xc3\xa9/b.mp4");
    EXPECT_EQ(a.audioIndex, -1); // "No Audio"
    // The path is set in the config but left out while the logo is off; the angle is passed on
    // regardless.
    EXPECT_EQ(a.logoFile, "");   // logo off
    EXPECT_EQ(a.logoAngle, 40);
    EXPECT_EQ(a.blendType, 1);
    // Kilobits become bits: 15000 x 1000.
    EXPECT_EQ(a.videoBitRate, 15000000);
    {
        // Rates past what the task's int holds are bounded, never wrapped to a negative rate.
        RenderChoice large = choice;
        // 2147483 x 1000 still fits a 32-bit int, 2147484 x 1000 no longer does. Both sides of
        // that edge must give the cap, so the cap may not lie above 2147483000.
        for (const int kbps : {2147483, 2147484, 5000000, std::numeric_limits<int>::max()})
        {
            large.bitRateKbps = kbps;
            const RenderArguments bounded =
                makeRenderArguments(videos, {0, 12, -3}, 100, 400, large, config, "/docs/param.xml", "/docs/project.xml");
            EXPECT_EQ(bounded.videoBitRate, kMaxVideoBitRate) << kbps;
        }
    }
    EXPECT_EQ(a.paramFile, "/docs/param.xml");
    EXPECT_EQ(a.outputPath, "/out/pano.mp4");
    EXPECT_EQ(a.encoderName, "h264");
    EXPECT_EQ(a.preset, "medium");

    config.logoUsage = true;
    // The audio choice counts "No Audio" as 0, so choice 2 means video index 1 and choice 0 gives
    // -1. Encoder 5 and the qualities 7 and -1 lie outside the lists and fall back to h264 and
    // medium.
    const struct
    {
        int audioChoice, encoderIndex, qualityIndex, audioIndex;
        const char* encoder;
        const char* preset;
    } cases[] = {{2, 1, 2, 1, "h264_qsv", "slow"},
                 {1, 2, 0, 0, "nvenc_h264", "fast"},
                 {3, 0, 7, 2, "h264", "medium"},
                 {0, 5, -1, -1, "h264", "medium"}};
    for (const auto& c : cases)
    {
        choice.audioChoice = c.audioChoice;
        choice.encoderIndex = c.encoderIndex;
        choice.qualityIndex = c.qualityIndex;
        const RenderArguments b = makeRenderArguments(videos, {0, 12, -3}, 0, 10, choice, config, "", "");
        EXPECT_EQ(b.audioIndex, c.audioIndex);
        EXPECT_EQ(b.encoderName, c.encoder);
        EXPECT_EQ(b.preset, c.preset);
        EXPECT_EQ(b.logoFile, "/logos/nadir \xc3\xa9.png");
    }

    // File names without their folders, behind a leading "No Audio". That entry is why a position
    // in this list is one higher than the video's index.
    EXPECT_EQ(audioSourceList(videos), (QStringList{"No Audio", "a.mp4", QString::fromUtf8("b.mp4"), "c.mp4"}));
    EXPECT_EQ(audioSourceList({}), QStringList{"No Audio"});
}

TEST(ParameterManager, ListSelectionAndDeleteRequests)
{
    inputviews::application();
    const QString folder = scratchFolder("params");
    const QStringList files = {folder + "/one.xml", folder + "/two.xml"};
    for (const QString& file : files)
        testenv::writeFile(file.toStdString(), "<Root/>");

    {
        // OK without a file list still closes the dialog with result 1, so callers have to look at
        // selectedFile() for an empty answer.
        ParameterStichWidget empty;
        empty.show();
        auto buttons = empty.findChildren<QPushButton*>();
        QPushButton* ok = nullptr;
        for (QPushButton* b : buttons)
            if (b->text() == "OK")
                ok = b;
        ASSERT_NE(ok, nullptr);
        QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_EQ(empty.result(), 1);
        EXPECT_TRUE(empty.selectedFile().isEmpty());
    }

    ParameterStichWidget widget;
    EXPECT_EQ(widget.windowTitle(), "Stitch Parameter Management");
    widget.setFileList(files);
    widget.show();
    auto* view = widget.findChild<QTableView*>();
    QPushButton* remove = nullptr;
    QPushButton* ok = nullptr;
    for (QPushButton* b : widget.findChildren<QPushButton*>())
    {
        // The delete button has no text, which is how it is told apart from OK here. Giving it a
        // caption would break this search.
        if (b->text().isEmpty())
            remove = b;
        else if (b->text() == "OK")
            ok = b;
    }
    ASSERT_TRUE(view && remove && ok);
    QAbstractItemModel* model = view->model();
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Created Date");
    EXPECT_EQ(model->data(model->index(1, 0)).toString(), "two.xml");
    EXPECT_FALSE(model->data(model->index(1, 2)).toString().isEmpty());
    EXPECT_EQ(model->data(model->index(0, 1), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    // Dragging is allowed from the name column but not from the date column.
    EXPECT_TRUE(model->flags(model->index(0, 0)) & Qt::ItemIsDragEnabled);
    EXPECT_FALSE(model->flags(model->index(0, 1)) & Qt::ItemIsDragEnabled);
    // Row 3 of a two-file model: nothing.
    ParameterModel two(files);
    EXPECT_FALSE(two.data(two.index(3, 0)).isValid());
    EXPECT_FALSE(two.data(model->index(0, 0)).isValid()); // another model's index

    // The cast picks the signal's int overload. The spy records each emission with its arguments,
    // here the row to delete.
    QSignalSpy requests(&widget, QOverload<int>::of(&ParameterStichWidget::delParameterConf));
    // Without a selected row there is nothing to delete, so the button starts disabled.
    EXPECT_FALSE(remove->isEnabled());
    for (int row : {1, 0})
    {
        // Item views take mouse events on their viewport, and visualRect() gives coordinates
        // within it. The widget must be shown beforehand so that the rows have a place.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(model->index(row, 0)).center());
        EXPECT_TRUE(remove->isEnabled());
        remove->click();
        // A request uses up the selection, so a second click cannot ask again before a row is
        // picked anew.
        EXPECT_FALSE(remove->isEnabled());
        ASSERT_EQ(requests.count(), row == 1 ? 1 : 2);
        EXPECT_EQ(requests.last().at(0).toInt(), row);
    }
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(widget.result(), 1);
    // The delete request for row 0 does not clear the chosen file: the last row clicked is still
    // what OK reports.
    EXPECT_EQ(widget.selectedFile(), files[0]);
}
