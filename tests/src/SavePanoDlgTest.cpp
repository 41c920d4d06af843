// The save dialog's size, type and format rules, driven through its boxes and slots, offscreen.

#include "EditorFixtures.h"
#include "ProjectDocument.h"
#include "SavePanoDlg.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <functional>

using lumivaste::SavePanoConf;
using lumivaste::SavePanoDlg;

namespace
{

struct SaveParams
{
    QString path;
    // The format starts at -1 because 0 is a real format index (JPEG in the cases below), so a
    // format that was not written shows up as a mismatch.
    int panoType = 0, width = 0, height = 0, quality = 0, format = -1;
};

// Reads the result through the dialog's out-parameters, so a test can compare it with what the
// boxes show; the two may differ.
SaveParams saveParams(SavePanoDlg& dialog)
{
    SaveParams p;
    dialog.getSaveParams(&p.path, &p.panoType, &p.width, &p.height, &p.quality, &p.format);
    return p;
}

QLineEdit* box(SavePanoDlg& dialog, const char* name)
{
    return dialog.findChild<QLineEdit*>(name);
}

// Types into the height box as a user would, optionally finishing with Return.
void typeHeight(SavePanoDlg& dialog, const QString& text, bool finish)
{
    QLineEdit* height = box(dialog, "mHeightValue");
    // Selecting the old text first makes the typed characters replace it. The keys go in one at a
    // time, so "1500" passes through 1, 15 and 150, and the dialog must cope with each.
    height->selectAll();
    QTest::keyClicks(height, text);
    if (finish)
        QTest::keyClick(height, Qt::Key_Return);
}

// The project's panorama: none, stitched or opened from a file.
void setResultPano(int width, int height, bool opened)
{
    // A reference to the shared project pointer, so the assignment replaces the project itself.
    // Call this before building a dialog that is to find the panorama.
    auto& document = lumivaste::projectDocument();
    document = std::make_shared<TyxData>();
    // One bit per pixel keeps big panoramas cheap: 8000 x 4000 takes about 4 MB. A width of 0
    // leaves resultPano null.
    if (width > 0)
        document->resultPano = std::make_unique<PanoImage>(QImage(width, height, QImage::Format_Mono), opened);
}

} // namespace

TEST(SavePanoDlg, SizeTypeAndFormatCases)
{
    editorApplication();
    const QString output = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/output";
    const struct Case
    {
        const char* name;
        // The stored type counts from 0 (0 sphere, 1 cube), while the panoType expected below
        // counts from 1.
        int storedWidth, storedHeight, storedType;
        int panoWidth, panoHeight; // 0: no panorama
        bool panoOpened;
        std::function<void(SavePanoDlg&)> act;
        // Expected texts, kept apart from the numbers below because a box shows what was typed:
        // 25000 stays in the height box with 40000 beside it, yet the size returned is 40000 x
        // 20000.
        QString widthBox, heightBox;
        // A sphere is twice as wide as high, a cube strip six times: 1500 gives 3000, and a face
        // of 1000 gives 6000.
        int width, height, panoType, format;
        QString fileName;
        bool boxesEnabled;
    } cases[] = {
        {"typing 1500", 4000, 2000, 0, 4000, 2000, false, [](SavePanoDlg& d) { typeHeight(d, "1500", false); },
         "3000", "1500", 3000, 1500, 1, 0, "pano.jpg", true},
        {"typing 25000 caps the size", 4000, 2000, 0, 4000, 2000, false,
         [](SavePanoDlg& d) { typeHeight(d, "25000", false); }, "40000", "25000", 40000, 20000, 1, 0, "pano.jpg",
         true},
        {"finishing with 5 counts as 1000", 4000, 2000, 0, 4000, 2000, false,
         [](SavePanoDlg& d) { typeHeight(d, "5", true); }, "2000", "5", 2000, 1000, 1, 0, "pano.jpg", true},
        {"cube face 1000", 7200, 1200, 1, 4000, 2000, false, [](SavePanoDlg& d) { typeHeight(d, "1000", false); },
         "6000", "1000", 6000, 1000, 2, 0, "pano.jpg", true},
        {"cube to sphere keeps the remembered height", 7200, 1200, 1, 4000, 2000, false,
         [](SavePanoDlg& d) { d.panoTypeIndexChanged(0); }, "4000", "2000", 4000, 2000, 1, 0, "pano.jpg", true},
        {"sphere to cube", 4000, 2000, 0, 0, 0, false, [](SavePanoDlg& d) { d.panoTypeIndexChanged(1); }, "7200",
         "1200", 7200, 1200, 2, 0, "pano.jpg", true},
        {"bitmap", 4000, 2000, 0, 4000, 2000, false,
         [](SavePanoDlg& d) {
             // Index 3 is the bitmap entry. The name is then typed without a suffix, and the path
             // must still end in ".bmp".
             d.findChild<QComboBox*>("pImageFormatCombox")->setCurrentIndex(3);
             QLineEdit* name = d.findChild<QLineEdit*>("mFileNameValue");
             name->selectAll();
             QTest::keyClicks(name, "tour");
             QTest::keyClick(name, Qt::Key_Return);
         },
         "4000", "2000", 4000, 2000, 1, 3, "tour.bmp", true},
        {"opened 8000 x 4000", 4000, 2000, 0, 8000, 4000, true, [](SavePanoDlg&) {}, "8000", "4000", 8000, 4000, 1,
         0, "pano.jpg", false},
        {"opened cube strip", 4000, 2000, 0, 3600, 600, true, [](SavePanoDlg&) {}, "3600", "600", 3600, 600, 2, 0,
         "pano.jpg", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        setResultPano(c.panoWidth, c.panoHeight, c.panoOpened);
        SavePanoConf stored;
        stored.SaveWidth = c.storedWidth;
        stored.SaveHeight = c.storedHeight;
        stored.Type = c.storedType;
        // Differs from the 100 the dialog reports, so the checks on the kept configuration can
        // tell a stored value from a new one.
        stored.JPGCompression = 90;
        SavePanoDlg dialog(&stored);
        EXPECT_EQ(dialog.windowTitle(), "Save Panorama");
        c.act(dialog);
        EXPECT_EQ(box(dialog, "mWidthValue")->text(), c.widthBox);
        EXPECT_EQ(box(dialog, "mHeightValue")->text(), c.heightBox);
        // The width is derived from the height and the type, so its box stays disabled in every
        // case.
        EXPECT_FALSE(box(dialog, "mWidthValue")->isEnabled());
        EXPECT_EQ(box(dialog, "mHeightValue")->isEnabled(), c.boxesEnabled);

        const SaveParams p = saveParams(dialog);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.panoType, c.panoType);
        EXPECT_EQ(p.quality, 100);
        EXPECT_EQ(p.format, c.format);
        EXPECT_EQ(p.path, output + "/" + c.fileName);

        const SavePanoConf kept = dialog.getSavePanoConf();
        // An opened panorama fixes the size to its own, but that size must not overwrite the
        // stored settings: with 8000 x 4000 opened, 4000 x 2000 is still kept.
        if (c.panoOpened)
        {
            EXPECT_EQ(kept.SaveWidth, c.storedWidth);
            EXPECT_EQ(kept.SaveHeight, c.storedHeight);
            EXPECT_EQ(kept.PanoFn, stored.PanoFn);
            EXPECT_EQ(kept.JPGCompression, 90);
        }
        else
        {
            EXPECT_EQ(kept.SaveWidth, c.width);
            EXPECT_EQ(kept.SaveHeight, c.height);
            // Back to counting from 0: a panoType of 2 is stored as 1.
            EXPECT_EQ(kept.Type, c.panoType - 1);
            EXPECT_EQ(kept.PanoFn, p.path);
            EXPECT_EQ(kept.ImgExt, c.format);
            EXPECT_EQ(kept.JPGCompression, 100);
            EXPECT_EQ(kept.Bit, 8);
        }
    }
    // The project is shared by the whole program, so it is dropped here rather than left for the
    // next test.
    lumivaste::projectDocument().reset();
}

TEST(SavePanoDlg, TypeListFolderAndButtons)
{
    editorApplication();
    setResultPano(0, 0, false);
    SavePanoConf stored;
    stored.Type = 1;
    SavePanoDlg dialog(&stored);
    auto* types = dialog.findChild<QComboBox*>("panoTypeComBox");
    // Without a panorama the list has a single entry, which is why the sphere to cube case above
    // calls the slot directly.
    EXPECT_EQ(types->count(), 1);
    EXPECT_EQ(types->currentIndex(), -1); // the cube type has no entry
    EXPECT_EQ(dialog.findChild<QComboBox*>("pImageFormatCombox")->itemText(3), "Windows Bitmap (*.bmp)");

    QLineEdit* folder = box(dialog, "mFilePathValue");
    folder->selectAll();
    QTest::keyClicks(folder, "/tmp/panos");
    QTest::keyClick(folder, Qt::Key_Return);
    dialog.ImageFormatIndexChanged(1);
    // An index with no known suffix changes only the reported format: the path keeps its ending
    // while the format becomes 9.
    dialog.ImageFormatIndexChanged(9); // keeps ".png"
    EXPECT_EQ(saveParams(dialog).path, "/tmp/panos/pano.png");
    EXPECT_EQ(saveParams(dialog).format, 9);

    // Non-numeric text: 0 while typing, 1000 when finished.
    typeHeight(dialog, "abc", false);
    EXPECT_EQ(saveParams(dialog).width, 0);
    typeHeight(dialog, "abc", true);
    // The stored cube type still applies although the list has no current entry, so the fallback
    // height of 1000 gives 6 x 1000.
    EXPECT_EQ(saveParams(dialog).width, 6000);
    EXPECT_EQ(saveParams(dialog).height, 1000);

    for (auto [button, result] : {std::pair{"OK", int(QDialog::Accepted)}, {"CANCEL", int(QDialog::Rejected)}})
    {
        // Each button gets a fresh dialog, so one result cannot carry over to the next. The dialog
        // is never run with exec(); the click alone has to set the result.
        SavePanoDlg again(&stored);
        for (QPushButton* b : again.findChildren<QPushButton*>())
            if (b->text() == button)
                QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(again.result(), result) << button;
    }
    lumivaste::projectDocument().reset();
}
