/*
 * Runs lens detection on small generated photos and checks the lens type, the two angles and the
 * lens circle it reports. Each photo is written to a folder, loaded as an OriginalImage, packed
 * into RGB888 rows and handed to the detector with its EXIF data and a camera list. A prompt that
 * counts its calls stands in for the dialog, so the tests can tell when the user would have been
 * asked. The last two tests drive the real dialog, first by itself and then as the default prompt.
 */
#include "LensAutoDetect.h"

#include "DialogAnswer.h"
#include "GuiApplication.h"
#include "Image.h"
#include "ImageTypeDlg.h"
#include "LensCircleDetector.h"
#include "LensFixtures.h"
#include "PhotoFixtures.h"

#include <QPushButton>
#include <QRadioButton>

using lumivaste::LensAutoDetect;

namespace
{

// Make and model have to match what writeCanonExif puts into a photo, or the crop factor is not
// found and detection turns to the prompt.
const char* const kCanonList = R"(<lensdatabase version="1"><cameras>
<camera cropfactor="1.0"><exif make="Canon" model="Canon EOS 5D"/></camera>
</cameras></lensdatabase>)";

class LensAutoDetectTest : public CacheFolderTest
{
protected:
    QString listPath;
    int prompts = 0;

    void SetUp() override
    {
        CacheFolderTest::SetUp();
        listPath = path("lens.xml");
        testenv::writeFile(listPath.toStdString(), kCanonList);
    }

    // A prompt that counts its calls and answers as given (false: the user cancelled).
    LensAutoDetect::ImageTypePrompt prompt(bool accept, int type = 0, double hfov = 0, double vfov = 0)
    {
        // The closure keeps a pointer to the fixture for the counter, so a detector holding it
        // must not outlive the test. On a cancel the three outputs stay untouched, and the angles
        // then come from the detector.
        return [this, accept, type, hfov, vfov](int* t, double* h, double* v) {
            ++prompts;
            if (accept)
            {
                *t = type;
                *h = hfov;
                *v = vfov;
            }
            return accept;
        };
    }

    // The start values are ones that no test expects as a result, so an output that detection
    // leaves unwritten shows up in the comparison.
    struct Result
    {
        int type = -5;
        double hfov = -1, vfov = -1;
        LensCircleRecord circle;
    };

    // The type goes in and comes out through the same field: with typeKnown set, the given type is
    // the one detection works from.
    Result detect(LensAutoDetect& detector, OriginalImage& photo, bool typeKnown, int type = -5)
    {
        Result r;
        r.type = type;
        const QImage* picture = photo.image();
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // by hand and the untouched result is returned.
        if (!picture)
        {
            ADD_FAILURE() << "no pixels for " << photo.path().toStdString();
            return r;
        }
        const std::vector<unsigned char> pixels = packRgb888Rows(*picture);
        detector.detect(pixels.data(), photo.exifData(), picture->width(), picture->height(), typeKnown, &r.type,
                        &r.hfov, &r.vfov, &r.circle);
        return r;
    }

    // A failed ASSERT leaves only this helper, and the calling test runs on.
    void loadPhoto(OriginalImage& photo, const QString& file)
    {
        photo.setPath(file);
        ASSERT_TRUE(photo.load());
    }
};

} // namespace

TEST_F(LensAutoDetectTest, ExifFocalLengthAndListedCropFactorGiveTheAngles)
{
    OriginalImage photo;
    const QString file = writePhoto(path("canon.jpg"), 600, 400);
    writeCanonExif(file);
    loadPhoto(photo, file);
    ASSERT_FALSE(photo.exifData().empty());

    double focal = 0, crop = -1;
    EXPECT_TRUE(LensAutoDetect::readExifLens(listPath, photo.exifData(), &focal, &crop));
    EXPECT_EQ(focal, 24);
    EXPECT_EQ(crop, 1.0);

    LensAutoDetect detector(listPath);
    detector.setImageTypePrompt(prompt(false));
    const Result r = detect(detector, photo, false);
    EXPECT_EQ(r.type, 0); // classified by the detector: bright borders, 73.74 below 80
    // The EXIF focal length of 24 mm and the listed crop factor of 1.0 give 2 atan(18 / 24) =
    // 73.74 across and 2 atan(12 / 24) = 53.13 down.
    EXPECT_NEAR(r.hfov, 73.74, 0.005);
    EXPECT_NEAR(r.vfov, 53.13, 0.005);
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(r.circle.boxWidth, 600);
    EXPECT_EQ(r.circle.radius, 0);
    EXPECT_EQ(detector.radius(), 0);
}

TEST_F(LensAutoDetectTest, WithoutUsableExifTheUserOrTheTypeDecides)
{
    // The first two photos carry no EXIF data. The third one does, but its row below names a list
    // that was never written, so its camera has no crop factor.
    OriginalImage landscape, portrait, unlisted;
    loadPhoto(landscape, writePhoto(path("plain.jpg"), 600, 400));
    loadPhoto(portrait, writePhoto(path("portrait.jpg"), 400, 600));
    const QString unlistedFile = writePhoto(path("unlisted.jpg"), 600, 400);
    writeCanonExif(unlistedFile);
    loadPhoto(unlisted, unlistedFile);
    ASSERT_TRUE(landscape.exifData().empty());

    struct Case
    {
        const char* name;
        OriginalImage* photo;
        const char* list;
        bool typeKnown;
        int typeIn;
        bool accept;
        int answerType;
        double answerH, answerV;
        int prompts;
        int type;
        double hfov, vfov;
    };
    // The smaller angle belongs to the shorter side and the longer side is scaled by the
    // proportions: 50 * 600 / 400 = 75, and 88 * 600 / 400 = 132. The 135 answered for a full
    // frame is therefore not seen in the result, while the circular type keeps 180 both ways.
    const Case cases[] = {
        // Cancelled: type 0 with 50 and 80, the 50 across the shorter side.
        {"cancelled, landscape", &landscape, "lens.xml", false, 0, false, 0, 0, 0, 1, 0, 75, 50},
        {"cancelled, portrait", &portrait, "lens.xml", false, 0, false, 0, 0, 0, 1, 0, 50, 75},
        {"camera not in the list", &unlisted, "absent.xml", false, 0, false, 0, 0, 0, 1, 0, 75, 50},
        {"answered full frame", &landscape, "lens.xml", false, 0, true, 1, 88, 135, 1, 1, 132, 88},
        {"answered circular", &landscape, "lens.xml", false, 0, true, 3, 180, 180, 1, 3, 180, 180},
        {"known full frame", &landscape, "lens.xml", true, 1, false, 0, 0, 0, 0, 1, 132, 88},
        {"known normal, portrait", &portrait, "lens.xml", true, 0, false, 0, 0, 0, 0, 0, 50, 75},
        {"known drum: 180 across, the smaller default down", &landscape, "lens.xml", true, 2, false, 0, 0, 0, 0, 2,
         180, 110},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        prompts = 0;
        LensAutoDetect detector(path(c.list));
        detector.setImageTypePrompt(prompt(c.accept, c.answerType, c.answerH, c.answerV));
        const Result r = detect(detector, *c.photo, c.typeKnown, c.typeIn);
        EXPECT_EQ(prompts, c.prompts);
        EXPECT_EQ(r.type, c.type);
        EXPECT_DOUBLE_EQ(r.hfov, c.hfov);
        EXPECT_DOUBLE_EQ(r.vfov, c.vfov);
    }
}

TEST_F(LensAutoDetectTest, FisheyeCircleGoesIntoTheRecord)
{
    OriginalImage photo;
    const QString file = path("disc.png");
    // The disc lies wholly inside the frame, from 190 to 850 across and 60 to 720 down, so its box
    // should be about 2 * 330 = 660 wide. PNG keeps the edge sharp.
    ASSERT_TRUE(cv::imwrite(file.toStdString(), discPicture(1001, 801, {520, 390}, 330)));
    loadPhoto(photo, file);
    LensAutoDetect detector(listPath);
    detector.setImageTypePrompt(prompt(false));
    const Result r = detect(detector, photo, true, 3);
    EXPECT_EQ(r.type, 3);
    EXPECT_NEAR(detector.centre().x(), 520, 1);
    EXPECT_NEAR(detector.centre().y(), 390, 1);
    EXPECT_NEAR(detector.radius(), 330, 1);
    EXPECT_EQ(r.circle.centreX, detector.centre().x());
    EXPECT_EQ(r.circle.centreY, detector.centre().y());
    EXPECT_EQ(r.circle.radius, detector.radius());
    EXPECT_NEAR(r.circle.boxWidth, 660, 3);
}

TEST(ImageTypeDlg, OkGivesTheChosenTypeWithItsAngles)
{
    // Qt needs an application object before the first widget is made.
    guiApplication();
    struct Case
    {
        const char* button; // radio button checked before OK, or none
        int type;
        double hfov, vfov;
    };
    // The first row clicks no radio button and so pins the choice the dialog opens with, the full
    // frame type.
    const Case cases[] = {{nullptr, 1, 88, 135},
                         {"radioButton", 0, 50, 70},
                         {"radioButton_3", 2, 110, 180},
                         {"radioButton_4", 3, 180, 180}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.button ? c.button : "none");
        lumivaste::ImageTypeDlg dialog(nullptr);
        if (c.button)
            dialog.findChild<QRadioButton*>(c.button)->click();
        // The dialog is never run modally here: the click sets the result at once, and the chosen
        // values are read afterwards.
        dialog.findChild<QPushButton*>("pushButton")->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        int type = -1;
        double hfov = 0, vfov = 0;
        dialog.getImageType(&type, &hfov, &vfov);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(hfov, c.hfov);
        EXPECT_EQ(vfov, c.vfov);
    }
    lumivaste::ImageTypeDlg dialog(nullptr);
    EXPECT_EQ(dialog.size(), QSize(400, 556));
}

TEST(ImageTypeDlg, IsTheDefaultPromptOfLensDetection)
{
    guiApplication();
    int type = -1;
    double hfov = 0, vfov = 0;
    // The answerer has to be in place beforehand, because showImageTypeDialog returns only when
    // its dialog has been closed.
    auto answer = testenv::answerNextDialog("OK");
    EXPECT_TRUE(LensAutoDetect::showImageTypeDialog(&type, &hfov, &vfov));
    EXPECT_TRUE(answer->answered) << answer->error.toStdString();
    EXPECT_EQ(type, 1);
    EXPECT_EQ(hfov, 88);
    EXPECT_EQ(vfov, 135);

    // Closed without OK (the answerer rejects a dialog without the asked button).
    type = -1;
    auto closed = testenv::answerNextDialog("Cancel");
    EXPECT_FALSE(LensAutoDetect::showImageTypeDialog(&type, &hfov, &vfov));
    // A rejected dialog leaves the caller's type as it was, which is what lets detection fall back
    // to its own values.
    EXPECT_EQ(type, -1);
}
