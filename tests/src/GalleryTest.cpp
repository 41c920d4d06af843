#include "BlueTitleBar.h"
#include "CustomEvents.h"
#include "GalleryDockWidget.h"
#include "ImageCache.h"
#include "ProjectDocument.h"

#include "EditorFixtures.h"

#include <QFile>
#include <QIcon>
#include <QItemSelectionModel>
#include <QListView>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QPushButton>

#include <numeric>

namespace
{

// The main window's side of the gallery: the events it is posted.
class EventLog : public QWidget
{
public:
    // Pairs a tag with the text carried by the event: 1005 for an added photo, 1004 for a deleted
    // one, in order of arrival.
    std::vector<std::pair<int, QString>> events;

protected:
    // Qt calls this when a posted event is delivered, not when it is posted. Other custom events
    // are dropped without a trace.
    void customEvent(QEvent* event) override
    {
        // The type has to be compared before the cast, because static_cast does not check which
        // event class it is given.
        if (event->type() == AddImageEvent::eventType)
            events.emplace_back(1005, static_cast<AddImageEvent*>(event)->path);
        else if (event->type() == DelImageEvent::eventType)
            events.emplace_back(1004, static_cast<DelImageEvent*>(event)->path);
    }
};

// The values every progress dialog shown while it lives takes after being shown.
class ProgressRecorder : public QObject
{
public:
    std::vector<int> values;

    // A filter on the application sees the events of its widgets, so it also catches dialogs the
    // gallery creates itself and to which the test has no pointer.
    ProgressRecorder() { qApp->installEventFilter(this); }
    ~ProgressRecorder() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The bar is connected when its dialog is shown, so values set earlier are not recorded.
        // Passing this as context ends the connection when the recorder is destroyed.
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QProgressDialog*>(watched))
                connect(dialog->findChild<QProgressBar*>(), &QProgressBar::valueChanged, this,
                        [this](int value) { values.push_back(value); });
        // False lets the event go on to its target; true would swallow it, and the dialog would
        // miss its own show event.
        return false;
    }
};

// The order of the members matters, since they are initialised as declared: the application before
// the widgets, and mainWindow before the gallery that receives its address.
class GalleryTest : public ::testing::Test
{
protected:
    // Qt needs an application object before a QWidget is constructed, so this has to stay above
    // mainWindow and gallery.
    QApplication& application = editorApplication();
    QTemporaryDir dir;
    std::shared_ptr<TyxData> document = std::make_shared<TyxData>();
    EventLog mainWindow;
    GalleryDockWidget* gallery = new GalleryDockWidget(&mainWindow, "Gallery");
    // The answers of the replaced file prompt. It reads them when called, so a test sets them
    // before invoking the slot.
    QStringList offered;
    QString offeredFilter;
    QStringList warnings;

    // Starts from an empty cache in this test's own folder and a fresh document, so no pixels or
    // photos carry over from the test before.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ImageCache::destroyInstance();
        ASSERT_TRUE(ImageCache::setCacheDir(dir.filePath("cache/")));
        lumivaste::projectDocument() = document;
        // Takes the place of a file dialog that would wait for a user. It also checks the caption,
        // folder and filter of each request, and reports the chosen filter through selected, which
        // is how a test picks photos or camera RAW.
        gallery->setOpenFilesPrompt([this](QWidget*, const QString& caption, const QString& folder,
                                           const QString& filter, QString* selected) {
            EXPECT_EQ(caption, "Loading Image");
            EXPECT_EQ(folder, "./");
            EXPECT_EQ(filter, "Images (*.jpeg *.jpg *.png *.tiff *.tif *.bmp);;"
                              "Camera Raw (*.NEF *.CRW *.CR2 *.dng * NEF *.CRW *.CR2 *.dng)");
            *selected = offeredFilter;
            return offered;
        });
        offeredFilter = GalleryDockWidget::imageFilter;
        gallery->setWarning([this](const QString& text) { warnings << text; });
    }
    // The gallery goes first, while the main window and document it works with still exist. The
    // document has two owners here, the global pointer and the fixture, so both are reset before
    // the cache is destroyed.
    void TearDown() override
    {
        delete gallery;
        lumivaste::projectDocument().reset();
        document.reset();
        ImageCache::destroyInstance();
    }

    // A photo file of its own size and colour.
    QString photo(const QString& name, int width, int height)
    {
        // Red holds the width and green the height, so one pixel of a thumbnail tells which photo
        // it came from. Both sizes must stay at or below 255 to be valid colour components.
        QImage picture(width, height, QImage::Format_RGB888);
        picture.fill(QColor(width, height, 90));
        const QString path = dir.filePath(name);
        EXPECT_TRUE(picture.save(path));
        return path;
    }

    // The slot runs to its end inside invokeMethod, which returns false if no such slot exists.
    // processEvents then delivers what was posted to the main window.
    void addByName(const QStringList& paths)
    {
        offered = paths;
        ASSERT_TRUE(QMetaObject::invokeMethod(gallery, "addImgToList"));
        QApplication::processEvents();
    }

    PictureListModel* model() { return gallery->pictureModel(); }
    QString rowPath(int row) { return model()->index(row).data(PictureListModel::PathRole).toString(); }
    QSize thumbnail(int row) { return model()->index(row).data(PictureListModel::ThumbnailRole).value<QPixmap>().size(); }

    // Each call adds a row to the selection, hence the clear first. Going through the selection
    // model bypasses the view's selection mode, so the caller has to pass neighbouring rows
    // itself.
    void select(const std::vector<int>& rows)
    {
        QItemSelectionModel* selection = gallery->listView()->selectionModel();
        selection->clear();
        for (int row : rows)
            selection->select(model()->index(row), QItemSelectionModel::Select);
    }
};

TEST_F(GalleryTest, AddingPhotosReportsProgressAndPostsEvents)
{
    CheckedModel tester(model());
    const QStringList paths = {photo("wide.png", 40, 30), photo("tall.png", 30, 40), photo("square.png", 20, 20)};
    // Must exist before the photos are added, because it attaches to a dialog at its show event.
    // The expected values fit whole-number division for three photos: 80 / 3 = 26, 160 / 3 = 53,
    // then 80 + 6 = 86 and 86 + 6 = 92.
    ProgressRecorder progress;
    addByName(paths);

    // 26, 53, 80 while making the photos, 86, 92 while making thumbnails, then 100.
    EXPECT_EQ(progress.values, (std::vector<int>{0, 26, 53, 80, 86, 92, 100}));
    EXPECT_EQ(document->imagePaths().size(), 3);
    ASSERT_EQ(model()->rowCount(), 3);
    // The shorter side becomes 90: 40 x 30 grows three times to 120 x 90, and 20 x 20 grows 4.5
    // times to 90 x 90.
    EXPECT_EQ(thumbnail(0), QSize(120, 90));
    EXPECT_EQ(thumbnail(1), QSize(90, 120));
    EXPECT_EQ(thumbnail(2), QSize(90, 90)); // square, not stretched
    // The events carry the file name without its folder, in the order the photos were chosen.
    EXPECT_EQ(mainWindow.events, (std::vector<std::pair<int, QString>>{
                                     {1005, "wide.png"}, {1005, "tall.png"}, {1005, "square.png"}}));

    EXPECT_TRUE(warnings.isEmpty());

    // A photo already in the project, or chosen twice, is skipped without a row or an editor
    // page; one that cannot be decoded is named in one warning and left out.
    mainWindow.events.clear();
    // The file exists and has a picture's suffix, so it is the decoding that fails, not the
    // opening.
    const QString broken = dir.filePath("broken.png");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    // Closing flushes the bytes to disk before the gallery reads the file.
    file.close();
    const QString fresh = photo("fresh.png", 50, 30);
    // Of these four paths one is known, one is broken and two are the same new photo, so the
    // project grows from 3 to 4.
    addByName({paths[0], broken, fresh, fresh});
    EXPECT_EQ(document->imagePaths().size(), 4);
    EXPECT_FALSE(document->imagePaths().contains(broken));
    EXPECT_EQ(model()->imagePaths(), (QStringList{paths[0], paths[1], paths[2], fresh}));
    EXPECT_EQ(mainWindow.events, (std::vector<std::pair<int, QString>>{{1005, "fresh.png"}}));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(broken)) << warnings[0].toStdString();
    EXPECT_FALSE(warnings[0].contains("fresh.png"));
}

TEST_F(GalleryTest, NothingChosenChangesNothing)
{
    ProgressRecorder progress;
    // An empty list is what the prompt gives when nothing was chosen.
    addByName({});
    // Camera RAW files whose conversion was cancelled.
    offeredFilter = GalleryDockWidget::rawFilter;
    // A starting value that the callback must overwrite, so a conversion that was not called shows
    // up in the comparison below.
    QStringList converted = {"not asked"};
    // The callback holds references to locals of this test, so it may run only while the test body
    // does. The gallery itself lives on until TearDown.
    gallery->setRawConversion([&](const QStringList& raw) {
        converted = raw;
        return QStringList();
    });
    // a.NEF is not written to disk: the paths go to the conversion as they are, and its empty
    // answer ends the loading.
    addByName({dir.filePath("a.NEF")});
    EXPECT_EQ(converted, QStringList{dir.filePath("a.NEF")});
    EXPECT_TRUE(progress.values.empty()) << "a progress dialog was shown";
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_TRUE(document->imagePaths().isEmpty());
    EXPECT_TRUE(mainWindow.events.empty());

    // Converted RAW files are loaded like photos.
    const QString tiff = photo("a.tiff.png", 30, 20);
    // The filter is still the RAW one. The project must take the path the conversion returned, not
    // that of the RAW file.
    gallery->setRawConversion([&](const QStringList&) { return QStringList{tiff}; });
    addByName({dir.filePath("a.NEF")});
    EXPECT_EQ(document->imagePaths(), QStringList{tiff});
    EXPECT_EQ(model()->rowCount(), 1);
}

// loadImages makes rows for photos the document already holds, so they are loaded and added to it
// directly, without the prompt.
TEST_F(GalleryTest, LoadingReportsItsSteps)
{
    QStringList paths;
    for (int i = 0; i < 20; ++i)
    {
        auto* image = new OriginalImage;
        // The number is padded to two digits, giving p00.png to p19.png.
        image->setPath(photo(QString("p%1.png").arg(i, 2, 10, QChar('0')), 16, 12));
        ASSERT_TRUE(image->load());
        ASSERT_TRUE(document->addImage(image));
        paths << image->path();
    }
    QProgressDialog dialog;
    std::vector<int> values;
    QObject::connect(dialog.findChild<QProgressBar*>(), &QProgressBar::valueChanged,
                     [&](int value) { values.push_back(value); });
    gallery->loadImages(paths, &dialog);
    // One step for each of the 20 photos, from 60 to 79. The bar signals only a changed value, so
    // a repeated one would not appear.
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 60);
    EXPECT_EQ(values, expected);
    EXPECT_EQ(model()->rowCount(), 20);

    // Loading again replaces the rows; a path without a photo gets none.
    gallery->loadImages({paths[3], dir.filePath("missing.png")}, nullptr);
    ASSERT_EQ(model()->rowCount(), 1);
    EXPECT_EQ(rowPath(0), paths[3]);
    // Clearing empties the list only; the photos stay in the document, unlike with removeRows.
    gallery->clear();
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_EQ(document->imagePaths().size(), 20);
}

TEST_F(GalleryTest, RowsRolesAndRemoval)
{
    QStringList paths;
    // The first name has two dots, to show that only the last suffix is cut from the displayed
    // name.
    for (const char* name : {"pano.part1.jpg", "b.png", "c.png", "d.png", "e.png"})
        paths << photo(name, 30, 20);
    addByName(paths);
    CheckedModel tester(model());
    ASSERT_EQ(model()->rowCount(), 5);
    const QModelIndex first = model()->index(0);
    EXPECT_EQ(first.data(Qt::DisplayRole).toString(), "pano.part1");
    EXPECT_EQ(first.data(PictureListModel::PathRole).toString(), paths[0]);
    EXPECT_FALSE(first.data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(first.data(Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model()->data(QModelIndex(), PictureListModel::PathRole).isValid());
    // The list is flat, so a row has no children.
    EXPECT_EQ(model()->rowCount(first), 0);

    // These three ranges touch no row and are refused: row 5 lies past the last of five, a count
    // of 0 is empty, and -3 to -1 ends before the first row.
    EXPECT_FALSE(model()->removeRows(5, 1, QModelIndex()));
    EXPECT_FALSE(model()->removeRows(2, 0, QModelIndex()));
    EXPECT_FALSE(model()->removeRows(-3, 3, QModelIndex()));
    // The range -2 to 0 is clipped to the rows that exist, so just row 0 goes and four remain.
    EXPECT_TRUE(model()->removeRows(-2, 3, QModelIndex()));
    ASSERT_EQ(model()->rowCount(), 4);
    EXPECT_EQ(rowPath(0), paths[1]);
    EXPECT_FALSE(document->imagePaths().contains(paths[0]));

    // Deleting the selected block removes its photos, then tells the main window.
    mainWindow.events.clear();
    // With the first photo gone, rows 1 and 2 are c.png and d.png.
    select({1, 2});
    ASSERT_TRUE(QMetaObject::invokeMethod(gallery, "delImgToList"));
    // Still empty because the events are posted, not sent: they arrive with processEvents, after
    // the photos have been removed.
    EXPECT_TRUE(mainWindow.events.empty());
    QApplication::processEvents();
    EXPECT_EQ(mainWindow.events, (std::vector<std::pair<int, QString>>{{1004, "c.png"}, {1004, "d.png"}}));
    EXPECT_EQ(model()->imagePaths(), (QStringList{paths[1], paths[4]}));
    EXPECT_EQ(document->imagePaths(), (QStringList{paths[1], paths[4]}));
    // Nothing selected, nothing removed.
    gallery->listView()->selectionModel()->clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(gallery, "delImgToList"));
    EXPECT_EQ(model()->rowCount(), 2);
}

// After moves each row is still one photo: its thumbnail, its name, the photo a click shows and
// the photo a delete removes. The photos change places in the document (their image numbers).
TEST_F(GalleryTest, MovingExchangesNeighboursAndWraps)
{
    QStringList paths;
    for (int i = 0; i < 5; ++i)
        paths << photo(QString("m%1.png").arg(i), 20 + i, 10);
    addByName(paths);
    QSignalSpy changed(gallery, &GalleryDockWidget::ImageChanged);
    QListView* list = gallery->listView();

    // The photo a click on the row shows, by its width; the thumbnail's colour carries it too.
    auto clickedWidth = [&](int row) {
        // Forgets earlier signals so that just this click is counted. The result -1, which no
        // photo has as its width, stands for a wrong number of signals or a path without a photo.
        changed.clear();
        EXPECT_TRUE(QMetaObject::invokeMethod(gallery, "itemClicked", Q_ARG(QModelIndex, model()->index(row))));
        if (changed.count() != 1)
            return -1;
        const OriginalImage* shown = document->image(changed.first().at(0).toString());
        return shown ? static_cast<int>(shown->width()) : -1;
    };
    // Reads back the width that photo() stored in the red channel.
    auto thumbnailWidth = [&](int row) {
        return model()->index(row).data(PictureListModel::ThumbnailRole).value<QPixmap>().toImage().pixelColor(0, 0).red();
    };
    // Takes the expected width of each row in order and derives the name from it: width 24 belongs
    // to m4, as 24 - 20 = 4. Thumbnail, click and name must all point to the same photo.
    auto expectRowsAreTheirPhotos = [&](const std::vector<int>& widths) {
        for (int row = 0; row < model()->rowCount(); ++row)
        {
            SCOPED_TRACE(row);
            EXPECT_EQ(thumbnailWidth(row), widths[static_cast<size_t>(row)]);
            EXPECT_EQ(clickedWidth(row), widths[static_cast<size_t>(row)]);
            EXPECT_EQ(model()->index(row).data(Qt::DisplayRole).toString(),
                      QString("m%1").arg(widths[static_cast<size_t>(row)] - 20));
        }
    };

    // From the last row the move wraps to row 0. The two end photos change places and the rows
    // between stay, so this is an exchange, not a rotation, and the current row follows the moved
    // photo.
    list->setCurrentIndex(model()->index(4));
    ASSERT_TRUE(QMetaObject::invokeMethod(gallery, "nextImage"));
    EXPECT_EQ(list->currentIndex().row(), 0);
    // The photo of 24 px now holds image number 0, under the first path.
    EXPECT_EQ(document->image(paths[0])->width(), 24);
    EXPECT_EQ(document->image(paths[4])->width(), 20);
    expectRowsAreTheirPhotos({24, 21, 22, 23, 20});

    // The opposite move from row 0 wraps back to row 4 and restores the first order.
    ASSERT_TRUE(QMetaObject::invokeMethod(gallery, "preImage"));
    EXPECT_EQ(list->currentIndex().row(), 4);
    EXPECT_EQ(document->image(paths[0])->width(), 20);
    expectRowsAreTheirPhotos({20, 21, 22, 23, 24});

    // Away from the ends the photo changes places with the one before it, here 22 with 21.
    list->setCurrentIndex(model()->index(2));
    ASSERT_TRUE(QMetaObject::invokeMethod(gallery, "preImage"));
    EXPECT_EQ(list->currentIndex().row(), 1);
    expectRowsAreTheirPhotos({20, 22, 21, 23, 24});

    // Deleting the selected thumbnail removes its photo.
    select({1});
    // Row 1 now holds the photo of width 22, so that one must leave the document, although it
    // began in row 2.
    ASSERT_TRUE(QMetaObject::invokeMethod(gallery, "delImgToList"));
    std::vector<int> left;
    for (const QString& path : document->imagePaths())
        left.push_back(static_cast<int>(document->image(path)->width()));
    EXPECT_EQ(left, (std::vector<int>{20, 21, 23, 24}));
    expectRowsAreTheirPhotos({20, 21, 23, 24});

    // With one row both leave it where it is.
    model()->removeRows(1, 3);
    list->setCurrentIndex(model()->index(0));
    ASSERT_TRUE(QMetaObject::invokeMethod(gallery, "nextImage"));
    ASSERT_TRUE(QMetaObject::invokeMethod(gallery, "preImage"));
    EXPECT_EQ(model()->rowCount(), 1);
    EXPECT_EQ(list->currentIndex().row(), 0);
}

TEST_F(GalleryTest, TurningTurnsPicturesThumbnailsAndPoints)
{
    const QStringList paths = {photo("t0.png", 40, 30), photo("t1.png", 40, 30), photo("t2.png", 40, 30)};
    addByName(paths);
    // Joins point (10, 20) on photo 0 to point (5, 6) on photo 2. Photo 2 is not turned below, so
    // its end must not move.
    document->controlPoints = {controlPoint(0, 2, 10, 20, 5, 6)};
    QSignalSpy turned(gallery, &GalleryDockWidget::RotateImage);

    // Nothing is selected yet, so no turn may be signalled.
    ASSERT_TRUE(QMetaObject::invokeMethod(gallery, "clockwiseImg"));
    EXPECT_EQ(turned.count(), 0);

    select({0, 1});
    ASSERT_TRUE(QMetaObject::invokeMethod(gallery, "clockwiseImg"));
    ASSERT_EQ(turned.count(), 1);
    // The signal's argument is false for clockwise and true for anticlockwise. takeFirst also
    // empties the spy, so the next count starts from zero.
    EXPECT_FALSE(turned.takeFirst().at(0).toBool());
    for (int row : {0, 1})
    {
        EXPECT_EQ(thumbnail(row), QSize(90, 120));
        OriginalImage* image = document->image(paths[row]);
        ASSERT_NE(image->image(), nullptr);
        EXPECT_EQ(image->image()->size(), QSize(30, 40));
        EXPECT_EQ(image->rotation(), 90);
    }
    EXPECT_EQ(thumbnail(2), QSize(120, 90));
    // The point's end on the turned photo (now 30 wide) turns with it; the other end stays.
    const ControlPoint moved = document->controlPoints[0];
    // A clockwise turn takes (x, y) to (height - y, x), with the height before the turn: (10, 20)
    // on a photo 30 high becomes (10, 10).
    EXPECT_NEAR(moved.x1, 30 - 20, 1e-4);
    EXPECT_NEAR(moved.y1, 10, 1e-4);
    EXPECT_EQ(moved.x2, 5);
    EXPECT_EQ(moved.y2, 6);

    // Only photo 0 is turned back. Its point goes from (x, y) to (y, width - x), so (10, 10) on
    // the photo now 30 wide returns to (10, 20).
    select({0});
    ASSERT_TRUE(QMetaObject::invokeMethod(gallery, "antiClockwiseImg"));
    ASSERT_EQ(turned.count(), 1);
    EXPECT_TRUE(turned.takeFirst().at(0).toBool());
    EXPECT_EQ(thumbnail(0), QSize(120, 90));
    EXPECT_EQ(document->image(paths[0])->image()->size(), QSize(40, 30));
    EXPECT_NEAR(document->controlPoints[0].x1, 10, 1e-4);
    EXPECT_NEAR(document->controlPoints[0].y1, 20, 1e-4);
}

TEST_F(GalleryTest, WithoutADocumentOnlyRowsChange)
{
    // Drops the global pointer only; the fixture's own pointer still keeps the document alive.
    lumivaste::projectDocument().reset();
    addByName({photo("x.png", 30, 20)});
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_TRUE(mainWindow.events.empty());
}

TEST_F(GalleryTest, DockLayout)
{
    EXPECT_EQ(gallery->windowTitle(), "Gallery");
    EXPECT_EQ(gallery->height(), 200);
    EXPECT_EQ(gallery->allowedAreas(), Qt::BottomDockWidgetArea);
    EXPECT_NE(qobject_cast<BlueTitleBar*>(gallery->titleBarWidget()), nullptr);
    // The search covers nested children too, and lists buttons in child order, so the positions
    // checked below depend on the order in which the dock creates them.
    const QList<QPushButton*> buttons = gallery->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 6);
    std::vector<bool> enabled;
    for (QPushButton* button : buttons)
        enabled.push_back(button->isEnabled());
    // With an empty gallery just the third and fourth buttons can be pressed.
    EXPECT_EQ(enabled, (std::vector<bool>{false, false, true, true, false, false}));
    EXPECT_EQ(gallery->listView()->iconSize(), QSize(90, 120));
    // One unbroken block of rows can be selected by hand, which is the kind of selection the
    // removal test deletes.
    EXPECT_EQ(gallery->listView()->selectionMode(), QAbstractItemView::ContiguousSelection);
}

} // namespace
