#include "CPEditorPanel.h"
#include "ControlPointViews.h"
#include "CustomEvents.h"
#include "ImageCache.h"
#include "MatchPointProWidget.h"
#include "ProjectDocument.h"

#include "EditorFixtures.h"

#include <QKeyEvent>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

namespace
{

// Points made by the matcher unless said otherwise.
ControlPoint point(int first, int second, double x1, double y1, double x2, double y2, bool fromMatcher = true)
{
    return controlPoint(first, second, x1, y1, x2, y2, fromMatcher);
}

// An editor over a fresh project of flat photos a.png, b.png ... (images 0, 1 ...).
class EditorTest : public ::testing::Test
{
protected:
    QApplication& application = editorApplication();
    QTemporaryDir dir;
    std::shared_ptr<TyxData> document = std::make_shared<TyxData>();
    std::unique_ptr<CPEditorPanel> editor;
    std::vector<lumivaste::CPointVector> emitted;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ImageCache::destroyInstance();
        ASSERT_TRUE(ImageCache::setCacheDir(dir.filePath("cache/")));
        lumivaste::projectDocument() = document;
    }
    void TearDown() override
    {
        editor.reset();
        lumivaste::projectDocument().reset();
        document.reset();
        ImageCache::destroyInstance();
    }

    QString path(int n) const { return dir.filePath(QString("%1.png").arg(QChar('a' + n))); }

    void makeEditor(int photos)
    {
        for (int n = 0; n < photos; ++n)
        {
            auto* photo = new OriginalImage;
            photo->setPath(path(n));
            QImage picture(200 + 10 * n, 150, QImage::Format_RGB888);
            picture.fill(QColor(40 * n, 100, 60));
            ASSERT_TRUE(picture.save(path(n)));
            ASSERT_TRUE(photo->storeImage(picture));
            photo->setSize(picture.width(), picture.height());
            ASSERT_TRUE(document->addImage(photo));
        }
        editor = std::make_unique<CPEditorPanel>();
        QObject::connect(editor.get(), &CPEditorPanel::MatchPointChanged,
                         [this](lumivaste::CPointVector points) { emitted.push_back(points); });
        for (int n = 0; n < photos; ++n)
            editor->addImagePage(QString("%1.png").arg(QChar('a' + n)));
        editor->resize(800, 400);
        editor->show();
        editor->showFirstPair();
        editor->updatePoints();
        QApplication::processEvents();
    }

    // What a view reports: a click on its photo, or a marker dragged to a new position.
    void report(ViewBase* view, int code, double x, double y, int number = 0)
    {
        auto* event = new CPEvent(code, QPointF(x, y));
        event->view = view;
        event->pointIndex = number;
        QCoreApplication::postEvent(view, event);
        QApplication::processEvents();
    }
    void left(double x, double y) { report(editor->leftView(), CPEvent::ImageReleased, x, y); }
    void right(double x, double y) { report(editor->rightView(), CPEvent::ImageReleased, x, y); }
    void drag(ViewBase* view, int number, double x, double y) { report(view, CPEvent::PointMoved, x, y, number); }

    const std::vector<PointItem*>& markers(ViewBase* view) { return view->matchScene()->markers(); }
};

TEST_F(EditorTest, TwoClicksMakeOnePointAtTheExactPositions)
{
    makeEditor(2);
    ASSERT_EQ(editor->leftImage(), 0);
    ASSERT_EQ(editor->rightImage(), 1);

    left(10.6, 20.4);
    ASSERT_EQ(markers(editor->leftView()).size(), 1u);
    const PointItem* pending = markers(editor->leftView()).front();
    EXPECT_FALSE(pending->isConfirmed());
    EXPECT_EQ(pending->label(), "new");
    EXPECT_EQ(pending->pos(), QPointF(11, 20));
    EXPECT_TRUE(document->controlPoints.empty());

    const size_t before = emitted.size();
    right(30.2, 40.7);
    ASSERT_EQ(document->controlPoints.size(), 1u);
    const ControlPoint made = document->controlPoints.front();
    EXPECT_EQ(made.firstImage, 0);
    EXPECT_EQ(made.secondImage, 1);
    EXPECT_EQ(made.x1, 10.6);
    EXPECT_EQ(made.y1, 20.4);
    EXPECT_EQ(made.x2, 30.2);
    EXPECT_EQ(made.y2, 40.7);
    EXPECT_EQ(made.error, 0);
    EXPECT_EQ(made.mode, 0);
    EXPECT_FALSE(made.fromMatcher);
    EXPECT_FALSE(document->imagesChanged);

    // The confirmed markers replace the pending one, and the page hears of the new point.
    ASSERT_EQ(markers(editor->leftView()).size(), 1u);
    EXPECT_TRUE(markers(editor->leftView()).front()->isConfirmed());
    // Markers are placed in single precision; the document keeps the exact values.
    EXPECT_EQ(markers(editor->leftView()).front()->pos(), QPointF(10.6f, 20.4f));
    EXPECT_EQ(markers(editor->rightView()).front()->pos(), QPointF(30.2f, 40.7f));
    ASSERT_EQ(emitted.size(), before + 1);
    ASSERT_EQ(emitted.back().size(), 1u);
    EXPECT_EQ(emitted.back().front().first, 0u);
}

TEST_F(EditorTest, ClickSequences)
{
    makeEditor(2);
    // Left, left, right: one point, from the first left click.
    left(5, 6);
    left(50, 60);
    right(7, 8);
    ASSERT_EQ(document->controlPoints.size(), 1u);
    EXPECT_EQ(document->controlPoints[0].x1, 5);
    EXPECT_EQ(document->controlPoints[0].y1, 6);

    // Right first, then left, works the same way round.
    right(70, 80);
    left(90, 100);
    ASSERT_EQ(document->controlPoints.size(), 2u);
    EXPECT_EQ(document->controlPoints[1].x1, 90);
    EXPECT_EQ(document->controlPoints[1].x2, 70);

    // Deleting the pending marker, then clicking right, starts a new point.
    left(15, 16);
    PointItem* pending = markers(editor->leftView()).back();
    ASSERT_FALSE(pending->isConfirmed());
    QKeyEvent del(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
    editor->leftView()->matchScene()->sendEvent(pending, &del);
    QApplication::processEvents();
    EXPECT_EQ(markers(editor->leftView()).size(), 2u);
    right(25, 26);
    EXPECT_EQ(document->controlPoints.size(), 2u);
    ASSERT_EQ(markers(editor->rightView()).size(), 3u);
    EXPECT_FALSE(markers(editor->rightView()).back()->isConfirmed());
    // ... which the next left click completes.
    left(35, 36);
    ASSERT_EQ(document->controlPoints.size(), 3u);
    EXPECT_EQ(document->controlPoints[2].x1, 35);
    EXPECT_EQ(document->controlPoints[2].x2, 25);

    // A rebuild while a point is pending drops its marker but keeps the click.
    left(45, 46);
    editor->updatePoints();
    EXPECT_EQ(markers(editor->leftView()).size(), 3u);
    right(55, 56);
    ASSERT_EQ(document->controlPoints.size(), 4u);
    EXPECT_EQ(document->controlPoints[3].x1, 45);
}

TEST_F(EditorTest, ReversedPointIsShownAndMovedTheRightWayRound)
{
    makeEditor(3);
    document->controlPoints = {point(0, 2, 1, 1, 1, 1), point(1, 0, 5, 6, 7, 8), point(0, 1, 9, 10, 11, 12, false)};
    editor->updatePoints();
    const lumivaste::CPointVector& shown = editor->shownPoints();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, 1u);
    EXPECT_EQ(shown[0].second.firstImage, 0);
    EXPECT_EQ(shown[0].second.x1, 7);
    EXPECT_EQ(shown[0].second.y1, 8);
    EXPECT_EQ(markers(editor->leftView()).at(0)->pos(), QPointF(7, 8));
    EXPECT_EQ(markers(editor->rightView()).at(0)->pos(), QPointF(5, 6));

    // Dragging its left marker writes the stored point's second position, and the point is the
    // user's now.
    drag(editor->leftView(), 0, 50, 60);
    ControlPoint stored = document->controlPoints[1];
    EXPECT_EQ(stored.firstImage, 1);
    EXPECT_EQ(stored.secondImage, 0);
    EXPECT_EQ(stored.x1, 5);
    EXPECT_EQ(stored.y1, 6);
    EXPECT_EQ(stored.x2, 50);
    EXPECT_EQ(stored.y2, 60);
    EXPECT_FALSE(stored.fromMatcher);
    drag(editor->rightView(), 1, 13, 14);
    stored = document->controlPoints[2];
    EXPECT_EQ(stored.x2, 13);
    EXPECT_EQ(stored.y2, 14);
    EXPECT_EQ(stored.x1, 9);

    // Numbers outside the shown points, the pending marker's -1 among them, change nothing.
    const std::vector<ControlPoint> before = document->controlPoints;
    for (int number : {-1, 2, 100})
    {
        drag(editor->leftView(), number, 1, 1);
        drag(editor->rightView(), number, 1, 1);
        editor->leftPointDelEvent(number);
    }
    ASSERT_EQ(document->controlPoints.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(document->controlPoints[i].x2, before[i].x2);
}

TEST_F(EditorTest, DeletingATableRowRemovesThatPoint)
{
    makeEditor(3);
    document->controlPoints = {point(0, 1, 1, 1, 1, 1), point(0, 2, 2, 2, 2, 2), point(0, 1, 3, 3, 3, 3),
                               point(1, 0, 4, 4, 4, 4)};
    MatchPointProWidget page;
    QObject::connect(editor.get(), &CPEditorPanel::MatchPointChanged, &page, &MatchPointProWidget::MatchPointChanged);
    // As the main window joins them.
    QObject::connect(&page, &MatchPointProWidget::delSingleMatchPoint, editor.get(), &CPEditorPanel::leftPointDelEvent);
    editor->updatePoints();
    auto* table = page.findChild<QTableView*>("pMatchPoint");
    ASSERT_EQ(table->model()->rowCount(), 3);

    table->setCurrentIndex(table->model()->index(1, 0));
    page.delMatchPoint();
    ASSERT_EQ(document->controlPoints.size(), 3u);
    EXPECT_EQ(document->controlPoints[0].x1, 1);
    EXPECT_EQ(document->controlPoints[1].x1, 2);
    EXPECT_EQ(document->controlPoints[2].x1, 4);
    ASSERT_EQ(table->model()->rowCount(), 2);
    EXPECT_EQ(table->model()->index(1, 2).data().toDouble(), 4);
    ASSERT_EQ(markers(editor->leftView()).size(), 2u);
    EXPECT_EQ(markers(editor->leftView())[1]->number(), 1);

    // A delete with no row chosen removes nothing.
    page.delMatchPoint();
    EXPECT_EQ(document->controlPoints.size(), 3u);
}

TEST_F(EditorTest, TabsAndTheRightSideFollowing)
{
    makeEditor(3);
    QTabWidget* tabs = editor->leftTabs();
    ASSERT_EQ(tabs->count(), 3);

    // Without link lists the right side shows the next photo, after the last the first.
    editor->leftTabItemChanged(1);
    EXPECT_EQ(editor->leftImage(), 1);
    EXPECT_EQ(editor->rightImage(), 2);
    EXPECT_EQ(editor->rightTabs()->currentIndex(), 2);
    editor->leftTabItemChanged(2);
    EXPECT_EQ(editor->rightImage(), 0);
    // After an optimisation it shows the first photo linked to the chosen one.
    document->linkedImageNames = {{path(0).toStdString(), path(2).toStdString(), path(1).toStdString()}};
    editor->leftTabItemChanged(0);
    EXPECT_EQ(editor->leftImage(), 0);
    EXPECT_EQ(editor->rightImage(), 2);
    // Choosing a photo from the tab bar does the same.
    document->linkedImageNames.clear();
    tabs->setCurrentIndex(1);
    EXPECT_EQ(editor->leftImage(), 1);
    EXPECT_EQ(editor->rightImage(), 2);

    // Removing the photo of tab 1 of 3 leaves tabs "0" and "1".
    EXPECT_TRUE(editor->removeImagePage("b.png"));
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), "0");
    EXPECT_EQ(tabs->tabText(1), "1");
    EXPECT_EQ(editor->rightTabs()->tabText(1), "1");
    // A name that no tab carries makes tab 0 current.
    tabs->setCurrentIndex(1);
    EXPECT_TRUE(RemovePage(tabs, "nothing.png"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_TRUE(editor->removeImagePage("a.png"));
    EXPECT_FALSE(editor->removeImagePage("c.png"));

    editor->clear();
    EXPECT_EQ(editor->leftImage(), -1);
    EXPECT_EQ(editor->rightImage(), -1);
    EXPECT_EQ(editor->rightTabs()->count(), 0);
}

TEST_F(EditorTest, WithoutADocumentNothingHappens)
{
    makeEditor(2);
    lumivaste::projectDocument().reset();
    const size_t before = emitted.size();
    editor->updatePoints();
    left(1, 1);
    right(2, 2);
    editor->leftTabItemChanged(1);
    EXPECT_EQ(emitted.size(), before);
    EXPECT_EQ(editor->leftImage(), 0);
    EXPECT_TRUE(document->controlPoints.empty());
}

} // namespace
