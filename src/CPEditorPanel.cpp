/*
 * Keeps two photos and the control points between them in step with the project document. A tab
 * change or a setter goes through showImage, which loads the photo, drops a half-made point and
 * calls updatePoints; that rebuilds the local list and both views from the document and emits
 * MatchPointChanged. Drags and deletions arrive with a local number, which currentPoints turns
 * into a document index; the document is changed and the same rebuild follows. Local numbers
 * therefore hold only until the next updatePoints.
 */
#include "CPEditorPanel.h"

#include "ControlPointViews.h"
#include "ProjectDocument.h"

#include <QLabel>
#include <QLoggingCategory>
#include <QSpacerItem>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace
{

// The level is info, so the qCDebug lines of this category stay silent unless a logging rule
// enables them.
Q_LOGGING_CATEGORY(lcEditor, "lumivaste.cpeditor", QtInfoMsg)

const char* const tabStyle =
    "QTabBar::tab:selected{color:white;background:rgb(110,110,110);}"
    "QTabBar::tab:!selected{color:#72A3D2;background:rgb(90,90,90);}"
    "QTabBar::tab{height:20px;width:40px;background:rgb(68,68,68);}"
    "QTabWidget{border-color:rgb(68,68,68);background:rgb(68,68,68);font:10pt \"Arial Rounded MT Bold\";}"
    "QTabWidget::pane{border:1px solid #C2C7CB;}";

QTabWidget* makeTabs()
{
    auto* tabs = new QTabWidget;
    tabs->setStyleSheet(tabStyle);
    auto* layout = new QVBoxLayout(tabs);
    layout->setContentsMargins(1, 1, 1, 1);
    // Keeps the tab bar free above the view.
    layout->addItem(new QSpacerItem(61, 20, QSizePolicy::Expanding, QSizePolicy::Fixed));
    return tabs;
}

ViewBase* makeView()
{
    auto* view = new ViewBase(nullptr, true, 6);
    view->initScene();
    // Qt 5.15 draws high-quality antialiasing as plain antialiasing.
    view->setRenderHint(QPainter::Antialiasing);
    return view;
}

int imageCount(const TyxData& document)
{
    return document.imagePaths().size();
}

} // namespace

CPEditorPanel::CPEditorPanel(QWidget* parent)
    : QFrame(parent)
    , pLeftTabs(makeTabs())
    , pRightTabs(makeTabs())
    , pLeftView(makeView())
    , pRightView(makeView())
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(pLeftTabs);
    splitter->addWidget(pRightTabs);
    layout->addWidget(splitter);
    // Owned by their tab widgets from the start; placed in the layouts when first shown.
    pLeftView->setParent(pLeftTabs);
    pRightView->setParent(pRightTabs);

    connect(pLeftTabs, &QTabWidget::currentChanged, this, &CPEditorPanel::leftTabItemChanged);
    connect(pRightTabs, &QTabWidget::currentChanged, this, &CPEditorPanel::rightTabItemChanged);
    connect(pLeftView, &ViewBase::mouseClickEmit, this, &CPEditorPanel::leftImgItemClickEvent);
    connect(pRightView, &ViewBase::mouseClickEmit, this, &CPEditorPanel::rightImgItemClickEvent);
    connect(pLeftView, &ViewBase::pointChanged, this, &CPEditorPanel::leftPointMovingEvent);
    connect(pRightView, &ViewBase::pointChanged, this, &CPEditorPanel::rightPointMovingEvent);
    connect(pLeftView, &ViewBase::pointDeleted, this, &CPEditorPanel::leftPointDelEvent);
    connect(pRightView, &ViewBase::pointDeleted, this, &CPEditorPanel::rightPointDelEvent);
}

void CPEditorPanel::showEvent(QShowEvent* event)
{
    for (auto side : {std::make_pair(pLeftTabs, pLeftView), std::make_pair(pRightTabs, pRightView)})
    {
        // The cast relies on makeTabs having installed a QVBoxLayout. The index test keeps a
        // repeated show from adding the view again.
        auto* layout = static_cast<QVBoxLayout*>(side.first->layout());
        if (layout->indexOf(side.second) < 0)
            layout->addWidget(side.second);
        side.second->show();
    }
    QFrame::showEvent(event);
}

void CPEditorPanel::addImagePage(const QString& name)
{
    // Read before either tab is added, so that the title equals the new tab's index. The first tab
    // of an empty widget becomes current and emits currentChanged; with the right side filled
    // first, leftTabItemChanged already finds a right tab when it runs.
    const QString title = QString::number(pLeftTabs->count());
    pRightTabs->addTab(new QLabel(name), title);
    pLeftTabs->addTab(new QLabel(name), title);
}

bool CPEditorPanel::removeImagePage(const QString& name)
{
    RemovePage(pRightTabs, name);
    return RemovePage(pLeftTabs, name);
}

bool RemovePage(QTabWidget* tabs, const QString& name)
{
    int index = 0;
    for (; index < tabs->count(); ++index)
    {
        auto* label = qobject_cast<QLabel*>(tabs->widget(index));
        if (label && label->text() == name)
        {
            QWidget* page = tabs->widget(index);
            // removeTab only detaches the page and leaves it alive, so it is deleted separately,
            // through the pointer taken beforehand.
            tabs->removeTab(index);
            delete page;
            break;
        }
    }
    const int remaining = tabs->count();
    qCDebug(lcEditor) << remaining << "  " << index;
    bool result = false;
    if (remaining > 0)
    {
        // index reaches remaining when the rightmost tab went or when nothing matched. Of 3 tabs,
        // removing number 2 leaves remaining 2 and index 2, so the first tab is selected; removing
        // number 1 leaves the choice to Qt.
        if (index >= remaining)
            tabs->setCurrentIndex(0);
        result = true;
    }
    for (int i = 0; i < tabs->count(); ++i)
        tabs->setTabText(i, QString::number(i));
    return result;
}

void CPEditorPanel::clear()
{
    for (ViewBase* view : {pLeftView, pRightView})
        if (SceneMatchPoint* scene = view->matchScene())
        {
            scene->removeAllPoints();
            scene->imageItem()->setImage(nullptr);
        }
    for (QTabWidget* tabs : {pLeftTabs, pRightTabs})
        while (tabs->count() > 0)
        {
            QWidget* page = tabs->widget(0);
            tabs->removeTab(0);
            delete page;
        }
    // Reset after the tabs are gone: removing them emits currentChanged, whose handlers can write
    // these indices and refill the point lists.
    leftImageIndex = -1;
    rightImageIndex = -1;
    currentPoints.clear();
    reversedPoints.clear();
}

void CPEditorPanel::showFirstPair()
{
    const std::shared_ptr<TyxData> document = lumivaste::projectDocument();
    if (!document || imageCount(*document) < 2)
        return;
    const QStringList paths = document->imagePaths();
    pLeftView->setImage(document->imageData(paths[0]));
    pRightView->setImage(document->imageData(paths[1]));
    pLeftTabs->setCurrentIndex(0);
    pRightTabs->setCurrentIndex(1);
    // Written last, so the pair ends as 0 and 1 even if leftTabItemChanged chose a linked photo
    // for the right side in between.
    leftImageIndex = 0;
    rightImageIndex = 1;
}

void CPEditorPanel::updatePoints()
{
    const std::shared_ptr<TyxData> document = lumivaste::projectDocument();
    if (!document)
        return;
    // The tabs decide which pair is shown, but an index of -1, meaning no photo has been set on
    // that side, is left as it is.
    if (pLeftTabs->currentIndex() >= 0 && leftImageIndex != -1)
        leftImageIndex = pLeftTabs->currentIndex();
    if (pRightTabs->currentIndex() >= 0 && rightImageIndex != -1)
        rightImageIndex = pRightTabs->currentIndex();

    const std::vector<ControlPoint> points = document->getControlPoints();
    currentPoints.clear();
    reversedPoints.clear();
    std::vector<QPointF> left;
    std::vector<QPointF> right;
    int localNr = 0;
    for (size_t n = 0; n < points.size(); ++n)
    {
        ControlPoint point = points[n];
        if (point.firstImage == leftImageIndex && point.secondImage == rightImageIndex)
        {
        }
        else if (point.secondImage == leftImageIndex && point.firstImage == rightImageIndex)
        {
            // Only the copy is turned round, so that its first side is the left view. The local
            // number is remembered because movePoint has to turn the point back before storing it.
            point.swapSides();
            reversedPoints.insert(localNr);
        }
        else
            continue;
        left.emplace_back(point.x1, point.y1);
        right.emplace_back(point.x2, point.y2);
        // The position in this list is the local number, the same in both views. With photos 0 and
        // 1 shown and stored points joining (0,1), (2,3) and (1,0), the list holds document
        // indices 0 and 2, and reversedPoints holds local number 1.
        currentPoints.emplace_back(static_cast<unsigned>(n), point);
        ++localNr;
    }
    pLeftView->setPoints(left);
    pRightView->setPoints(right);
    emit MatchPointChanged(currentPoints);
}

// Returns whether the view changed to the photo of `index`.
bool CPEditorPanel::showImage(ViewBase* view, QTabWidget* tabs, int& shown, int index)
{
    const std::shared_ptr<TyxData> document = lumivaste::projectDocument();
    if (!document)
        return false;
    const QStringList paths = document->imagePaths();
    if (paths.size() < 2 || index == -1 || index == shown || index < 0 || index >= paths.size())
        return false;
    view->setImage(document->imageData(paths[index]));
    // Must be set before the tab is switched: setCurrentIndex emits currentChanged, whose handler
    // comes back here with the same index and is stopped by the comparison with shown.
    shown = index;
    if (tabs->currentIndex() != index)
        tabs->setCurrentIndex(index);
    // A position clicked on the previous photo must not be joined with a click made on the new
    // pair.
    clickState = 0;
    updatePoints();
    return true;
}

void CPEditorPanel::setLeftImage(int index)
{
    showImage(pLeftView, pLeftTabs, leftImageIndex, index);
}

void CPEditorPanel::setRightImage(int index)
{
    showImage(pRightView, pRightTabs, rightImageIndex, index);
}

void CPEditorPanel::rightTabItemChanged(int index)
{
    setRightImage(index);
}

// The right side follows: the first photo linked to the chosen one by the last optimisation,
// else the next photo, else the first.
void CPEditorPanel::leftTabItemChanged(int index)
{
    setLeftImage(index);
    const std::shared_ptr<TyxData> document = lumivaste::projectDocument();
    if (!document)
        return;
    std::vector<int> linked = document->groupImageIndices(index);
    // The group may contain the chosen photo itself, which must not be offered as its own partner.
    const auto self = std::find(linked.begin(), linked.end(), index);
    if (self != linked.end())
        linked.erase(self);
    // With 4 photos and no links, choosing 1 on the left brings 2 on the right, and choosing 3
    // wraps round to 0.
    if (!linked.empty())
        setRightImage(linked.front());
    else if (index + 1 < imageCount(*document))
        setRightImage(index + 1);
    else
        setRightImage(0);
}

void CPEditorPanel::leftImgItemClickEvent(QPointF& point)
{
    // A point needs one click on each side, in either order. From state 0 a left click marks the
    // place and waits in state 1 for the right side; in state 2 the right position is known and
    // this click completes the point. In state 1 a further left click is ignored.
    switch (clickState)
    {
    case 0:
        // Only the marker is rounded to whole pixels; a click at (10.6, 20.2) is marked at (11,
        // 20) but kept as it came for the control point.
        pLeftView->matchScene()->addPoint(qRound(point.x()), qRound(point.y()), 0);
        pendingLeft = point;
        clickState = 1;
        break;
    case 2:
        pendingLeft = point;
        createControlPoint();
        clickState = 0;
        break;
    default:
        break;
    }
}

void CPEditorPanel::rightImgItemClickEvent(QPointF& point)
{
    // Mirror of the left handler: state 0 leads to 2, state 1 completes the point, and state 2
    // ignores the click.
    switch (clickState)
    {
    case 0:
        pRightView->matchScene()->addPoint(qRound(point.x()), qRound(point.y()), 0);
        pendingRight = point;
        clickState = 2;
        break;
    case 1:
        pendingRight = point;
        createControlPoint();
        clickState = 0;
        break;
    default:
        break;
    }
}

void CPEditorPanel::createControlPoint()
{
    // Both pending positions must be set by now. They are cleared at the end even without a
    // document, when no point is made.
    const std::shared_ptr<TyxData> document = lumivaste::projectDocument();
    if (document)
    {
        ControlPoint point;
        point.firstImage = leftImageIndex;
        point.secondImage = rightImageIndex;
        point.x1 = pendingLeft.x();
        point.y1 = pendingLeft.y();
        point.x2 = pendingRight.x();
        point.y2 = pendingRight.y();
        point.error = 0;
        point.mode = 0;
        point.fromMatcher = false;
        document->addControlPoint(point);
        updatePoints();
    }
    pendingLeft = QPointF(-1, -1);
    pendingRight = QPointF(-1, -1);
}

void CPEditorPanel::movePoint(const QPointF& position, int localNr, bool left)
{
    const std::shared_ptr<TyxData> document = lumivaste::projectDocument();
    if (localNr < 0 || localNr >= static_cast<int>(currentPoints.size()))
    {
        if (left)
            qCDebug(lcEditor) << "no point to move:" << localNr;
        return;
    }
    if (!document)
        return;
    const auto& entry = currentPoints[static_cast<size_t>(localNr)];
    // A copy in display order, where x1 and y1 belong to the left view whatever order the document
    // stores.
    ControlPoint point = entry.second;
    if (left)
    {
        point.x1 = position.x();
        point.y1 = position.y();
    }
    else
    {
        point.x2 = position.x();
        point.y2 = position.y();
    }
    // Back to the document's own order of the two photos.
    if (reversedPoints.count(localNr))
        point.swapSides();
    point.fromMatcher = false;
    // The document's list may have become shorter since currentPoints was built, so the remembered
    // index is checked again before use.
    if (entry.first >= document->controlPoints.size())
        return;
    document->replaceControlPoint(static_cast<int>(entry.first), point);
    // Clears currentPoints, so entry must not be read after this call.
    updatePoints();
}

void CPEditorPanel::leftPointMovingEvent(QPointF& point, int localNr)
{
    movePoint(point, localNr, true);
}

void CPEditorPanel::rightPointMovingEvent(QPointF& point, int localNr)
{
    movePoint(point, localNr, false);
}

// A negative number is the pending marker, which its view has removed already.
void CPEditorPanel::leftPointDelEvent(int localNr)
{
    if (localNr < 0)
    {
        clickState = 0;
        return;
    }
    const std::shared_ptr<TyxData> document = lumivaste::projectDocument();
    if (!document || localNr >= static_cast<int>(currentPoints.size()))
        return;
    const unsigned index = currentPoints[static_cast<size_t>(localNr)].first;
    if (index >= document->controlPoints.size())
        return;
    // Removal can shift the indices of later points, so the list of shown points has to be rebuilt
    // at once.
    document->removeControlPoint(static_cast<int>(index));
    updatePoints();
}

void CPEditorPanel::rightPointDelEvent(int localNr)
{
    // Both views number their points from the same list, so one handler serves both sides.
    leftPointDelEvent(localNr);
}
