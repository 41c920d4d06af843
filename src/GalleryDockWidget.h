#pragma once

// The gallery along the bottom of the photo stitcher's window: one thumbnail per photo of the
// project, a column of buttons to add, remove, move and turn photos. The picture list mirrors
// every removal, exchange and turn into the project document. It tells the main window about
// added and removed photos by events posted to its parent.

#include <QAbstractListModel>
#include <QDockWidget>
#include <QList>
#include <QPixmap>
#include <QStringList>

#include <functional>
#include <memory>

class QListView;
class QProgressDialog;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

class PictureListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    // The full path of a row's photo, the key of the photo in the document.
    static constexpr int PathRole = 33;
    // The thumbnail as a QPixmap.
    static constexpr int ThumbnailRole = 256;

    using QAbstractListModel::QAbstractListModel;

    QVariant data(const QModelIndex& index, int role) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // Thumbnails of the document's photos of `paths`, reporting progress from `start` towards
    // `end` on the dialog; replaces the rows unless `append`. A path whose photo has no picture
    // gets no row.
    void loadImages(const QStringList& paths, QProgressDialog* dialog, int start, int end, bool append);
    void clear();
    // Exchanges the current row with the next (the last with the first) or the previous one (the
    // first with the last), in the document too; returns the row the photo moved to, -1 when the
    // index is invalid.
    int moveForward(const QModelIndex& current);
    int moveBackward(const QModelIndex& current);
    // Quarter turns of the photos of the rows, their thumbnails and their control points.
    void turnClockwise(const QModelIndexList& rows);
    void turnAnticlockwise(const QModelIndexList& rows);

    const QStringList& imagePaths() const { return paths; }

private:
    QList<QPixmap> thumbnails;
    QStringList paths;

    int exchange(int row, int other);
    void turn(const QModelIndexList& rows, int pictureAngle, int pointAngle);
};

class GalleryDockWidget : public QDockWidget
{
    Q_OBJECT
public:
    // Asks for photos to add: the chosen paths, and the chosen filter in `selectedFilter`.
    using OpenFilesPrompt = std::function<QStringList(QWidget* parent, const QString& caption, const QString& folder,
                                                      const QString& filter, QString* selectedFilter)>;
    // Converts camera RAW files: the paths of the pictures to load, empty when cancelled.
    using RawConversion = std::function<QStringList(const QStringList& rawPaths)>;
    // Tells the user which photos could not be added.
    using Warning = std::function<void(const QString& text)>;
    // Marks the add as a long step of the window (its dialogs process events) for as long as what
    // it returns is kept.
    using LongStepHold = std::function<std::shared_ptr<void>()>;

    static const char* const imageFilter;
    static const char* const rawFilter;

    GalleryDockWidget(QWidget* parent, const QString& title);

    // Replaces all rows by thumbnails of `paths`, with progress from 60 towards 98.
    void loadImages(const QStringList& paths, QProgressDialog* dialog);
    void clear();

    QListView* listView() const { return pListView; }
    PictureListModel* pictureModel() const { return model; }
    void setOpenFilesPrompt(OpenFilesPrompt prompt) { openFiles = std::move(prompt); }
    void setRawConversion(RawConversion conversion) { convertRaw = std::move(conversion); }
    void setWarning(Warning warning) { warn = std::move(warning); }
    void setLongStepHold(LongStepHold hold) { holdLongStep = std::move(hold); }

signals:
    void ImageChanged(QString path);
    void RotateImage(bool anticlockwise);

protected slots:
    void itemClicked(QModelIndex index);
    void addImgToList();
    void delImgToList();
    void nextImage();
    void preImage();
    void clockwiseImg();
    void antiClockwiseImg();

private:
    PictureListModel* model;
    QPushButton* pAddButton;
    QPushButton* pDeleteButton;
    QPushButton* pClockwiseButton;
    QPushButton* pAntiClockwiseButton;
    QPushButton* pForwardButton;
    QPushButton* pBackButton;
    QScrollArea* pScrollArea;
    QListView* pListView;
    QVBoxLayout* pButtonLayout;
    OpenFilesPrompt openFiles;
    RawConversion convertRaw;
    Warning warn;
    LongStepHold holdLongStep;

    void move(bool forward);
};
