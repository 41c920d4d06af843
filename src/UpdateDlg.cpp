/*
 * Takes an announced version through to a finished installer file on disk. A version newer than
 * the program's own fixes the installer's name and enables the Update button; the click makes
 * download() open the file, which is filled from outside through file(). fileRequestFinished()
 * then looks at the first byte and announces either the end, which closes the dialog as accepted,
 * or an error, which leaves it open. The request id has to be set before the finish arrives, or
 * the finish is ignored.
 */
#include "UpdateDlg.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace lumivaste
{

namespace
{

// The update server's host is a setting of the photo stitcher ("Quillfern"/"Brightweave");
// none is set by default.
const char* const kServerKey = "Update/Server";

bool isPlainFileName(const QString& name)
{
    // The dot names are refused only as whole names: ".." fails, while "a..b.exe" passes.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains(QChar(0));
}

} // namespace

// The setting is read once, so a changed server takes effect only in a new object.
AutoUpdate::AutoUpdate(QObject* parent)
    : QObject(parent)
    , server(QSettings("Quillfern", "Brightweave").value(kServerKey).toString())
    , prefix("Brightweave_Pro_")
{
}

// Defined here because destroying the unique_ptr needs the complete QFile, which the header only
// forward-declares.
AutoUpdate::~AutoUpdate() = default;

bool AutoUpdate::download(const QString& fileName)
{
    // A refused name leaves the path and file of an earlier download in place.
    if (!isPlainFileName(fileName))
        return false;
    downloadPath = QDir::tempPath() + "/" + fileName;
    // Replacing the pointer destroys the previous QFile, so pointers taken from file() earlier are
    // dangling after this.
    downloadFile = std::make_unique<QFile>(downloadPath);
    // Reading is needed as well as writing, because fileRequestFinished() looks at the first byte
    // again. When opening fails, file() returns a QFile that is not open.
    return downloadFile->open(QIODevice::ReadWrite | QIODevice::Truncate);
}

void AutoUpdate::checkDataReadProgress(int, int) {}

void AutoUpdate::fileDataReadProgress(int done, int total)
{
    emit updateDataReadProgress(done, total);
}

void AutoUpdate::fileRequestFinished(int id, bool error)
{
    // requestId is -1 until setRequestId() is called, so a finish for request 4 counts only after
    // 4 was set.
    if (error || id != requestId || !downloadFile)
        return;
    char first = 0;
    // Writing left the position at the end of the data, so go back to the start for the check.
    downloadFile->seek(0);
    const bool read = downloadFile->read(&first, 1) == 1;
    // Closed before either outcome: buffered bytes reach the disk, and the file can then be
    // removed or handed to the receiver.
    downloadFile->close();
    // An installer never starts with "<": that is the server's web page.
    if (read && first == '<')
    {
        QFile::remove(downloadPath);
        emit fileDownloadError();
        return;
    }
    emit fileDownloadEnd(downloadPath);
}

UpdateDlg::UpdateDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , updater(std::make_unique<AutoUpdate>())
{
    // The dialog deletes itself on closing, so it must be created with new, and downloadedFile()
    // must be read before that, for instance when accepted() is emitted.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Brightweave Software Update");
    resize(500, 120);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    statusLabel = new QLabel(tr("Vervison Checking......"), this);
    layout->addWidget(statusLabel);
    progressBar = new QProgressBar(this);
    progressBar->setAlignment(Qt::AlignCenter);
    progressBar->hide();
    layout->addWidget(progressBar);
    progressLabel = new QLabel(this);
    progressLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(progressLabel);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    updateButton = new QPushButton(tr("&Update"), this);
    // Stays disabled until newVersion() has set an installer name for update() to use.
    updateButton->setEnabled(false);
    closeButton = new QPushButton(tr("&Close"), this);
    for (QPushButton* button : {updateButton, closeButton})
    {
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);

    connect(updateButton, &QPushButton::clicked, this, &UpdateDlg::update);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(updater.get(), &AutoUpdate::newVersion, this, &UpdateDlg::newVersion);
    connect(updater.get(), &AutoUpdate::updateDataReadProgress, this, &UpdateDlg::updateDataReadProgress);
    connect(updater.get(), &AutoUpdate::fileDownloadEnd, this, &UpdateDlg::updateDownloadEnd);
    connect(updater.get(), &AutoUpdate::fileDownloadError, this, &UpdateDlg::updateDownloadError);
}

UpdateDlg::~UpdateDlg() = default;

void UpdateDlg::newVersion(QString version)
{
    // Compared as text, character by character: "9" is newer than "20130304".
    if (QString::compare(version, kCurrentVersion) <= 0)
    {
        statusLabel->setText(tr("Current version :%1 is the newest!").arg(version));
        return;
    }
    statusLabel->setText(tr("New version found: %1").arg(version));
    QPalette palette = statusLabel->palette();
    // Each colour group has its own text colour; setting only the active one would lose the blue
    // when the window loses focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, Qt::blue);
    statusLabel->setPalette(palette);
    // Version "20140101" gives "Brightweave_Pro_20140101_win32_setup.exe".
    installer = updater->installerPrefix() + version + "_win32_setup" + ".exe";
    updateButton->setEnabled(true);
}

void UpdateDlg::update()
{
    progressBar->show();
    // A second click would truncate the file being filled.
    updateButton->setEnabled(false);
    if (!updater->download(installer))
        progressLabel->setText(tr("Error"));
}

void UpdateDlg::updateDataReadProgress(int done, int total)
{
    // With a total of 0 the range is 0 to 0, which Qt shows as a busy indicator.
    progressBar->setRange(0, total);
    progressBar->setValue(done);
    // Whole KiB, rounded down: 1536 of 4000 bytes shows "1/3 KiB".
    progressLabel->setText(tr("%1/%2 KiB").arg(done / 1024).arg(total / 1024));
}

void UpdateDlg::updateDownloadEnd(QString fileName)
{
    // Stored before accept(), whose signals may lead a receiver to ask for downloadedFile().
    downloaded = fileName;
    accept();
}

void UpdateDlg::updateDownloadError()
{
    progressLabel->setText(tr("Error"));
}

} // namespace lumivaste
