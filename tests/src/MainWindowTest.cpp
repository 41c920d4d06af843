// The photo stitcher's main window under a private X server (its panorama page holds an OpenGL
// canvas).

#include "WindowFixtures.h"

#include "CPEditorPanel.h"
#include "DialogAnswer.h"
#include "CustomEvents.h"
#include "ExchangeBlocks.h"
#include "IpcNames.h"
#include "GalleryDockWidget.h"
#include "LensProWidget.h"
#include "MatchPointProWidget.h"
#include "PanoInteractiveCanvas.h"
#include "PanoViewerWidget.h"
#include "PhotoAdjustmentView.h"
#include "PhotoImageViewer.h"
#include "PropertyDockWidget.h"
#include "WorkingFolders.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QGroupBox>
#include <QListView>
#include <QLocalServer>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSharedMemory>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>

using namespace lumivaste;

namespace
{

// Follows one window from its start state to the traces it leaves after destruction, then builds a
// second one to show that a stored language wins over the default. The checks run in that order
// because the second half depends on the settings left by the first window.
TEST_F(WindowTest, StartsOnTheSourcePageAndCarriesTheLanguageThrough)
{
    // Without "-shared" the window leaves the exchange alone.
    QLocalServer exchangeServer;
    // The server has to listen before the window is built. Otherwise a connection attempt at start
    // would find no server, and the check for pending connections would pass without proving
    // anything.
    ASSERT_TRUE(ipc::listenServer(exchangeServer, exchange::serviceName));
    MainWindow& w = makeWindow();
    // Gives a possible connection 200 ms of event processing to arrive; a check straight after
    // construction could pass just because it came too early.
    processEventsFor(200);
    EXPECT_FALSE(exchangeServer.hasPendingConnections());
    QSharedMemory parameterBlock;
    // An attach that succeeded would mean that some block of this name exists, so the failure is
    // the wanted result.
    EXPECT_FALSE(ipc::attachBlock(parameterBlock, exchange::paramBlockName));
    EXPECT_EQ(w.windowTitle(), "Zent Lumivaste");
    EXPECT_EQ(w.languageName(), "zh_CN");
    EXPECT_EQ(w.tabs()->currentIndex(), 0);
    EXPECT_EQ(w.tabs()->tabText(2), "Panorama Image");
    EXPECT_TRUE(w.settingDock()->isVisible());
    EXPECT_EQ(w.settingDock()->widget(), w.settingDock()->lensPage());
    EXPECT_TRUE(w.galleryDock()->isVisible());
    EXPECT_FALSE(w.stitchAction()->isEnabled());
    EXPECT_EQ(w.sharedSocket(), nullptr);

    // "Check for Update" exists but is shown nowhere.
    EXPECT_EQ(w.updateAction()->text(), "Check for Update");
    // findChildren without a name goes down through all descendants, so nested menus and tool bars
    // are searched too, not just the window's direct children.
    for (QWidget* holder : w.findChildren<QWidget*>())
    {
        // Menus, tool bars and menu bars display the actions added to them. Another widget may
        // hold the action without showing it, and that does not count as a failure.
        const bool showsActions =
            qobject_cast<QMenu*>(holder) || qobject_cast<QToolBar*>(holder) || qobject_cast<QMenuBar*>(holder);
        EXPECT_FALSE(showsActions && holder->actions().contains(w.updateAction())) << holder->objectName().toStdString();
    }
    QStringList fileMenu;
    for (QAction* action : w.fileMenu()->actions())
        fileMenu << action->text();
    // Comparing the whole list fixes the order as well as the entries. A separator is an action
    // too and would show up here as an empty string.
    EXPECT_EQ(fileMenu, QStringList({"Pano Stitch", "Sync Parameter", "Exit Project"}));

    // Destroys the window first, so the settings and the XML file are read as they stand once it
    // is gone. The reference `w` is invalid from here on; the lines below use makeWindow() again
    // or `window`.
    window.reset();
    EXPECT_EQ(QSettings("Quillfern", "Brightweave").value("Layout/Default/language/Lang").toString(), "zh_CN");
    EXPECT_TRUE(QFileInfo::exists(documentsPath() + "/LumivasteConfig.xml"));

    // A stored choice is kept as it is.
    QSettings("Quillfern", "Brightweave").setValue("Layout/Default/language/Lang", "English");
    // The choice is stored before this window is built. A window that wrote its default
    // unconditionally at start would bring back "zh_CN".
    EXPECT_EQ(makeWindow().languageName(), "English");
    window->lanDefault(); // no catalogue for the system locale: name unchanged, docks shown
    EXPECT_EQ(window->languageName(), "English");
    EXPECT_TRUE(window->settingDock()->isVisible());
    EXPECT_TRUE(window->galleryDock()->isVisible());
}

// Page, dock content and gallery are checked together after each tab change. The steps reach each
// page twice, so a dock that is hidden on page 2 must also come back on the pages that follow.
TEST_F(WindowTest, TheSettingDockFollowsTheCentralPage)
{
    MainWindow& w = makeWindow();
    struct Step
    {
        int page;
        QWidget* shown;
        bool dockVisible;
        bool galleryVisible;
    };
    PropertyDockWidget* dock = w.settingDock();
    // The first step selects the tab that is already current, so it checks the start state. The
    // others go 0 to 1, 1 to 2, 2 to 0, 0 to 2 and 2 to 1.
    const Step steps[] = {
        {0, dock->lensPage(), true, true},
        {1, dock->matchPointPage(), true, false},
        {2, dock->panoramaPage(), false, false},
        {0, dock->lensPage(), true, true},
        {2, dock->panoramaPage(), false, false},
        {1, dock->matchPointPage(), true, false},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.page);
        w.tabs()->setCurrentIndex(step.page);
        // Content and visibility are separate rules: on page 2 the dock is hidden, yet its widget
        // must already be the panorama page.
        EXPECT_EQ(dock->widget(), step.shown);
        EXPECT_EQ(dock->isVisible(), step.dockVisible);
        EXPECT_EQ(w.galleryDock()->isVisible(), step.galleryVisible);
    }
    // Another index keeps the page and shows the dock.
    dock->setPage(7);
    // The last step left the match point page in the dock, so that is the page which the unknown
    // index 7 must leave in place.
    EXPECT_EQ(dock->widget(), dock->matchPointPage());
    EXPECT_TRUE(dock->isVisible());
    // No panorama was loaded in this test, so merely visiting the panorama page must not fill in a
    // width.
    EXPECT_TRUE(dock->panoramaPage()->widthField()->text().isEmpty());
}

// Two different reasons for a refusal lead to the same message: a single photo, and photos whose
// sizes differ.
TEST_F(WindowTest, PanoStitchNeedsTwoPhotosOfOneSize)
{
    MainWindow& w = makeWindow();
    w.loadImages({photo("only.jpg")}, false);
    // The action is enabled with one photo already, so the refusal comes from the stitch itself
    // and not from a greyed-out menu entry.
    EXPECT_TRUE(w.stitchAction()->isEnabled());
    // The answer is arranged before the trigger, because a modal message box keeps trigger() from
    // returning until a button is pressed. Afterwards `answer` holds the title and text that were
    // seen. The other tests with dialogs follow the same order.
    auto answer = answerNextMessage("OK");
    w.stitchAction()->trigger();
    EXPECT_TRUE(answer->answered) << answer->error.toStdString();
    EXPECT_EQ(answer->title, "Warning");
    EXPECT_EQ(answer->text, "Sorry,The Brightweave need two images at least");
    // The refusal comes before any stitch object is created, so the window has no current stitch.
    EXPECT_EQ(w.currentStitch(), nullptr);

    // Here the number of photos suffices, but 320 x 240 and 400 x 300 do not match, so the stitch
    // must still be refused.
    w.loadImages({photo("small.jpg", 0, 320, 240), photo("large.jpg", 90, 400, 300)}, false);
    answer = answerNextMessage("OK");
    w.doStitch();
    EXPECT_EQ(answer->text, "Sorry,The Brightweave need two images at least");
}

// Loads one good photo, one file whose content is no picture and one path with no file behind it.
// A single answer is arranged, so both bad paths have to appear in one message.
TEST_F(WindowTest, PhotosThatCannotBeReadAreNamedAndLeftOut)
{
    MainWindow& w = makeWindow();
    const QString broken = photos + "/broken.jpg";
    testenv::writeFile(broken.toStdString(), "not a picture");
    auto answer = answerNextMessage("OK");
    w.loadImages({photo("a.jpg"), broken, photos + "/missing.jpg"}, false);
    EXPECT_TRUE(answer->answered) << answer->error.toStdString();
    EXPECT_TRUE(answer->text.contains(broken)) << answer->text.toStdString();
    EXPECT_TRUE(answer->text.contains("missing.jpg"));
    // Stops the test here if there is no document, since the next lines dereference it.
    ASSERT_TRUE(projectDocument());
    // An exact comparison: the good photo must be kept even though it shares the call with two bad
    // ones, and neither bad path may slip in beside it.
    EXPECT_EQ(projectDocument()->imagePaths(), QStringList({photos + "/a.jpg"}));
    EXPECT_EQ(w.editor()->leftTabs()->count(), 1);
}

TEST_F(WindowTest, AStitchThatFailsSaysSo)
{
    MainWindow& w = makeWindow();
    // Two flat grey photos: nothing to match, so the alignment has no points.
    QStringList files;
    // Both photos have the same size, so the stitch gets past the check for two photos of one size
    // and fails later, in the alignment. PNG is lossless and keeps the grey exactly flat, whereas
    // lossy compression could add structure to match.
    for (const char* name : {"grey1.png", "grey2.png"})
    {
        QImage grey(320, 240, QImage::Format_RGB888);
        grey.fill(QColor(128, 128, 128));
        ASSERT_TRUE(grey.save(photos + "/" + name));
        files << photos + "/" + name;
    }
    w.loadImages(files, false);
    // Raises the flag by hand so that the run starts from changed images; a successful preview
    // stitch leaves it false, as PanoRenderTest.cpp checks.
    projectDocument()->imagesChanged = true;
    auto answer = answerNextMessage("OK");
    w.doStitch();
    EXPECT_TRUE(answer->answered) << answer->error.toStdString();
    EXPECT_EQ(answer->title, "Warning");
    // Compares just the start of the message, so the text after it may differ without failing the
    // test.
    EXPECT_TRUE(answer->text.startsWith("The panorama could not be stitched")) << answer->text.toStdString();
}

// Goes from two photos to none in one delete and checks the four places that show or hold them:
// the document, both tab rows of the editor and the source view.
TEST_F(WindowTest, DeletingTheLastPhotoEmptiesTheEditorAndTheSourceView)
{
    MainWindow& w = makeWindow();
    w.loadImages({photo("left.jpg", -40), photo("right.jpg", 40)}, false);
    EXPECT_EQ(w.editor()->leftTabs()->count(), 2);
    EXPECT_FALSE(w.sourceViewer()->pixmap().isNull());

    QListView* list = w.galleryDock()->listView();
    list->selectAll();
    // Calls the slot by its name through the meta-object system, which also reaches slots that are
    // not public. The call returns false when no such slot exists, so a renamed slot fails here
    // instead of leaving the photos in place unnoticed.
    ASSERT_TRUE(QMetaObject::invokeMethod(w.galleryDock(), "delImgToList"));
    // Delivers the events queued for the window now. Without this the checks below could run
    // before the window has passed the deletion on to the editor and the source view.
    QCoreApplication::sendPostedEvents(&w);
    EXPECT_TRUE(projectDocument()->imagePaths().isEmpty());
    EXPECT_EQ(w.editor()->leftTabs()->count(), 0);
    EXPECT_EQ(w.editor()->rightTabs()->count(), 0);
    EXPECT_TRUE(w.sourceViewer()->pixmap().isNull());
}

// What the user sees of the lens page and the gallery: the "Lens Setting" row whole (every
// control at least as high as it asks and inside its group), and thumbnails of square photos
// drawn square. Measured on the window's own pixels; the grabs are kept in artifacts/.
TEST_F(WindowTest, TheLensTypeRowAndSquareThumbnailsAreShownWhole)
{
    MainWindow& w = makeWindow();
    QStringList squares;
    // Equal sides make the expected result simple: whatever scale the gallery uses, the red area
    // must come out as wide as it is high. The strong red also separates the photo from the list's
    // background.
    for (const char* name : {"a.png", "b.png"})
    {
        QImage square(240, 240, QImage::Format_RGB888);
        square.fill(QColor(220, 20, 30));
        squares << photos + "/" + name;
        ASSERT_TRUE(square.save(squares.back()));
    }
    w.loadImages(squares, false);
    // Fills the lens fields before anything is measured, so the row is laid out with contents and
    // not empty.
    w.settingDock()->lensPage()->setLensParams(QPoint(120, 120), 110, 190, 3);
    // Lets pending layout and paint events run; the geometry read below could otherwise be from
    // before the layout settled.
    processEventsFor(100);
    const QString artifacts = SPH_TEST_ARTIFACTS;
    QDir().mkpath(artifacts);

    LensProWidget* page = w.settingDock()->lensPage();
    page->grab().save(artifacts + "/lens-page.png");
    auto* group = page->findChild<QGroupBox*>("pLensSetGroup");
    ASSERT_NE(group, nullptr);
    for (const char* name : {"pLensTypeText", "pLensTypeValue", "pHFovText", "pHFovValue"})
    {
        SCOPED_TRACE(name);
        auto* control = group->findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr);
        // geometry() is in the parent's coordinates and contentsRect() in the group's own, so the
        // two can be compared for a control whose direct parent is the group.
        EXPECT_TRUE(group->contentsRect().contains(control->geometry())) << control->geometry().y() << "+"
                                                                          << control->height();
        // A control can lie wholly inside the group and still be squashed, cutting its text, so
        // its height is checked apart from its position.
        EXPECT_GE(control->height(), control->minimumSizeHint().height());
    }
    // The group itself lies on the page, above the crop group.
    auto* crop = page->findChild<QGroupBox*>("pCropGroup");
    ASSERT_NE(crop, nullptr);
    EXPECT_LE(group->geometry().bottom(), crop->geometry().top());

    // The thumbnails, as drawn: the red of the photos spans a square.
    QListView* list = w.galleryDock()->listView();
    // Grabs the viewport and not the list, because visualRect() gives viewport coordinates. With
    // the frame included, each item would be off by the frame's width.
    const QImage shot = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB888);
    shot.save(artifacts + "/gallery-squares.png");
    for (int row = 0; row < 2; ++row)
    {
        SCOPED_TRACE(row);
        // Clips the item to the grabbed picture, so pixelColor() is never asked for a pixel
        // outside it when a row is partly scrolled out of view.
        const QRect item = list->visualRect(list->model()->index(row, 0)) & shot.rect();
        // The box starts inside out, so the first red pixel sets all four sides. With no red
        // pixel, right - left stays at minus the item's width, for example -100 for an item 100
        // wide, and the assertion after the loops stops the test.
        int left = item.right(), right = item.left() - 1, top = item.bottom(), bottom = item.top() - 1;
        for (int y = item.top(); y <= item.bottom(); ++y)
            for (int x = item.left(); x <= item.right(); ++x)
            {
                const QColor c = shot.pixelColor(x, y);
                // The photos are (220, 20, 30). The limits leave room for colours that shift a
                // little in scaling, while white, grey and black all fail at least one of them.
                if (c.red() > 180 && c.green() < 80 && c.blue() < 80)
                {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        // More than 20 means a box at least 22 pixels wide, so a few stray red pixels do not pass
        // as a thumbnail.
        ASSERT_GT(right - left, 20) << "no thumbnail drawn";
        std::cout << "[ MEASURED ] thumbnail " << row << " drawn " << right - left + 1 << " x " << bottom - top + 1
                  << std::endl;
        // Both differences are one less than the true size, so they compare like the sizes
        // themselves. One pixel of tolerance allows for rounding when the photo is scaled.
        EXPECT_NEAR(right - left, bottom - top, 1);
    }
}

// Checks the order of a chain as well as its result: by the time the lens page reports its circle,
// the source view must already show the clicked photo.
TEST_F(WindowTest, AThumbnailClickReachesTheWindowThenTheLensPage)
{
    MainWindow& w = makeWindow();
    const QString first = photo("a.jpg", -40);
    const QString second = photo("b.jpg", 40, 320, 240);
    w.loadImages({first, second}, false);
    // The circle goes straight into the document, for the second photo only. The 150 expected in
    // the field at the end can therefore only get there through the click.
    projectDocument()->setLensCircle(QPoint(150, 110), 90, second);

    QLineEdit* centreX = w.settingDock()->lensPage()->findChild<QLineEdit*>("pCenterXValue");
    ASSERT_NE(centreX, nullptr);
    bool viewerFirst = false;
    // Runs at the moment the lens page emits its signal and notes whether the source view already
    // has the second photo. Checks made after the click could not tell which came first. If the
    // signal is never emitted, viewerFirst stays false and the test fails.
    QObject::connect(w.settingDock()->lensPage(), &LensProWidget::lensCircleShown, &w,
                     [&] { viewerFirst = samePixels(w.sourceViewer()->pixmap().toImage(), decoded(second)); });
    QListView* list = w.galleryDock()->listView();
    const QModelIndex row = list->model()->index(1, 0);
    // Item views receive mouse events on their viewport, and visualRect() is in the same
    // coordinates, so the centre of the row can be used as the click position.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(row).center());
    EXPECT_TRUE(viewerFirst);
    EXPECT_TRUE(samePixels(w.sourceViewer()->pixmap().toImage(), decoded(second)));
    EXPECT_EQ(centreX->text(), "150");
}

TEST_F(WindowTest, TheEyeButtonSwitchesAndTwoClicksReturnToTheFlatView)
{
    MainWindow& w = makeWindow();
    w.loadImages({photo("a.jpg", -40), photo("b.jpg", 40)}, false);
    PanoViewerWidget* viewer = w.panoViewer();
    // Loaded photos alone are not enough: the button stays disabled until a panorama exists.
    EXPECT_FALSE(viewer->eyeButton()->isEnabled());

    cv::Mat pano = synth::renderEquirect(512, 256, 0.0, 1);
    // QImage only wraps the matrix's memory here, with its row length passed along, so copy() is
    // needed to give the document pixels of its own. Without it the picture would point into
    // `pano`, which is freed when the test function ends.
    projectDocument()->resultPano = std::make_unique<PanoImage>(
        QImage(pano.data, pano.cols, pano.rows, static_cast<int>(pano.step), QImage::Format_BGR888).copy(), false);
    // Takes the place of a finished stitch. The result must be in the document before the event is
    // delivered, because the window presents it while handling the event. postEvent takes
    // ownership of the event, and sendPostedEvents delivers it without waiting for the event loop.
    QCoreApplication::postEvent(&w, new prePanoCompleteEvent);
    QCoreApplication::sendPostedEvents(&w);
    EXPECT_EQ(w.tabs()->currentIndex(), 2);
    EXPECT_FALSE(w.settingDock()->isVisible());
    ASSERT_TRUE(viewer->eyeButton()->isEnabled());
    EXPECT_FALSE(viewer->flatView()->baseImage().isNull());

    QTest::mouseClick(viewer->eyeButton(), Qt::LeftButton);
    EXPECT_FALSE(viewer->isFlat());
    EXPECT_TRUE(viewer->canvas()->isVisible());
    EXPECT_FALSE(viewer->flatView()->isVisible());
    EXPECT_EQ(viewer->canvas()->projectionMode(), 1);
    // Remembers the number of textures after the first switch; going back to the flat view must
    // neither release nor add any.
    const int textures = viewer->canvas()->textureCount();
    EXPECT_GT(textures, 0);

    QTest::mouseClick(viewer->eyeButton(), Qt::LeftButton);
    EXPECT_TRUE(viewer->isFlat());
    EXPECT_TRUE(viewer->flatView()->isVisible());
    EXPECT_FALSE(viewer->canvas()->isVisible());
    EXPECT_EQ(viewer->canvas()->textureCount(), textures);
}

// The immersive view shows the panorama as the flat view turned it: what the canvas shows at its
// centre before a drag sits at some place of the flat view; after a quarter turn the canvas shows
// what the flat view now shows there.
TEST_F(WindowTest, TheImmersiveViewShowsTheTurnDraggedInTheFlatView)
{
    MainWindow& w = makeWindow();
    w.loadImages({photo("a.jpg", -40), photo("b.jpg", 40)}, false);
    PanoViewerWidget* viewer = w.panoViewer();
    // Four quarters of longitude, each of its own colour, quarter q centred on column q w / 4:
    // the canvas's centre starts in the middle of quarter 2.
    const QColor quarters[4] = {QColor(220, 40, 40), QColor(40, 200, 40), QColor(40, 60, 230), QColor(230, 220, 40)};
    QImage pano(1024, 512, QImage::Format_RGB888);
    // The offset of an eighth of the width centres each quarter on its column. For quarter 2, x =
    // 384 gives (384 + 128) * 4 / 1024 = 2, and x = 639 is the last column that still gives 2, so
    // the middle is 512. Columns 896 to 1023 give 4, which the remainder turns into 0, so quarter
    // 0 runs across the picture's edge.
    for (int x = 0; x < pano.width(); ++x)
        for (int y = 0; y < pano.height(); ++y)
            pano.setPixelColor(x, y, quarters[((x + pano.width() / 8) * 4 / pano.width()) % 4]);
    projectDocument()->resultPano = std::make_unique<PanoImage>(pano, false);
    QCoreApplication::postEvent(&w, new prePanoCompleteEvent);
    QCoreApplication::sendPostedEvents(&w);
    ASSERT_TRUE(viewer->eyeButton()->isEnabled());
    // The canvas can be read back reliably only once the window is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    // Gives the quarter whose colour has the smallest sum of channel differences. Filtering and
    // rounding may shift a drawn colour slightly, so an exact comparison would be too strict.
    auto nearest = [&](const QColor& c) {
        int best = 0;
        for (int q = 1; q < 4; ++q)
            if (std::abs(c.red() - quarters[q].red()) + std::abs(c.green() - quarters[q].green()) +
                    std::abs(c.blue() - quarters[q].blue()) <
                std::abs(c.red() - quarters[best].red()) + std::abs(c.green() - quarters[best].green()) +
                    std::abs(c.blue() - quarters[best].blue()))
                best = q;
        return best;
    };
    const QString artifacts = SPH_TEST_ARTIFACTS;
    QDir().mkpath(artifacts);
    // Switches to the immersive view, reads the colour at its centre and switches back. It has to
    // be called with the flat view showing and leaves it showing, so it can be used again after
    // the drag.
    auto canvasShows = [&](const QString& name) {
        QTest::mouseClick(viewer->eyeButton(), Qt::LeftButton);
        EXPECT_FALSE(viewer->isFlat());
        QTest::qWait(100);
        // Draws at once, so the frame buffer read next holds the current view and not an earlier
        // frame.
        viewer->canvas()->updateGL();
        const QImage shot = viewer->canvas()->grabFrameBuffer();
        shot.save(artifacts + "/" + name);
        QTest::mouseClick(viewer->eyeButton(), Qt::LeftButton);
        EXPECT_TRUE(viewer->isFlat());
        return nearest(shot.pixelColor(shot.width() / 2, shot.height() / 2));
    };
    AdjustmentView* flat = viewer->flatView();
    // Uses the shown picture's own width, so the place is a fraction of the full turn whatever
    // size is displayed. At 1024 columns quarter 2 is read at column 512, in the middle of its
    // colour and far from its borders.
    auto flatShows = [&](int quarter) {
        const QImage shown = flat->shownImage();
        return nearest(shown.pixelColor(quarter * shown.width() / 4, shown.height() / 2));
    };

    const int before = canvasShows("immersive-unturned.png");
    // The rest of the test relies on this start, so it stops here if the canvas does not begin in
    // the middle of quarter 2.
    ASSERT_EQ(before, 2);
    // The place in the flat view that shows the canvas's centre: the middle of that quarter.
    const int place = before;
    EXPECT_EQ(flatShows(place), before);

    // A quarter-width drag across the flat view.
    dragFlatView(flat, flat->baseImage().width() / 4);
    double yaw = 0, pitch = 0, roll = 0;
    flat->getRotation(&yaw, &pitch, &roll);
    // A quarter of the width is a quarter of a full turn, so the yaw should be pi / 2. The sign
    // depends on the drag's direction and does not matter here. The tolerance of 0.05 rad is about
    // 8 of 1024 columns, well within a quarter's 256.
    ASSERT_NEAR(std::abs(yaw), 3.14159265358979 / 2, 0.05);
    flat->grab().save(artifacts + "/flat-turned.png");
    // The expected colour is read from the turned flat view and not worked out from the angle, so
    // the test holds for either direction of turning.
    const int expected = flatShows(place);
    // Had the drag left the same colour at this place, a canvas that ignored the turn would pass
    // the last check.
    ASSERT_NE(expected, before);

    EXPECT_EQ(canvasShows("immersive-turned.png"), expected);
}

// Closes twice: Cancel must leave the window and its folder as they were, and OK must remove the
// folder but nothing beside it or behind a link in it.
TEST_F(WindowTest, ClosingAsksAndOkRemovesOnlyTheWorkingFolder)
{
    MainWindow& w = makeWindow();
    w.loadImages({photo("a.jpg")}, false);
    EXPECT_TRUE(QFileInfo(workingFolder()).isDir());
    ASSERT_TRUE(QDir().mkpath(documentsPath() + "/temp"));
    testenv::writeFile((documentsPath() + "/temp/keep.txt").toStdString(), "mine");
    // A link inside the working folder to a folder of the user's: the link goes, not its target.
    ASSERT_TRUE(QFile::link(documentsPath() + "/temp", workingFolder() + "link"));

    auto answer = answerNextMessage("Cancel");
    // close() returns false when the window refuses the close event, which is how Cancel shows up
    // here.
    EXPECT_FALSE(w.close());
    EXPECT_EQ(answer->text, "Are you sure quit?");
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(QFileInfo(workingFolder()).isDir());

    answer = answerNextMessage("OK");
    EXPECT_TRUE(w.close());
    EXPECT_TRUE(answer->answered);
    EXPECT_FALSE(QFileInfo::exists(workingFolder()));
    // Compares the content and not mere existence, so a file that was emptied or written anew
    // would be noticed too.
    EXPECT_EQ(testenv::readFile((documentsPath() + "/temp/keep.txt").toStdString()), "mine");
}

} // namespace

namespace
{

// A finished 2:1 panorama file.
QString writePanorama(const QString& path)
{
    // imwrite chooses the format from the file's ending, so callers get PNG or JPEG by the path
    // they pass. A failed write is reported with EXPECT, because ASSERT returns without a value
    // and cannot be used in a function that returns one.
    const cv::Mat pano = synth::renderEquirect(512, 256, 0.0, 1);
    EXPECT_TRUE(cv::imwrite(path.toStdString(), pano));
    return path;
}

// Cancelling a new project must leave the current document in place, while opening a panorama must
// replace it with one that has a result but no photos.
TEST_F(WindowTest, OpeningAPanoramaAndCancellingANewProject)
{
    MainWindow& w = makeWindow();
    w.loadImages({photo("a.jpg", -40), photo("b.jpg", 40)}, false);
    // Holding a shared pointer keeps the old document alive, so a new one cannot be given the same
    // address and the pointer comparisons below stay meaningful.
    const std::shared_ptr<TyxData> before = projectDocument();

    auto cancelled = testenv::answerNextDialog("Cancel");
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "newProject"));
    EXPECT_TRUE(cancelled->answered) << cancelled->error.toStdString();
    EXPECT_EQ(cancelled->title, "Loading Image");
    EXPECT_EQ(projectDocument(), before);
    EXPECT_FALSE(w.panoViewer()->eyeButton()->isEnabled());

    const QString file = writePanorama(photos + "/opened.png");
    auto chosen = testenv::answerNextFileDialog(file);
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "open"));
    EXPECT_TRUE(chosen->answered) << chosen->error.toStdString();
    ASSERT_TRUE(projectDocument());
    EXPECT_NE(projectDocument(), before);
    ASSERT_TRUE(projectDocument()->resultPano);
    EXPECT_TRUE(projectDocument()->resultPano->isOpened());
    EXPECT_EQ(projectDocument()->resultPano->panoType(), 1);
    EXPECT_TRUE(projectDocument()->imagePaths().isEmpty());
    EXPECT_EQ(w.tabs()->currentIndex(), 2);
    // The new document has no photos, so there is nothing to stitch although a panorama is
    // showing.
    EXPECT_FALSE(w.stitchAction()->isEnabled());
    EXPECT_TRUE(w.panoViewer()->eyeButton()->isEnabled());
    EXPECT_TRUE(w.sourceViewer()->pixmap().isNull());
    // The configuration keeps the folder of the opened file, without the file name.
    EXPECT_EQ(w.configuration().openConf.PanosDir, photos);
}

// Tours that could not be written are named, and the file browser is not sent to a folder
// that is not there.
TEST_F(WindowTest, APublicationThatCouldNotBeWrittenIsReportedAndNothingOpened)
{
    MainWindow& w = makeWindow();
    auto chosen = testenv::answerNextFileDialog(writePanorama(photos + "/pano.jpg"));
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "open"));
    ASSERT_TRUE(chosen->answered) << chosen->error.toStdString();
    PublishConf& conf = w.configuration().publishConf;
    // The same name is accepted in the publishing test below, so the failure here comes from the
    // folder alone.
    conf.PublishName = "harbour";
    conf.PublishDir = QDir::tempPath() + "/no-such-folder/tours";

    const size_t calls = testenv::xdgOpenCalls().size();
    // publish() shows its dialog first and the warning afterwards, both before it returns, so both
    // answers have to be waiting before the call.
    auto accept = testenv::answerNextDialog("OK");
    auto warning = answerNextMessage("OK");
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "publish"));
    EXPECT_TRUE(accept->answered) << accept->error.toStdString();
    EXPECT_TRUE(warning->answered) << warning->error.toStdString();
    EXPECT_EQ(warning->text, "These tours were not completely written: Flash, HTML5");
    // Leaves time for a file browser that was started late to be recorded; comparing the number of
    // calls at once could miss it.
    processEventsFor(500);
    EXPECT_EQ(testenv::xdgOpenCalls().size(), calls);
    // The missing target folder must not have been created along the way.
    EXPECT_FALSE(QFileInfo::exists(conf.PublishDir));
}

// Without the video stitcher "Sync Parameter" says there is nothing to send to.
TEST_F(WindowTest, SyncWithoutTheVideoStitcherSaysSo)
{
    MainWindow& w = makeWindow();
    // States the precondition: without a socket to the video stitcher there is no receiver, and
    // the action has to explain this instead of doing nothing.
    ASSERT_EQ(w.sharedSocket(), nullptr);
    auto answer = answerNextMessage("OK");
    w.syncAction()->trigger();
    EXPECT_TRUE(answer->answered) << answer->error.toStdString();
    EXPECT_EQ(answer->title, "Warning");
    EXPECT_TRUE(answer->text.startsWith("There is no video stitcher to send the parameters to"))
        << answer->text.toStdString();
}

// Runs through the publishing rules in order: no panorama, refused names, a first publication,
// then a repeat that is declined and one that is confirmed. Each stage builds on the files and
// settings of the one before.
TEST_F(WindowTest, PublishingChecksTheTourNameAndReplacesAnOldTourOnlyWhenAsked)
{
    MainWindow& w = makeWindow();
    // Nothing to publish yet.
    auto answer = answerNextMessage("OK");
    // Only a message answer is arranged, as the warning comes without the publish dialog being
    // shown first.
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "publish"));
    EXPECT_EQ(answer->title, "Warning");

    auto chosen = testenv::answerNextFileDialog(writePanorama(photos + "/pano.jpg"));
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "open"));
    ASSERT_TRUE(chosen->answered) << chosen->error.toStdString();

    const QString parent = QDir::tempPath() + "/publishing";
    const QString folder = parent + "/tours";
    // Clears what an earlier run may have left, so the first publication below finds no old tour
    // and needs no question.
    QDir(parent).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    // The two sentinels guard the folders that bad names would hit: folder + "/.." is the parent
    // and folder + "/." is the tours folder itself. Replacing an old tour there would wipe them.
    testenv::writeFile((parent + "/sentinel.txt").toStdString(), "parent");
    testenv::writeFile((folder + "/sentinel.txt").toStdString(), "folder");
    PublishConf& conf = w.configuration().publishConf;

    struct Refused
    {
        const char* name;
        const char* text; // the start of the warning
    };
    const Refused refused[] = {{"..", "The tour name must be"}, {".", "The tour name must be"},
                               {"a/b", "The tour name must be"}, {"", "Panorama File Name can not be empty ."}};
    for (const Refused& r : refused)
    {
        SCOPED_TRACE(r.name);
        // The name and folder are set anew in each round, so no round depends on what the dialog
        // left in the configuration before.
        conf.PublishName = r.name;
        conf.PublishDir = folder;
        auto accept = testenv::answerNextDialog("OK");
        auto warning = answerNextMessage("OK");
        ASSERT_TRUE(QMetaObject::invokeMethod(&w, "publish"));
        EXPECT_TRUE(accept->answered) << accept->error.toStdString();
        EXPECT_EQ(accept->title, "Publish Panorama");
        EXPECT_TRUE(warning->text.startsWith(r.text)) << warning->text.toStdString();
        EXPECT_EQ(testenv::readFile((parent + "/sentinel.txt").toStdString()), "parent");
        EXPECT_EQ(testenv::readFile((folder + "/sentinel.txt").toStdString()), "folder");
    }
    // The refused names do not stay: after the empty one the configuration holds the base name of
    // the opened file, pano.jpg.
    EXPECT_EQ(conf.PublishName, "pano");

    // A first publication opens the tour folder.
    conf.PublishName = "harbour";
    const QString tour = folder + "/harbour";
    // Counts the calls so far, so the wait below looks for one more and is not satisfied by an
    // earlier call.
    const size_t calls = testenv::xdgOpenCalls().size();
    auto accept = testenv::answerNextDialog("OK");
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "publish"));
    EXPECT_TRUE(accept->answered);
    EXPECT_TRUE(QFileInfo(tour).isDir());
    EXPECT_EQ(conf.ViewPortWidth, 800);
    // The folder is opened outside this program, so the call may be recorded with a delay and has
    // to be waited for.
    ASSERT_TRUE(testenv::waitForXdgOpenCalls(calls + 1));
    EXPECT_NE(testenv::xdgOpenCalls().back().find("harbour"), std::string::npos);

    // Again: the question names the tour; Cancel keeps it, Ok replaces it without following a
    // link inside it.
    const QString outside = QDir::tempPath() + "/outside";
    QDir(outside).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(outside));
    testenv::writeFile((outside + "/keep.txt").toStdString(), "outside");
    ASSERT_TRUE(QFile::link(outside, tour + "/link"));
    // Marks the existing tour: as long as old.txt is there the tour was kept, and once it is gone
    // the folder was replaced and not just written over.
    testenv::writeFile((tour + "/old.txt").toStdString(), "old");
    accept = testenv::answerNextDialog("OK");
    auto question = answerNextMessage("Cancel");
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "publish"));
    EXPECT_TRUE(question->text.contains(tour)) << question->text.toStdString();
    EXPECT_TRUE(QFileInfo::exists(tour + "/old.txt"));

    accept = testenv::answerNextDialog("OK");
    // The dialog answer and the question answer are both used up by each publication, so both are
    // arranged again for the confirmed run.
    question = answerNextMessage("OK");
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, "publish"));
    EXPECT_TRUE(question->answered);
    EXPECT_FALSE(QFileInfo::exists(tour + "/old.txt"));
    EXPECT_TRUE(QFileInfo(tour).isDir());
    // The link disappeared with the old tour, but the file in the folder it pointed to must still
    // have its content.
    EXPECT_EQ(testenv::readFile((outside + "/keep.txt").toStdString()), "outside");
}

} // namespace
