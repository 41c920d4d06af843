#pragma once

// Camera RAW files come in through an outside converter (Debian's dcraw): one run per file
// writes a TIFF, which is then loaded like any photo. Before the final conversion the dialog
// "Raw parameter adjustment" shows a half-size preview of one file at a time and lets the user
// set each file's exposure.
//
// The converter writes the picture to its standard output (-c), which goes straight into the
// output file. A run is a success when it ends within the time limit with exit code 0 and leaves
// a non-empty file; otherwise its output file is removed.

#include <QAbstractListModel>
#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QScrollArea>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QListView;
class QSlider;

struct RawParams
{
    QString input;
    QString output;
    double exposure = 0; // -5 to 5, the dialog's slider
    int bits = 16;       // 16: 16-bit linear output
    QString preview;     // where the dialog's previews go; empty: the output
};

class RawConverter
{
public:
    static constexpr int defaultTimeLimitMs = 30000;

    explicit RawConverter(const QString& converterPath);

    // The converter's arguments for one run; the output path is not among them.
    static QStringList arguments(const QString& input, bool autoWhiteBalance, bool halfSize, double exposure,
                                 int bits);
    // The value after -b for an exposure value: (v + 5) / 5 below 0, 1 at 0, v / 5 x 10 above.
    static double brightness(double exposure);

    // Converts `record`'s input into `output`; false when the run did not leave a picture there.
    bool convert(const RawParams& record, const QString& output, bool autoWhiteBalance, bool halfSize,
                 double exposure, int bits) const;
    void setTimeLimit(int milliseconds) { timeLimitMs = milliseconds; }

private:
    QString program;
    int timeLimitMs = defaultTimeLimitMs;
};

// The zoomable, pannable preview of the adjustment dialog.
class ImgViewer : public QScrollArea
{
    Q_OBJECT
public:
    ImgViewer(QWidget* parent, bool noPan);

    // Shows a picture fitted to the view.
    void setPixmap(QPixmap pixmap);
    void scaleImage();
    float scale() const { return displayScale; }
    QLabel* label() const { return imageLabel; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* imageLabel;
    QPixmap picture;
    float displayScale = 1.0f;
    QPoint lastPosition;
    bool noPan;

    void fit();
};

class FileListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setList(const QStringList& names);
    QVariant data(const QModelIndex& index, int role) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;

private:
    QStringList fileNames;
};

class RawAdjust : public QDialog
{
    Q_OBJECT
public:
    RawAdjust();
    ~RawAdjust() override;

    // Takes ownership of `preview` (may be null). The records stay the caller's.
    void setData(QImage* preview, const std::vector<RawParams*>& records, const QString& converterPath);
    void setTimeLimit(int milliseconds);
    int currentRow() const { return row; }
    ImgViewer* viewer() const { return pViewer; }
    QSlider* slider() const { return pExposureValue; }

public slots:
    void OnSliderUpdate();
    void itemClicked(QModelIndex index);

private:
    std::unique_ptr<QImage> previewImage;
    QStringList fileNames;
    QStringList inputs;
    int row = 0;
    QString converterPath;
    std::vector<RawParams*> params;
    std::unique_ptr<RawConverter> converter;
    QListView* pFileListView;
    QSlider* pExposureValue;
    ImgViewer* pViewer;
    FileListModel* fileModel;

    void redoPreview();
};

// The photo stitcher's warning box for what could not be imported: a dark modal box with "Ok".
void showWarning(const QString& text);

class RawImporter
{
public:
    // Runs the dialog; returns QDialog::Accepted or Rejected.
    using DialogRunner = std::function<int(RawAdjust& dialog)>;
    // Tells the user which files could not be converted.
    using Warning = std::function<void(const QString& text)>;

    explicit RawImporter(const QString& converterPath);
    ~RawImporter();

    // The converted pictures of `paths`, in input order, written into `folder`; empty when the
    // user cancelled. Files that could not be converted are left out and named in one warning.
    QStringList convert(QWidget* parent, const QStringList& paths, const QString& folder);

    void setTimeLimit(int milliseconds);
    void setDialogRunner(DialogRunner runner) { runDialog = std::move(runner); }
    void setWarning(Warning warning) { warn = std::move(warning); }
    const std::vector<std::unique_ptr<RawParams>>& records() const { return params; }

private:
    QString folder;
    std::vector<std::unique_ptr<RawParams>> params;
    QString converterPath;
    std::unique_ptr<RawConverter> converter;
    int timeLimitMs = RawConverter::defaultTimeLimitMs;
    DialogRunner runDialog;
    Warning warn;
};

// The output file for a RAW file in `folder`: its complete base name with ".tiff", made unique
// against files already there and against `taken` by "_2", "_3" ...; the earlier conversion's
// name when the same RAW file was converted there before.
// Beside each conversion "<name>.tiff" lies "<name>.tiff.source", naming the RAW file (path,
// size, time of change) and the settings it was converted from. A conversion of an unchanged
// file with the same settings is used again; a file converted before gets its earlier name.
QString rawOutputPath(const QString& folder, const QString& input, const QStringList& taken);
// Removes the conversions in `folder` (with what lies beside them) but those in `kept`.
void removeRawConversions(const QString& folder, const QStringList& kept);
