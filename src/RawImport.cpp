/*
 * Turns camera RAW files into TIFFs by running an external converter and sending its standard
 * output into the target file. RawImporter::convert() first settles all the file names, then makes
 * a preview of the first photo, lets the user set exposures in the RawAdjust dialog, and only then
 * converts at full size. The dialog works through plain pointers on the importer's own records,
 * which is how a chosen exposure reaches the final run. A ".source" file beside each TIFF records
 * what it was made from; it lets a later import reuse the TIFF and tells the clean-up which files
 * it may delete.
 */
#include "RawImport.h"

#include "DarkStyles.h"
#include "ViewFit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace
{

// The default level is info, so the debug messages stay silent unless the category is switched on.
Q_LOGGING_CATEGORY(lcRaw, "lumivaste.raw", QtInfoMsg)


const char* const viewerStyle =
    "QScrollBar:vertical{width:15px;background:rgb(88,88,88);}"
    "QScrollBar:horizontal{height:15px;background:rgb(88,88,88);}"
    "QScrollBar::handle{background:rgb(130,130,130);border-radius:2px;}"
    "QScrollBar::add-line,QScrollBar::sub-line{width:15px;height:15px;border:1px solid grey;}"
    "QScrollBar::up-arrow,QScrollBar::down-arrow,QScrollBar::left-arrow,QScrollBar::right-arrow"
    "{width:3px;height:3px;}"
    "QScrollArea{border:0px}";

QString number(double value)
{
    // Six decimals with a point whatever the system's locale, so 2 becomes "2.000000" on the
    // command line.
    return QString::asprintf("%f", value);
}

bool holdsPicture(const QString& path)
{
    // Existence alone proves nothing, because redirecting the converter's output creates the file
    // even if nothing is written to it.
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

} // namespace

void showWarning(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QObject::tr("Warning"), text, QMessageBox::Ok);
    box.setStyleSheet("background-color:rgba(80,80,80); color: rgb(255, 255, 255); QPushButton { "
                      "background-color: rgb(150, 150,150); color: rgb(255, 255, 255); }");
    box.exec();
}

RawConverter::RawConverter(const QString& converterPath)
    : program(converterPath)
{
}

double RawConverter::brightness(double exposure)
{
    // Maps the slider's exposure to a brightness factor: -4 gives 0.2, -1 gives 0.8, 0 gives 1, 1
    // gives 2 and 5 gives 10. Zero needs its own case, since the last formula would turn it into
    // 0.
    if (exposure < 0)
        return (exposure + 5) / 5;
    if (exposure == 0)
        return 1;
    return exposure / 5 * 10;
}

QStringList RawConverter::arguments(const QString& input, bool autoWhiteBalance, bool halfSize, double exposure,
                                    int bits)
{
    // With exposure 1, 16 bits, full size and no automatic white balance the list is -T -w -6 -W
    // -g 2.222 4.5 -b 2.000000 -c and the input. The two numbers after -g are separate arguments,
    // and -c sends the picture to standard output, where convert() picks it up.
    QStringList list{"-T", autoWhiteBalance ? "-a" : "-w"};
    if (bits == 16)
        list << "-6" << "-W" << "-g" << "2.222" << "4.5";
    if (halfSize)
        list << "-h";
    list << "-b" << number(brightness(exposure)) << "-c" << input;
    return list;
}

bool RawConverter::convert(const RawParams& record, const QString& output, bool autoWhiteBalance, bool halfSize,
                           double exposure, int bits) const
{
    QProcess process;
    // Must be set before the start. The target is truncated when the process starts, so an earlier
    // file of that name is lost even if the conversion then fails.
    process.setStandardOutputFile(output, QIODevice::Truncate);
    process.setProgram(program);
    process.setArguments(arguments(record.input, autoWhiteBalance, halfSize, exposure, bits));
    process.start(QIODevice::ReadWrite);
    // Blocks the calling thread until the converter ends or the time limit passes. It also returns
    // false when the program could not be started; the state tested below tells that from a
    // timeout.
    bool finished = process.waitForFinished(timeLimitMs);
    if (!finished && process.state() != QProcess::NotRunning)
    {
        qCInfo(lcRaw) << "converter still running after" << timeLimitMs << "ms, stopped:" << record.input;
        process.kill();
        // The killed process gets up to 5 seconds to end, so that it no longer holds the output
        // file when that is removed.
        process.waitForFinished(5000);
    }
    const bool converted = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
                           holdsPicture(output);
    if (!converted)
    {
        qCInfo(lcRaw) << "conversion failed:" << record.input << process.errorString()
                      << QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        // A partial picture must not stay behind, or later checks for an existing file would find
        // it.
        QFile::remove(output);
    }
    return converted;
}

ImgViewer::ImgViewer(QWidget* parent, bool noPanFlag)
    : QScrollArea(parent)
    , imageLabel(new QLabel)
    , noPan(noPanFlag)
{
    imageLabel->setAlignment(Qt::AlignCenter);
    // The scroll area takes ownership of the label, which was created without a parent.
    setWidget(imageLabel);
    setWidgetResizable(true);
    if (!noPan)
    {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    setStyleSheet(viewerStyle);
}

void ImgViewer::fit()
{
    qCDebug(lcRaw) << "viewer width" << width();
    // A missing picture has no size to fit, so the scale falls back to 1.
    displayScale = picture.isNull() ? 1.0f : viewfit::fitScale(size(), picture.size());
}

void ImgViewer::setPixmap(QPixmap pixmap)
{
    picture = std::move(pixmap);
    fit();
    scaleImage();
}

void ImgViewer::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // Fitting again on a resize replaces whatever scale the wheel had set.
    fit();
    scaleImage();
}

void ImgViewer::scaleImage()
{
    if (picture.isNull())
    {
        imageLabel->clear();
        return;
    }
    // Scales from the stored picture and not from the one on show, so zooming in and out
    // repeatedly does not add up losses.
    imageLabel->setPixmap(picture.scaled(static_cast<int>(picture.width() * displayScale),
                                         static_cast<int>(picture.height() * displayScale), Qt::KeepAspectRatio,
                                         Qt::FastTransformation));
}

void ImgViewer::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // A purely horizontal wheel movement has no vertical part and leaves the zoom alone.
    if (delta == 0)
        return;
    viewfit::wheelZoom(displayScale, delta);
    scaleImage();
}

void ImgViewer::mousePressEvent(QMouseEvent* event)
{
    if (noPan)
        return;
    setCursor(Qt::OpenHandCursor);
    lastPosition = event->pos();
}

void ImgViewer::mouseMoveEvent(QMouseEvent* event)
{
    if (noPan)
        return;
    viewfit::dragScroll(*this, lastPosition, event->pos());
}

void ImgViewer::mouseReleaseEvent(QMouseEvent*)
{
    lastPosition = QPoint(0, 0);
    setCursor(Qt::ArrowCursor);
}

void FileListModel::setList(const QStringList& names)
{
    for (int i = 0; i < names.size(); ++i)
    {
        // The begin and end calls must enclose each insertion, so that a view already attached
        // keeps its rows in step with the list.
        beginInsertRows(QModelIndex(), i, i);
        fileNames.insert(i, names[i]);
        endInsertRows();
    }
}

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= fileNames.size())
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::DecorationRole || role == 33 || role == Qt::UserRole)
        return QFileInfo(fileNames[index.row()]).fileName();
    return QVariant();
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    // Entries of a flat list have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : fileNames.size();
}

RawAdjust::RawAdjust()
    : QDialog(nullptr)
{
    setMinimumSize(400, 600);
    setWindowTitle("Raw parameter adjustment");
    setStyleSheet("background: rgba(95, 95, 95 , 255)");

    auto* pLeftLayout = new QVBoxLayout;
    pLeftLayout->setObjectName("pLeftLayout");
    pLeftLayout->setSpacing(6);
    pLeftLayout->setContentsMargins(0, 0, 0, 0);
    pFileListView = new QListView;
    pFileListView->setObjectName("pFileListView");
    // Styled like the gallery's list.
    pFileListView->setStyleSheet(QString(darkstyle::scrollBars) + darkstyle::listItems);
    connect(pFileListView, &QListView::doubleClicked, this, &RawAdjust::itemClicked);
    pLeftLayout->addWidget(pFileListView);

    auto* pExposureLayout = new QHBoxLayout;
    pExposureLayout->setObjectName("pExposureLayout");
    pExposureLayout->setSpacing(6);
    auto* pExposureText = new QLabel("exposure");
    pExposureText->setObjectName("pExposureText");
    QPalette palette = pExposureText->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(118, 116, 108));
    pExposureText->setPalette(palette);
    pExposureValue = new QSlider(Qt::Horizontal);
    pExposureValue->setObjectName("pExposureValue");
    pExposureValue->setRange(-5, 5);
    pExposureValue->setValue(1);
    // Connected to the release and not to each change of value, because a new preview runs the
    // converter and blocks the window. A value set by itemClicked() therefore does not start a
    // second conversion.
    connect(pExposureValue, &QSlider::sliderReleased, this, &RawAdjust::OnSliderUpdate);
    pExposureLayout->addWidget(pExposureText);
    pExposureLayout->addWidget(pExposureValue);
    pLeftLayout->addLayout(pExposureLayout);

    auto* mainLayout = new QHBoxLayout;
    mainLayout->addLayout(pLeftLayout);
    pViewer = new ImgViewer(nullptr, false);
    pViewer->setMinimumSize(400, 300);
    mainLayout->addWidget(pViewer);

    auto* ok = new QPushButton("OK");
    ok->setObjectName("OK");
    auto* cancel = new QPushButton("CANCEL");
    for (QPushButton* button : {ok, cancel})
        button->setStyleSheet("color: white");
    connect(ok, &QPushButton::pressed, this, &QDialog::accept);
    connect(cancel, &QPushButton::pressed, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    // Installing the grid on the dialog makes the dialog the parent of the widgets created above
    // without one, so they are destroyed with it.
    auto* grid = new QGridLayout(this);
    grid->addLayout(mainLayout, 0, 0, 12, 8);
    grid->addLayout(buttons, 13, 7);

    fileModel = new FileListModel(this);
}

RawAdjust::~RawAdjust() = default;

void RawAdjust::setData(QImage* preview, const std::vector<RawParams*>& records, const QString& path)
{
    // Takes ownership of the preview at once, so it is freed on return; the member and the viewer
    // get their own copies. The records are only pointed to and must outlive the dialog.
    std::unique_ptr<QImage> given(preview);
    params = records;
    converterPath = path;
    converter = std::make_unique<RawConverter>(path);
    for (const RawParams* record : params)
    {
        inputs << record->input;
        fileNames << QFileInfo(record->input).fileName();
    }
    fileModel->setList(fileNames);
    pFileListView->setModel(fileModel);
    if (given)
    {
        previewImage = std::make_unique<QImage>(*given);
        pViewer->setPixmap(QPixmap::fromImage(*given));
    }
}

void RawAdjust::setTimeLimit(int milliseconds)
{
    // The converter exists only after setData(), so a limit set before that call has no effect.
    if (converter)
        converter->setTimeLimit(milliseconds);
}

void RawAdjust::itemClicked(QModelIndex index)
{
    if (!index.isValid() || index.row() >= static_cast<int>(params.size()))
        return;
    // The row is remembered for OnSliderUpdate() and redoPreview(), which act on the photo last
    // double-clicked.
    row = index.row();
    pExposureValue->setValue(static_cast<int>(params[static_cast<size_t>(row)]->exposure));
    redoPreview();
}

void RawAdjust::OnSliderUpdate()
{
    if (row >= static_cast<int>(params.size()))
        return;
    // Writes into the caller's record, so the exposure is kept for the final conversion and shown
    // again when the photo is picked later.
    params[static_cast<size_t>(row)]->exposure = pExposureValue->value();
    redoPreview();
}

void RawAdjust::redoPreview()
{
    if (!converter || row >= static_cast<int>(params.size()))
        return;
    RawParams* record = params[static_cast<size_t>(row)];
    const QString target = record->preview.isEmpty() ? record->output : record->preview;
    // The result needs no test: a failed conversion removes the target, the image read below is
    // then null, and the viewer goes blank.
    converter->convert(*record, target, false, true, record->exposure, record->bits);
    const QImage picture(target);
    previewImage = std::make_unique<QImage>(picture);
    pViewer->setPixmap(QPixmap::fromImage(picture));
}

namespace
{

const char* const sourceSuffix = ".source";

// What a conversion is made from, one item a line: the RAW file's absolute path, size and time
// of change, the exposure and the bits.
QStringList conversionSource(const RawParams& record)
{
    // The order matters: rawOutputPath() reads the first item as the source's path, while
    // RawImporter::convert() compares the whole list.
    const QFileInfo info(record.input);
    return {info.absoluteFilePath(), QString::number(info.size()),
            QString::number(info.lastModified().toMSecsSinceEpoch()), QString::asprintf("%f", record.exposure),
            QString::number(record.bits)};
}

QStringList recordedSource(const QString& output)
{
    QFile file(output + sourceSuffix);
    // Without a record the list is empty, so it equals no real source and its first item reads as
    // an empty string.
    if (!file.open(QIODevice::ReadOnly))
        return QStringList();
    return QString::fromUtf8(file.readAll()).split('\n');
}

void recordSource(const RawParams& record)
{
    QFile file(record.output + sourceSuffix);
    // If the record cannot be written the TIFF still counts as converted now, but a later import
    // will not recognise it.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(conversionSource(record).join('\n').toUtf8());
}

// The preview of a conversion: "<name>.preview.tiff" beside it, unique in the folder.
QString previewPath(const QString& output, const QStringList& taken)
{
    const QFileInfo info(output);
    const QDir dir = info.dir();
    QString path = dir.filePath(info.completeBaseName() + ".preview.tiff");
    // For "IMG.tiff" the names tried are "IMG.preview.tiff", then "IMG.preview_2.tiff" and so on.
    for (int n = 2; taken.contains(path) || QFileInfo::exists(path); ++n)
        path = dir.filePath(QString("%1.preview_%2.tiff").arg(info.completeBaseName()).arg(n));
    return path;
}

} // namespace

QString rawOutputPath(const QString& folder, const QString& input, const QStringList& taken)
{
    const QDir dir(folder);
    const QString base = QFileInfo(input).completeBaseName();
    const QString source = QFileInfo(input).absoluteFilePath();
    QString path = dir.filePath(base + ".tiff");
    // Names in `taken` belong to this batch and may not be on disk yet, so both places are
    // checked. Two different files named IMG in separate folders become "IMG.tiff" and
    // "IMG_2.tiff".
    for (int n = 2; taken.contains(path) || QFileInfo::exists(path); ++n)
    {
        // An existing TIFF is reused only if its record names the same source. A name taken in
        // this batch is passed over first, so an input listed twice gets two outputs.
        if (!taken.contains(path) && recordedSource(path).value(0) == source)
            break; // converted from the same file before
        path = dir.filePath(QString("%1_%2.tiff").arg(base).arg(n));
    }
    return path;
}

// A conversion is known by the record written beside it; a file without one is not the
// program's and stays.
void removeRawConversions(const QString& folder, const QStringList& kept)
{
    QStringList keep;
    // Made absolute because the paths found in the folder are absolute and are compared as text.
    for (const QString& path : kept)
        keep << QFileInfo(path).absoluteFilePath();
    const QDir dir(folder);
    if (!dir.exists())
        return;
    for (const QFileInfo& record : dir.entryInfoList({QString("*") + sourceSuffix}, QDir::Files | QDir::Hidden))
    {
        // Cutting the 7 characters of ".source" turns "IMG.tiff.source" into "IMG.tiff".
        const QString conversion = record.absoluteFilePath().chopped(static_cast<int>(qstrlen(sourceSuffix)));
        if (keep.contains(conversion))
            continue;
        QFile::remove(conversion);
        QFile::remove(record.absoluteFilePath());
    }
}

RawImporter::RawImporter(const QString& path)
    : converterPath(path)
    , converter(std::make_unique<RawConverter>(path))
{
    // Both steps are replaceable functions. `warn` may be left empty, as it is tested before use;
    // `runDialog` is called without a test and must be set.
    runDialog = [](RawAdjust& dialog) { return dialog.exec(); };
    warn = showWarning;
}

RawImporter::~RawImporter() = default;

void RawImporter::setTimeLimit(int milliseconds)
{
    // Kept here as well, because the dialog makes a converter of its own and needs the limit
    // passed on.
    timeLimitMs = milliseconds;
    converter->setTimeLimit(milliseconds);
}

// Returns the TIFF paths in the order of the inputs, without those that failed, so the list can be
// shorter than `paths`. It is empty when there is no input or the dialog is cancelled.
QStringList RawImporter::convert(QWidget*, const QStringList& paths, const QString& outputFolder)
{
    if (!QDir(outputFolder).exists())
        QDir().mkpath(outputFolder);
    folder = outputFolder;
    params.clear();
    QStringList taken;
    for (const QString& path : paths)
    {
        auto record = std::make_unique<RawParams>();
        record->input = path;
        record->output = rawOutputPath(folder, path, taken);
        // Both names are reserved before the next photo is handled, so no output or preview in the
        // batch can share a file.
        taken << record->output;
        record->preview = previewPath(record->output, taken);
        taken << record->preview;
        params.push_back(std::move(record));
    }
    if (params.empty())
        return QStringList();

    // The previews are files of their own, gone once the dialog closes, so that an earlier
    // conversion under the output's name stays as it was until the final run.
    RawParams& first = *params.front();
    // Only the first photo is converted up front; the others get a preview when they are
    // double-clicked in the dialog. If this run fails, the image below is null and the viewer
    // starts blank.
    converter->convert(first, first.preview, true, true, 0, 8);
    auto* preview = new QImage(first.preview);

    RawAdjust dialog;
    std::vector<RawParams*> records;
    for (const auto& record : params)
        records.push_back(record.get());
    dialog.setData(preview, records, converterPath);
    // Has to follow setData(), which creates the converter that receives the limit.
    dialog.setTimeLimit(timeLimitMs);
    const bool accepted = runDialog(dialog) == QDialog::Accepted;
    // Runs before the result is looked at, so the previews go on cancel as well.
    for (const auto& record : params)
        QFile::remove(record->preview);
    if (!accepted)
        return QStringList();

    QStringList converted;
    QStringList failed;
    for (const auto& record : params)
    {
        // A missing file has size 0. The comparison covers exposure and bits too, so a photo whose
        // exposure was changed in the dialog is converted again under the same name.
        if (QFileInfo(record->output).size() > 0 && recordedSource(record->output) == conversionSource(*record))
        {
            converted << record->output; // the same file converted alike before
            continue;
        }
        // The old record goes before the TIFF is overwritten. If the run fails or is cut short, no
        // record is left to vouch for contents that no longer match it.
        QFile::remove(record->output + sourceSuffix);
        if (converter->convert(*record, record->output, false, false, record->exposure, record->bits))
        {
            // Written only after a success, since the record is what lets the next import skip
            // this photo.
            recordSource(*record);
            converted << record->output;
        }
        else
        {
            // A failure is only noted here, so the remaining photos are still converted and one
            // warning names all the failed ones.
            failed << QDir::toNativeSeparators(record->input);
        }
    }
    if (!failed.isEmpty() && warn)
        warn(QObject::tr("These camera RAW files could not be converted and are left out:\n%1")
                 .arg(failed.join("\n")));
    return converted;
}
