/*
 * Collects one start offset per video, typed into a two-column table or computed from sound or
 * motion. SetVideos stores the inputs, builds the widgets, connects them and writes the current
 * offsets; it has to run first, since the widget pointers are null until then. Typed, computed and
 * passed-in offsets take the same path: a changed cell fires cellChanged, and cellValueChanged
 * converts between milliseconds and frames and copies the frame number into frameOffsets.
 * synchronise checks the chosen stretch, compares the videos under a progress dialog and writes
 * its result into those cells. OK emits frameOffsets and closes the dialog.
 */
#include "SyncVideoSetDlg.h"

#include "AudioSync.h"
#include "MotionSync.h"
#include "ProgressDialog.h"

#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace
{

const char* const kButtonStyle =
    "QPushButton{background-color:qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,stop: 0 rgb(100,100,100), "
    "stop: 0.4 rgb(90,90,90), stop: 1.0 rgb(80,80,80));color: rgb(255,255,255); border-radius: 4px; "
    "border: 0px groove rgb(110,110,110);border-style: outset;padding:4px 8px;}"
    "QPushButton:hover{background-color:rgb(110,110,110); color:rgb(255,255,255);}"
    "QPushButton:pressed{background-color:rgb(110,110,110); border-style: outset; }";

const char* const kTableStyle =
    "QTableWidget{background-color:rgb(58,58,58); alternate-background-color:rgb(64,64,64);"
    " gridline-color:rgb(80,80,80); color:white; border:none;}"
    "QHeaderView::section{background-color:rgb(75,75,75); color:white; border:1px solid rgb(60,60,60);}"
    "QTableCornerButton::section{background-color:rgb(75,75,75);}"
    "QScrollBar:vertical{width:10px; background:rgba(75,75,75,255);}"
    "QScrollBar:horizontal{height:10px; background:rgba(75,75,75,255);}"
    "QScrollBar::handle{background:rgb(107,107,107); border-radius:3px;}"
    "QScrollBar::add-line,QScrollBar::sub-line{width:0px; height:0px;}";

// Negative seconds become midnight. QTime::addSecs wraps around the day, so -5 would otherwise
// show as 23:59:55.
QTime secondsAsTime(int seconds)
{
    return QTime(0, 0).addSecs(std::max(seconds, 0));
}

// Whole seconds since midnight; a null time counts as 0 and milliseconds are dropped.
int timeAsSeconds(const QTime& time)
{
    return time.isNull() ? 0 : time.msecsSinceStartOfDay() / 1000;
}

// WindowText colours the labels and Text the contents of the edit fields, so both roles are set.
// Palette and font are copied, changed and set back, which keeps their other attributes.
void whiteText(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Text, Qt::white);
    widget->setPalette(palette);
    QFont font = widget->font();
    font.setPixelSize(16);
    widget->setFont(font);
}

} // namespace

// ---------------------------------------------------------------------------------------------

QWidget* SpinBoxDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* editor = new QSpinBox(parent);
    // QSpinBox starts with a range of 0 to 99. Without wider limits setEditorData would clamp
    // larger offsets, and no negative one could be typed.
    editor->setRange(-86400000, 86400000);
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Active, QPalette::Text, Qt::white);
    palette.setColor(QPalette::Active, QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(118, 116, 108));
    editor->setPalette(palette);
    return editor;
}

void SpinBoxDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    // The cast relies on createEditor, which returns a QSpinBox for either column.
    static_cast<QSpinBox*>(editor)->setValue(index.model()->data(index, Qt::EditRole).toInt());
}

void SpinBoxDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* spinBox = static_cast<QSpinBox*>(editor);
    // Text still being typed may not have become the value yet; this forces it, so that value()
    // matches what the field shows.
    spinBox->interpretText();
    model->setData(index, spinBox->value(), Qt::EditRole);
}

void SpinBoxDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                           const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}

// ---------------------------------------------------------------------------------------------

SyncVideoSetDlg::SyncVideoSetDlg(QWidget* parent) : QDialog(parent, Qt::Dialog)
{
    // Closing deletes the dialog, so it has to be created with new and its pointer not used after
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Video Synchronization"));
    resize(600, 500);
}

// Call it once per dialog: buildInterface() creates a new layout and new widgets, and the
// connections below are made to those.
void SyncVideoSetDlg::SetVideos(int start, int range, double fps, int shortestMs, const QStringList& paths,
                                const std::vector<qint64>& currentOffsets)
{
    // fittingRange() reads startSeconds and totalSeconds, so both are set before it is called.
    // With a shortest video of 60500 ms, a start of 40 and a range of 30, totalSeconds is 60 and
    // the range becomes 20.
    startSeconds = start;
    rangeSeconds = range;
    totalSeconds = shortestMs / 1000;
    rangeSeconds = fittingRange(rangeSeconds);
    videoPaths = paths;
    // cellValueChanged divides by the rate, so a zero, negative, infinite or NaN rate is replaced
    // by 1 frame a second.
    frameRate = fps > 0 && std::isfinite(fps) ? fps : 1.0;
    buildInterface();

    // Connected only after buildInterface() has filled the table and the range field, so those
    // first values do not reach the slots. This matters for the range: its field shows at least
    // one second, while rangeSeconds may be 0 or negative and must stay so for rangeFits to judge.
    connect(pushButtonOK, &QPushButton::clicked, this, &SyncVideoSetDlg::onOKAction);
    connect(pushButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(pushButtonApply, &QPushButton::clicked, this, &SyncVideoSetDlg::applyResult);
    connect(pushButtonReset, &QPushButton::clicked, this, &SyncVideoSetDlg::resetAction);
    connectTable(true);
    connect(videoButton, &QPushButton::clicked, this, &SyncVideoSetDlg::onVideoSync);
    connect(soundButton, &QPushButton::clicked, this, &SyncVideoSetDlg::onSoundSync);
    connect(startEdit, &QTimeEdit::timeChanged, this, &SyncVideoSetDlg::StartTimeChanged);
    connect(rangeEdit, &QTimeEdit::timeChanged, this, &SyncVideoSetDlg::rangeTimeChanged);

    startEdit->setTime(secondsAsTime(startSeconds));
    // One offset per video: missing ones are 0, extra ones are dropped.
    frameOffsets.assign(size_t(videoPaths.size()), 0);
    // frameOffsets needs its full size by now, because cellValueChanged stores into it as the
    // cells change and skips rows beyond its end. An offset of 0 leaves the cell as it was and
    // fires no signal; the 0 assigned above then stands.
    for (int row = 0; row < videoPaths.size(); row++)
        setCell(row, 1, size_t(row) < currentOffsets.size() ? currentOffsets[size_t(row)] : 0);
    // Sent from within SetVideos, so a receiver has to be connected before that call.
    emit playStop();
}

void SyncVideoSetDlg::buildInterface()
{
    setStyleSheet(QStringLiteral("background-color: rgba(68, 68, 68 , 255);"));
    mainLayout = new QVBoxLayout(this);

    auto* topFrame = new QFrame(this);
    topFrame->setFixedHeight(70);
    topFrame->setStyleSheet(QStringLiteral("background:rgba(65,65,65,255)"));
    topFrame->setFrameShape(QFrame::Panel);
    topFrame->setFrameShadow(QFrame::Raised);
    topLayout = new QHBoxLayout(topFrame);
    topLayout->setContentsMargins(0, 0, 0, 0);
    soundButton = new QPushButton(tr("Use audio to synchronize"), topFrame);
    soundButton->setToolTip(tr("Computing Video Synchronization Sound"));
    videoButton = new QPushButton(tr("Use motion to synchronize"), topFrame);
    videoButton->setToolTip(tr("Computing Video Synchronization Frame"));
    topLayout->addItem(new QSpacerItem(50, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    topLayout->addWidget(soundButton);
    topLayout->addWidget(videoButton);
    topLayout->addItem(new QSpacerItem(50, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    mainLayout->addWidget(topFrame);

    mainLayout->addItem(new QSpacerItem(50, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));
    rangeGrid = new QGridLayout();
    startLabel = new QLabel(tr("Start Time"), this);
    startEdit = new QTimeEdit(this);
    startEdit->setDisplayFormat(QStringLiteral("hh:mm:ss"));
    rangeLabel = new QLabel(tr("Seach Range"), this);
    rangeEdit = new QTimeEdit(this);
    rangeEdit->setDisplayFormat(QStringLiteral("hh:mm:ss"));
    // The minimum also applies to the setTime below: a range of 0 or less shows as 00:00:01.
    rangeEdit->setMinimumTime(QTime(0, 0, 1));
    rangeEdit->setTime(secondsAsTime(rangeSeconds));
    rangeGrid->addWidget(startLabel, 0, 0);
    rangeGrid->addWidget(startEdit, 0, 1);
    rangeGrid->addItem(new QSpacerItem(200, 10, QSizePolicy::Fixed, QSizePolicy::Fixed), 0, 2);
    rangeGrid->addWidget(rangeLabel, 1, 0);
    rangeGrid->addWidget(rangeEdit, 1, 1);
    mainLayout->addLayout(rangeGrid);

    mainLayout->addItem(new QSpacerItem(50, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));
    tableWidget = new QTableWidget(videoPaths.size(), 2, this);
    tableWidget->setHorizontalHeaderLabels({tr("Start Time(ms)"), tr("Start Frame")});
    tableWidget->horizontalHeader()->setStretchLastSection(true);
    QStringList rowNames;
    for (const QString& path : videoPaths)
        rowNames << QFileInfo(path).completeBaseName();
    tableWidget->setVerticalHeaderLabels(rowNames);
    // Each cell gets an item up front, since setCell does nothing for a cell without one and
    // cell() reads it as 0.
    for (int row = 0; row < videoPaths.size(); row++)
        for (int column = 0; column < 2; column++)
        {
            auto* item = new QTableWidgetItem();
            item->setData(Qt::EditRole, qlonglong(0));
            tableWidget->setItem(row, column, item);
        }
    // The view does not take ownership of a delegate; the table as its parent is what deletes it.
    tableWidget->setItemDelegate(new SpinBoxDelegate(tableWidget));
    tableWidget->setStyleSheet(QString::fromLatin1(kTableStyle));
    mainLayout->addWidget(tableWidget);

    for (QWidget* widget : {static_cast<QWidget*>(startLabel), static_cast<QWidget*>(rangeLabel),
                            static_cast<QWidget*>(startEdit), static_cast<QWidget*>(rangeEdit),
                            static_cast<QWidget*>(tableWidget)})
        whiteText(widget);

    bottomLayout = new QHBoxLayout();
    bottomSpacer = new QSpacerItem(118, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    bottomLayout->addItem(bottomSpacer);
    pushButtonOK = new QPushButton(tr("OK"), this);
    pushButtonCancel = new QPushButton(tr("Cancel"), this);
    pushButtonApply = new QPushButton(tr("Apply"), this);
    pushButtonApply->hide();
    pushButtonReset = new QPushButton(tr("Reset"), this);
    for (QPushButton* button : {pushButtonOK, pushButtonCancel, pushButtonReset})
        button->setFixedWidth(60);
    for (QPushButton* button : {soundButton, videoButton, pushButtonOK, pushButtonCancel, pushButtonApply,
                                pushButtonReset})
        button->setStyleSheet(QString::fromLatin1(kButtonStyle));
    bottomLayout->addWidget(pushButtonOK);
    bottomLayout->addWidget(pushButtonCancel);
    bottomLayout->addWidget(pushButtonApply);
    bottomLayout->addWidget(pushButtonReset);
    mainLayout->addLayout(bottomLayout);
}

// Two calls with true in a row would connect twice and run cellValueChanged twice per change, so
// each true after the first has to follow a false.
void SyncVideoSetDlg::connectTable(bool on)
{
    if (on)
        connect(tableWidget, &QTableWidget::cellChanged, this, &SyncVideoSetDlg::cellValueChanged);
    else
        disconnect(tableWidget, &QTableWidget::cellChanged, this, &SyncVideoSetDlg::cellValueChanged);
}

// A value that differs from the stored one fires cellChanged, so while the table is connected this
// also updates the other column and frameOffsets. Setting an equal value fires nothing.
void SyncVideoSetDlg::setCell(int row, int column, qint64 value)
{
    if (QTableWidgetItem* item = tableWidget->item(row, column))
        item->setData(Qt::EditRole, qlonglong(value));
}

qint64 SyncVideoSetDlg::cell(int row, int column) const
{
    const QTableWidgetItem* item = tableWidget->item(row, column);
    return item ? item->data(Qt::EditRole).toLongLong() : 0;
}

// Keeps the two columns of a row in step, whichever of them changed, and then takes the frame
// column as the offset. At 25 frames a second, 2000 ms gives frame 50 and frame 10 gives 400 ms.
void SyncVideoSetDlg::cellValueChanged(int row, int column)
{
    if (row < 0 || row >= tableWidget->rowCount())
        return;
    // Both conversions cut off fractions, so an answer to our own write would alter what was
    // typed: at 25 frames a second 1010 ms gives 25 frames, and those would turn the time back
    // into 1000 ms.
    connectTable(false);
    if (column == 0)
        setCell(row, 1, qint64(frameRate * (cell(row, 0) / 1000.0)));
    else if (column == 1)
        setCell(row, 0, qint64(cell(row, 1) * 1000.0 / frameRate));
    connectTable(true);
    // Read after the conversion, so the stored number is the frame cell's final value in both
    // cases.
    if (size_t(row) < frameOffsets.size())
        frameOffsets[size_t(row)] = cell(row, 1);
}

// Negative when the start lies beyond the shortest video: with 100 seconds in total and a start of
// 120 the result is -20. It is not raised to 0, so that rangeFits can refuse it.
int SyncVideoSetDlg::fittingRange(int seconds) const
{
    return std::min(seconds, totalSeconds - startSeconds);
}

// The range is not refitted here; a start moved too far for it is caught by rangeFits at the next
// synchronisation.
void SyncVideoSetDlg::StartTimeChanged(QTime time)
{
    startSeconds = timeAsSeconds(time);
}

void SyncVideoSetDlg::rangeTimeChanged(QTime time)
{
    rangeSeconds = timeAsSeconds(time);
}

void SyncVideoSetDlg::warn(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, tr("Warning"), text, QMessageBox::NoButton, this);
    QPushButton* ok = box.addButton(tr("OK"), QMessageBox::AcceptRole);
    ok->setMinimumWidth(60);
    ok->setStyleSheet(QString::fromLatin1(kButtonStyle));
    box.exec();
}

// With 60 seconds in total, a start of 40 passes with a range of 20 and is refused with 30. A
// range of 0 passes for motion only.
bool SyncVideoSetDlg::rangeFits(Signal signal)
{
    // A start beyond the shortest video leaves a negative range, which nothing can read.
    const bool fits = rangeSeconds >= 0 && startSeconds <= totalSeconds &&
                      startSeconds + rangeSeconds <= totalSeconds &&
                      !(signal == Signal::Sound && rangeSeconds == 0);
    if (!fits)
        warn(tr("Synchronization range exceeds the maximum length of the video!"));
    return fits;
}

void SyncVideoSetDlg::onSoundSync()
{
    synchronise(Signal::Sound);
}

void SyncVideoSetDlg::onVideoSync()
{
    synchronise(Signal::Motion);
}

// Leaves the table untouched when the range is refused, when no offsets come back, or when the
// user turns down an unreliable result.
void SyncVideoSetDlg::synchronise(Signal signal)
{
    if (!rangeFits(signal))
        return;
    const QVector<qint64> startTimes(videoPaths.size(), qint64(startSeconds));

    QProgressDialog progress(this);
    prepareProgressDialog(progress, signal == Signal::Sound ? tr("Audio synchronization") : tr("Motion synchronization"));
    auto* cancel = new QPushButton(tr("Cancel"), &progress);
    cancel->setStyleSheet(QString::fromLatin1(kButtonStyle));
    // The progress dialog takes ownership of the button.
    progress.setCancelButton(cancel);
    progress.show();

    const SyncResult result = signal == Signal::Sound
                                  ? syncVideosByAudio(videoPaths, startTimes, rangeSeconds, &progress)
                                  : syncVideosByMotion(videoPaths, startTimes, rangeSeconds, &progress);
    // Has to be read before close(): closing a QProgressDialog counts as a cancel and would set
    // the flag in any case.
    const bool cancelled = progress.wasCanceled();
    progress.close();

    // An empty map comes from a cancel or from videos that gave nothing to compare: the typed
    // offsets stay.
    if (result.offsets.isEmpty())
    {
        if (!cancelled)
            warn(signal == Signal::Sound ? tr("No usable sound was found in the videos.")
                                         : tr("No usable motion was found in the videos."));
        return;
    }
    if (!result.reliable)
    {
        // OK means checking again and drops the result. The Cancel button, which is the default
        // and also what Escape stands for, keeps the result and goes on to apply it.
        QMessageBox box(QMessageBox::Warning, tr("Warning"), tr("The Result is not reliable. Check it again?"),
                        QMessageBox::NoButton, this);
        QPushButton* ok = box.addButton(tr("OK"), QMessageBox::AcceptRole);
        QPushButton* keep = box.addButton(tr("Cancel"), QMessageBox::RejectRole);
        ok->setMinimumWidth(60);
        keep->setMinimumWidth(60);
        box.setDefaultButton(keep);
        box.exec();
        if (box.clickedButton() == ok)
            return;
    }
    applyOffsets(result);
}

// Offsets are looked up by path: a video without an entry gets 0, and rows with the same path get
// the same offset. Writing the frame column is enough, as cellValueChanged fills in the time.
void SyncVideoSetDlg::applyOffsets(const SyncResult& result)
{
    for (int row = 0; row < videoPaths.size(); row++)
        setCell(row, 1, result.offsets.value(videoPaths[row], 0));
}

// The offsets go out before accept(), since closing leads to the dialog's deletion.
void SyncVideoSetDlg::onOKAction()
{
    emit applySync(frameOffsets);
    accept();
}

// Sends the offsets and leaves the dialog open.
void SyncVideoSetDlg::applyResult()
{
    emit applySync(frameOffsets);
}

// The start time stays as it is, and nothing is emitted to the main window until the offsets are
// applied.
void SyncVideoSetDlg::resetAction()
{
    // The default range, but no more than the shortest video holds after the start time, so
    // that the next synchronisation is not refused.
    const int range = fittingRange(30);
    rangeEdit->setTime(secondsAsTime(range));
    // Set again after the field, whose one-second minimum can make rangeTimeChanged store 1 where
    // the fitted range is 0 or negative.
    rangeSeconds = range;
    for (int row = 0; row < tableWidget->rowCount(); row++)
    {
        // Clearing a nonzero time already clears the frame through cellValueChanged. The second
        // call covers a time that is 0 already, which fires nothing.
        setCell(row, 0, 0);
        setCell(row, 1, 0);
    }
}
