/*
 * Keeps one path in step between a text field, the system file dialogs and dropped files. Browse,
 * textModifyed and dropEvent each store the new path in m_strPath and then emit filePathChanged,
 * while setFilePath stores and shows it silently. Browse and dropEvent therefore go through
 * setFilePath and emit the signal themselves, once. The flags and the filter are read when Browse
 * runs, so the owner can set them at any time before that.
 */
#include "FilePickerCtrl.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegExp>
#include <QRegExpValidator>
#include <QRegularExpression>
#include <QUrl>

namespace
{

const char* const kBrowseButtonStyle =
    "QPushButton{background-color:qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 rgb(100,100,100), "
    "stop: 0.4 rgb(90,90,90), stop: 1.0 rgb(80,80,80));color: rgb(255,255,255); border-radius: 4px; "
    "border: 0px groove rgb(110,110,110);border-style: outset;padding:8px 12px;}"
    "QPushButton:hover{background-color:rgb(110,110,110); color:rgb(255,255,255);}"
    "QPushButton:pressed{background-color:rgb(110,110,110); border-style: outset; }";

} // namespace

// An empty path comes back empty, which lets Browse still recognise a cancelled save dialog.
QString withFilterSuffix(const QString& path, const QString& filter)
{
    // Only the part after the last dot of the file name counts: "clip.v2" already has the suffix
    // "v2" and stays as it is.
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    // Takes the first "*." followed by word characters: "video Files(*.mp4 *.MP4)" gives "mp4".
    // "All Files(*.*)" does not match, so the path is returned unchanged.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("\\*\\.(\\w+)")).match(filter);
    if (!match.hasMatch())
        return path;
    return path + '.' + match.captured(1);
}

QFilePickerCtrl::QFilePickerCtrl(QWidget* parent) : QWidget(parent)
{
    resize(250, 30);
    layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    lineEdit = new QLineEdit(this);
    QPalette palette = lineEdit->palette();
    palette.setColor(QPalette::Active, QPalette::Text, QColor(255, 255, 255));
    palette.setColor(QPalette::Inactive, QPalette::Text, QColor(255, 255, 255));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(126, 126, 126));
    lineEdit->setPalette(palette);
    QFont font = lineEdit->font();
    font.setPixelSize(16);
    lineEdit->setFont(font);
    // Characters no file name may hold on the platforms the files travel to.
    lineEdit->setValidator(
        new QRegExpValidator(QRegExp(QStringLiteral("[^*?\"<>|]+$"), Qt::CaseSensitive), lineEdit));

    browseButton = new QPushButton(this);
    browseButton->setEnabled(true);
    browseButton->setFixedSize(30, 30);
    browseButton->setIcon(QIcon(QStringLiteral(":/Resources/ToolBar/fileopen.png")));
    browseButton->setIconSize(QSize(40, 40));
    browseButton->setStyleSheet(QString::fromLatin1(kBrowseButtonStyle));

    layout->addWidget(lineEdit);
    layout->addWidget(browseButton);
    setAcceptDrops(true);
    // Browse uses the window title as the caption of its dialogs; this is the default until the
    // owner sets another.
    if (windowTitle().isEmpty())
        setWindowTitle(QApplication::applicationName());

    connect(browseButton, &QPushButton::clicked, this, &QFilePickerCtrl::Browse);
    connect(lineEdit, &QLineEdit::editingFinished, this, &QFilePickerCtrl::editingFinished);
    // textChanged also fires when setText is called from code, which is why setFilePath has to
    // block the field's signals.
    connect(lineEdit, &QLineEdit::textChanged, this, &QFilePickerCtrl::textModifyed);
}

void QFilePickerCtrl::setFilePath(const QString& path)
{
    m_strPath = path;
    // Without the blocker setText would run textModifyed and emit filePathChanged for a change the
    // user did not make. The signals come back when it goes out of scope.
    const QSignalBlocker quiet(lineEdit);
    lineEdit->setText(path);
}

void QFilePickerCtrl::Browse()
{
    // A file to be written is asked about when it is written (the render asks before it replaces
    // one), not here as well: a path typed into the field gets the same question.
    QString chosen;
    // m_bOpenFile is tested first and starts out true, so the owner must clear it for directory
    // mode as well as for save mode.
    if (m_bOpenFile)
        chosen = QFileDialog::getOpenFileName(this, windowTitle(), m_strPath, m_strFilter);
    else if (m_bDirectory)
        chosen = QFileDialog::getExistingDirectory(this, windowTitle(), m_strPath, QFileDialog::ShowDirsOnly);
    else
        chosen = withFilterSuffix(QFileDialog::getSaveFileName(this, windowTitle(),
                                                               m_strPath.isEmpty() ? QStringLiteral("sphaerion")
                                                                                   : m_strPath,
                                                               m_strFilter, nullptr,
                                                               QFileDialog::DontConfirmOverwrite),
                                  m_strFilter);
    // A cancelled dialog returns an empty string; that and an unchanged choice leave the path
    // alone and send no signal.
    if (chosen.isEmpty() || chosen == m_strPath)
        return;
    setFilePath(chosen);
    emit filePathChanged();
}

void QFilePickerCtrl::editingFinished()
{
    const QString text = lineEdit->text();
    // While typing, textModifyed has already stored the text, so this comparison keeps Enter or a
    // loss of focus from reporting the same path twice.
    if (text.isEmpty() || text == m_strPath)
        return;
    m_strPath = text;
    emit filePathChanged();
}

// Runs on each change of the text: typing "out" emits filePathChanged three times, and clearing
// the field reports an empty path.
void QFilePickerCtrl::textModifyed(const QString& text)
{
    m_strPath = text;
    emit filePathChanged();
}

// Qt delivers a drop only after the drag was accepted here; whether the URLs are local files is
// decided in dropEvent.
void QFilePickerCtrl::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void QFilePickerCtrl::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty())
        return;
    // Only the first of several dropped files is used. toLocalFile is empty for a URL that is not
    // a local file, and such a drop is ignored.
    const QString path = urls.first().toLocalFile();
    if (path.isEmpty())
        return;
    setFilePath(path);
    lineEdit->activateWindow();
    emit filePathChanged();
}
