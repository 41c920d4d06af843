/*
 * Shows the project's photos as a list of thumbnails and carries the buttons' actions through to
 * the project document. The model keeps two parallel lists, thumbnails and paths, and the path is
 * the key under which it finds a row's photo in the document. Button slots read the selection or
 * current row from the view, let the model change document and rows together, and then notify the
 * window by signal or posted event. Moves and turns reset the model, which clears the view's
 * selection, so slots must read what they need from the view beforehand.
 */
#include "GalleryDockWidget.h"

#include "BlueTitleBar.h"
#include "CustomEvents.h"
#include "DarkStyles.h"
#include "ProjectDocument.h"
#include "RawImport.h"
#include "WorkingFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QListView>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTransform>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace
{


// The button has no parent yet; it gets one when the constructor adds its layout to the row laid
// out on the scroll area.
QPushButton* iconButton(const char* icon, bool enabled)
{
    auto* button = new QPushButton;
    button->setIcon(QIcon(icon));
    button->setFlat(true);
    button->setEnabled(enabled);
    return button;
}

} // namespace

// Rows are checked against paths alone, which suffices while both lists keep the same length; code
// that changes one must change the other.
QVariant PictureListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= paths.size())
        return QVariant();
    const int row = index.row();
    switch (role)
    {
    case Qt::DisplayRole:
    {
        // The name of the photo the row shows, which a move may have put under another path.
        const std::shared_ptr<TyxData> document = lumivaste::projectDocument();
        const OriginalImage* photo = document ? document->image(paths[row]) : nullptr;
        // The row's own path is the fallback without a document, photo or photo path. Just the
        // last suffix is cut: "IMG.2020.jpg" shows as "IMG.2020".
        return QFileInfo(photo && !photo->path().isEmpty() ? photo->path() : paths[row]).completeBaseName();
    }
    case Qt::DecorationRole:
        return QIcon(thumbnails[row]);
    case PathRole:
        return paths[row];
    case ThumbnailRole:
        return thumbnails[row];
    default:
        return QVariant();
    }
}

int PictureListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has no children, so a valid parent must report 0 rows.
    return parent.isValid() ? 0 : thumbnails.size();
}

// Clamps the range to the existing rows before removing it. With 5 rows, row -1 and count 3 remove
// rows 0 and 1, and row 3 with count 10 removes rows 3 and 4. A range wholly outside the list
// returns false and changes nothing.
bool PictureListModel::removeRows(int row, int count, const QModelIndex& parent)
{
    const int rows = rowCount();
    if (parent.isValid() || row >= rows || row + count <= 0 || count <= 0)
        return false;
    const int first = std::max(row, 0);
    const int last = std::min(row + count - 1, rows - 1);
    beginRemoveRows(parent, first, last);
    const std::shared_ptr<TyxData> document = lumivaste::projectDocument();
    // The index stays at first because the following rows move up after a removal. The document is
    // told before the path, its key, leaves the list.
    for (int i = first; i <= last; ++i)
    {
        if (document)
            document->removeImage(paths[first]);
        thumbnails.removeAt(first);
        paths.removeAt(first);
    }
    endRemoveRows();
    return true;
}

void PictureListModel::loadImages(const QStringList& list, QProgressDialog* dialog, int start, int end, bool append)
{
    if (!append && !thumbnails.isEmpty())
    {
        beginRemoveRows(QModelIndex(), 0, thumbnails.size() - 1);
        thumbnails.clear();
        paths.clear();
        endRemoveRows();
    }
    // Also keeps the division below from dividing by zero; without append, an empty list has
    // already cleared the rows.
    if (list.isEmpty())
        return;
    // Whole-number steps: from 60 to 98 with 5 photos the step is 7 and the bar shows 60, 67, 74,
    // 81 and 88. With more than 38 photos the step is 0 and the bar rests at 60.
    const int step = (end - start) / list.size();
    const std::shared_ptr<TyxData> document = lumivaste::projectDocument();
    for (int i = 0; i < list.size(); ++i)
    {
        QPixmap pixmap;
        if (document)
            if (OriginalImage* photo = document->image(list[i]))
                if (const QImage* picture = photo->image())
                    pixmap = QPixmap::fromImage(*picture);
        // Within 120 x 90 (wide) or 90 x 120, in the photo's own proportions: a square photo
        // stays square.
        const QSize size = pixmap.width() > pixmap.height() ? QSize(120, 90) : QSize(90, 120);
        if (!pixmap.isNull())
        {
            // The new row goes at the end, and the index must be taken before the append. A 6000 x
            // 3000 picture is stored as 120 x 60.
            const int n = thumbnails.size();
            beginInsertRows(QModelIndex(), n, n);
            thumbnails.append(pixmap.scaled(size, Qt::KeepAspectRatio, Qt::FastTransformation));
            paths.append(list[i]);
            endInsertRows();
        }
        // On a modal dialog setValue() processes events, so the view may repaint here; the
        // insertion above has to be complete by then.
        if (dialog)
            dialog->setValue(i * step + start);
    }
}

void PictureListModel::clear()
{
    beginResetModel();
    thumbnails.clear();
    paths.clear();
    endResetModel();
}

// Both row numbers must be valid, as nothing here checks them. The result is where the photo now
// sits, which the caller needs to restore the current row after the reset. With a single row, row
// and other are equal.
int PictureListModel::exchange(int row, int other)
{
    // The document keeps its photos under their paths in path order; a move exchanges the photos
    // under the two paths, so the rows keep their paths and the thumbnails follow the photos.
    beginResetModel();
    if (const std::shared_ptr<TyxData> document = lumivaste::projectDocument())
        document->swapImages(paths[other], paths[row]);
    thumbnails.swapItemsAt(row, other);
    endResetModel();
    return other;
}

int PictureListModel::moveForward(const QModelIndex& current)
{
    if (!current.isValid() || current.row() >= rowCount())
        return -1;
    const int row = current.row();
    // Wrapping exchanges the two ends and does not shift the rows between: in A B C D, moving D
    // forward gives D B C A.
    return exchange(row, row + 1 < rowCount() ? row + 1 : 0);
}

int PictureListModel::moveBackward(const QModelIndex& current)
{
    if (!current.isValid() || current.row() >= rowCount())
        return -1;
    const int row = current.row();
    return exchange(row, row - 1 >= 0 ? row - 1 : rowCount() - 1);
}

// Takes the picture's angle clockwise and a separate angle for the document's rotateImage(); the
// callers pass 90 with 270 or the reverse. Angles must be quarter turns, because the axes are
// swapped without a test. Row numbers do not change, so the indexes collected before the reset
// still name the right photos.
void PictureListModel::turn(const QModelIndexList& rows, int pictureAngle, int pointAngle)
{
    beginResetModel();
    const std::shared_ptr<TyxData> document = lumivaste::projectDocument();
    for (const QModelIndex& index : rows)
    {
        const int row = index.row();
        if (row < 0 || row >= rowCount())
            continue;
        if (document)
            if (OriginalImage* photo = document->image(paths[row]))
            {
                // Pixels and lens centre turn first, then the recorded angle, and swapAxes()
                // exchanges the fields of view and box sizes that turnImage() leaves alone.
                photo->turnImage(pictureAngle);
                photo->addRotation(pictureAngle);
                photo->swapAxes();
                document->rotateImage(paths[row], pointAngle);
            }
        // The stored thumbnail is turned directly, so it follows even without a document; 120 x 90
        // becomes 90 x 120.
        thumbnails[row] = thumbnails[row].transformed(QTransform().rotate(pictureAngle), Qt::FastTransformation);
    }
    endResetModel();
}

void PictureListModel::turnClockwise(const QModelIndexList& rows)
{
    turn(rows, 90, 270);
}

void PictureListModel::turnAnticlockwise(const QModelIndexList& rows)
{
    turn(rows, 270, 90);
}

const char* const GalleryDockWidget::imageFilter = "Images (*.jpeg *.jpg *.png *.tiff *.tif *.bmp)";
const char* const GalleryDockWidget::rawFilter = "Camera Raw (*.NEF *.CRW *.CR2 *.dng * NEF *.CRW *.CR2 *.dng)";

// Builds the column of buttons beside the list and installs default prompts that the setters can
// replace. The model is a child of the dock, since a view does not take ownership of its model.
GalleryDockWidget::GalleryDockWidget(QWidget* parent, const QString& title)
    : QDockWidget(title, parent)
    , model(new PictureListModel(this))
{
    setMinimumSize(600, 200);
    setFixedHeight(200);
    setStyleSheet("background:rgb(110,110,110)");
    setTitleBarWidget(new BlueTitleBar(this));
    setAllowedAreas(Qt::BottomDockWidgetArea);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);

    pAddButton = iconButton(":/ToolBar/add.png", false);
    pDeleteButton = iconButton(":/ToolBar/trash.png", false);
    pForwardButton = iconButton(":/ToolBar/arrow-right.png", true);
    pBackButton = iconButton(":/ToolBar/arrow-left.png", true);
    pClockwiseButton = iconButton(":/ToolBar/rotate.png", false);
    pAntiClockwiseButton = iconButton(":/ToolBar/clockwise_rotate.png", false);
    pButtonLayout = new QVBoxLayout;
    for (QPushButton* button :
         {pAddButton, pDeleteButton, pForwardButton, pBackButton, pClockwiseButton, pAntiClockwiseButton})
        pButtonLayout->addWidget(button);
    connect(pAddButton, &QPushButton::clicked, this, &GalleryDockWidget::addImgToList);
    connect(pDeleteButton, &QPushButton::clicked, this, &GalleryDockWidget::delImgToList);
    connect(pForwardButton, &QPushButton::clicked, this, &GalleryDockWidget::nextImage);
    connect(pBackButton, &QPushButton::clicked, this, &GalleryDockWidget::preImage);
    connect(pClockwiseButton, &QPushButton::clicked, this, &GalleryDockWidget::clockwiseImg);
    connect(pAntiClockwiseButton, &QPushButton::clicked, this, &GalleryDockWidget::antiClockwiseImg);

    pScrollArea = new QScrollArea;
    pScrollArea->setStyleSheet("background:rgb(110,110,110)");
    setWidget(pScrollArea);

    pListView = new QListView;
    pListView->setIconSize(QSize(90, 120));
    // delImgToList() depends on this mode: it removes one unbroken range, computed from the lowest
    // selected row and the number of selected rows.
    pListView->setSelectionMode(QAbstractItemView::ContiguousSelection);
    pListView->setViewMode(QListView::IconMode);
    pListView->setFlow(QListView::TopToBottom);
    pListView->setSpacing(10);
    // Items cannot be dragged, so the order changes through the model, which keeps the document in
    // step.
    pListView->setMovement(QListView::Static);
    pListView->setResizeMode(QListView::Adjust);
    pListView->setModel(model);
    pListView->setStyleSheet(QString(darkstyle::scrollBars) + darkstyle::listItems);
    connect(pListView, &QListView::clicked, this, &GalleryDockWidget::itemClicked);

    auto* row = new QHBoxLayout(pScrollArea);
    row->addLayout(pButtonLayout);
    row->addWidget(pListView);

    openFiles = [](QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                   QString* selectedFilter) {
        return QFileDialog::getOpenFileNames(parent, caption, folder, filter, selectedFilter);
    };
    // The converter is looked up on the search path, never taken from a folder users can write.
    warn = showWarning;
    // Capturing this is fine for as long as the function stays in the widget's own member; a copy
    // kept elsewhere must not outlive the dock.
    convertRaw = [this](const QStringList& rawPaths) {
        RawImporter importer(QStandardPaths::findExecutable("dcraw"));
        return importer.convert(this, rawPaths, lumivaste::rawFolder());
    };
}

void GalleryDockWidget::loadImages(const QStringList& paths, QProgressDialog* dialog)
{
    model->loadImages(paths, dialog, 60, 98, false);
}

void GalleryDockWidget::clear()
{
    model->clear();
}

void GalleryDockWidget::itemClicked(QModelIndex index)
{
    // Sends the path key and not the displayed name, which can belong to another path after a
    // move.
    emit ImageChanged(model->data(index, PictureListModel::PathRole).toString());
}

// Runs from prompt to optional RAW conversion, then loads each new photo into the document, and
// finally creates the rows from the document's pictures. Progress uses 0 to 80 for loading and 80
// to 98 for thumbnails. Without a document no file is loaded.
void GalleryDockWidget::addImgToList()
{
    // From the choice of files to the last row: what the video stitcher sends meanwhile is read
    // once the photos are in the project they were chosen for.
    const std::shared_ptr<void> longStep = holdLongStep ? holdLongStep() : nullptr;
    QString chosenFilter;
    QStringList paths = openFiles(this, tr("Loading Image"), "./",
                                  QString(imageFilter) + ";;" + rawFilter, &chosenFilter);
    // The chosen filter's text decides the branch, so the prompt must return it unchanged.
    // Converted paths replace the RAW paths and become the photos' keys; a cancelled conversion
    // leaves nothing to add.
    if (!paths.isEmpty() && chosenFilter == rawFilter)
        paths = convertRaw ? convertRaw(paths) : QStringList();
    if (paths.isEmpty())
        return;

    QProgressDialog progress;
    progress.setMinimumSize(400, 50);
    progress.resize(400, 50);
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setWindowTitle(tr("Loading Image"));
    progress.setRange(0, 100);
    progress.show();
    progress.setStyleSheet("background:rgb(110,110,110)");
    progress.setValue(0);

    // A photo the project already holds is skipped; one that cannot be decoded is named in one
    // warning. Only the photos added get a row and an editor page.
    const float step = 80.0f / paths.size();
    const std::shared_ptr<TyxData> document = lumivaste::projectDocument();
    QStringList added;
    QStringList unreadable;
    for (int i = 0; i < paths.size(); ++i)
    {
        if (document && !document->image(paths[i]) && !added.contains(paths[i]))
        {
            // The unique_ptr deletes the photo on both failure paths below, and its destructor
            // also removes the picture that load() put in the cache.
            auto photo = std::make_unique<OriginalImage>();
            photo->setPath(paths[i]);
            if (!photo->load() || !photo->image() || photo->image()->isNull())
            {
                unreadable << QDir::toNativeSeparators(paths[i]);
                progress.setValue(static_cast<int>((i + 1) * step));
                continue;
            }
            if (!document->addImage(photo.get()))
            {
                progress.setValue(static_cast<int>((i + 1) * step));
                continue;
            }
            // Once addImage() has accepted the photo, release() gives up ownership so that leaving
            // the scope does not delete what the document holds.
            document->copyLensFromFirst(photo.release());
            added << paths[i];
            auto* event = new AddImageEvent;
            event->path = QFileInfo(paths[i]).fileName();
            event->flag = 0;
            // postEvent() takes ownership of the event, so it is deleted here just when there is
            // no receiver. The setValue() below can deliver it before the photo has its row.
            if (parent())
                QCoreApplication::postEvent(parent(), event);
            else
                delete event;
        }
        progress.setValue(static_cast<int>((i + 1) * step));
    }
    // The rows come after the loading loop because the model takes its pictures from the document.
    if (!added.isEmpty())
        model->loadImages(added, &progress, 80, 98, true);
    progress.setValue(100);
    progress.hide();
    if (!unreadable.isEmpty() && warn)
        warn(tr("These pictures cannot be read and were not added:\n%1").arg(unreadable.join('\n')));
}

void GalleryDockWidget::delImgToList()
{
    const QModelIndexList rows = pListView->selectionModel()->selectedRows(0);
    if (rows.isEmpty())
        return;
    // Paths are collected before the removal, when the indexes still point at these rows. The
    // selection need not come in row order, hence the minimum: rows 4, 2 and 3 give first 2 and
    // count 3, removing 2 to 4.
    QStringList removed;
    int first = rows.front().row();
    for (const QModelIndex& index : rows)
    {
        removed << model->data(index, PictureListModel::PathRole).toString();
        first = std::min(first, index.row());
    }
    model->removeRows(first, rows.size(), QModelIndex());
    for (const QString& path : removed)
    {
        if (!parent())
            break;
        auto* event = new DelImageEvent;
        event->path = QFileInfo(path).fileName();
        event->flag = 0;
        QCoreApplication::postEvent(parent(), event);
    }
}

void GalleryDockWidget::move(bool forward)
{
    const QModelIndex current = pListView->currentIndex();
    if (!current.isValid())
        return;
    const int row = forward ? model->moveForward(current) : model->moveBackward(current);
    // The reset has invalidated the old index, so a fresh one is made; repeated clicks then keep
    // moving the same photo.
    if (row >= 0)
        pListView->setCurrentIndex(model->index(row, current.column()));
}

void GalleryDockWidget::nextImage()
{
    move(true);
}

void GalleryDockWidget::preImage()
{
    move(false);
}

void GalleryDockWidget::clockwiseImg()
{
    const QModelIndexList rows = pListView->selectionModel()->selectedRows(0);
    model->turnClockwise(rows);
    // Emitted after the model has turned the photos, so directly connected receivers find the new
    // picture. The list was read before the reset emptied the selection.
    if (!rows.isEmpty())
        emit RotateImage(false);
}

void GalleryDockWidget::antiClockwiseImg()
{
    const QModelIndexList rows = pListView->selectionModel()->selectedRows(0);
    model->turnAnticlockwise(rows);
    if (!rows.isEmpty())
        emit RotateImage(true);
}
