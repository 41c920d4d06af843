/*
 * Builds a fixed-size dialog and keeps the user's choices in plain members beside the widgets.
 * Slots copy widget state into those members, and getPublishConf() merges them into the record
 * that setPublishConf() stored. A caller sets the record, runs the dialog and, if it was accepted,
 * fetches the result. The result comes from the members, not from the widgets, so code that
 * changes a widget must see to it that its member follows.
 */
#include "PublishDlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

namespace lumivaste
{

namespace
{

// White text, grey disabled text; buttons in the dialog's grey.
QPalette publishPalette(QPalette palette)
{
    // The palette arrives by value, so roles not set here keep what the widget already had.
    const QColor white(255, 255, 255);
    const QColor disabled(118, 116, 108);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    {
        palette.setColor(QPalette::Active, role, white);
        palette.setColor(QPalette::Inactive, role, white);
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    palette.setColor(QPalette::Button, QColor(110, 110, 110, 250));
    return palette;
}

// Returns the concrete widget type, so one expression can create, place and store a control. The
// geometry is relative to the widget's parent, which also owns and deletes it. A null object name
// leaves the widget unnamed.
template <typename Widget> Widget* placed(Widget* widget, const char* objectName, const QRect& geometry)
{
    if (objectName)
        widget->setObjectName(objectName);
    widget->setGeometry(geometry);
    widget->setPalette(publishPalette(widget->palette()));
    return widget;
}

} // namespace

PublishDlg::PublishDlg(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Publish Panorama"));
    // The controls sit at absolute positions with no layout to move them, so the window must not
    // be resized.
    setFixedHeight(300);
    setFixedWidth(511);
    setPalette(publishPalette(palette()));
    setStyleSheet("background-color: rgb(110, 110, 110 , 250);");

    pPublishTypeGroupBox = placed(new QGroupBox(tr("Publish Type"), this), "PublishTypeGroupBox", {10, 10, 491, 71});
    pFlash = placed(new QCheckBox(tr("Flash"), pPublishTypeGroupBox), "Flash", {15, 30, 61, 16});
    pHtml5 = placed(new QCheckBox(tr("html5(only support by safari)"), pPublishTypeGroupBox),
                    "html5(only support by safari)", {120, 30, 200, 16});
    pOutParaGroupBox = placed(new QGroupBox(tr("OutPut Setting"), this), "pOutParaGroupBox", {10, 90, 491, 131});
    m_panoFileNameLabel = placed(new QLabel(tr("File Name"), pOutParaGroupBox), "m_panoFileNameLabel", {15, 40, 61, 20});
    mFileNameValue = placed(new QLineEdit(pOutParaGroupBox), "mFileNameValue", {80, 40, 111, 20});
    m_panoFilePath = placed(new QLabel(tr("File Path"), pOutParaGroupBox), "m_panoFilePath", {15, 90, 61, 20});
    mFilePathValue = placed(new QLineEdit(pOutParaGroupBox), "mFilePathValue", {80, 90, 311, 20});
    mDirSelect = placed(new QPushButton(pOutParaGroupBox), "mDirSelect", {400, 90, 20, 20});
    mDirSelect->setFlat(true);
    mDirSelect->setIcon(QIcon(":/ToolBar/open.png"));
    pOk = placed(new QPushButton(tr("OK"), this), "OK", {330, 260, 75, 23});
    pCancel = placed(new QPushButton(tr("CANCEL"), this), nullptr, {420, 260, 75, 23});

    // Before the connections, so that they start no slot.
    filePath = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    // Both values equal the initial values of flash and html5, so widgets and members agree
    // although no slot runs.
    pFlash->setChecked(true);
    pHtml5->setChecked(true);
    mFileNameValue->setText(fileName);
    mFilePathValue->setText(filePath);

    // The buttons act on pressed, when the mouse button goes down, not on its release. The text
    // fields report only when editing finishes, by Return or loss of focus, so a half-typed text
    // is not yet in fileName or filePath.
    connect(mDirSelect, &QPushButton::pressed, this, &PublishDlg::dirSelected);
    connect(mFileNameValue, &QLineEdit::editingFinished, this, &PublishDlg::FileNameValue);
    connect(mFilePathValue, &QLineEdit::editingFinished, this, &PublishDlg::filePathChanged);
    connect(pCancel, &QPushButton::pressed, this, &PublishDlg::cancelAction);
    connect(pOk, &QPushButton::pressed, this, &PublishDlg::doneAction);
    connect(pFlash, &QCheckBox::stateChanged, this, &PublishDlg::flashCheck);
    connect(pHtml5, &QCheckBox::stateChanged, this, &PublishDlg::html5Check);
}

void PublishDlg::setPublishConf(const PublishConf& publishConf)
{
    conf = publishConf;
    // setChecked() emits stateChanged only on a real change, and the connected slot then updates
    // the flag. Without a change the flag already agrees.
    pFlash->setChecked(conf.PublishFlash);
    pHtml5->setChecked(conf.PublishHtml5);
    mFileNameValue->setText(conf.PublishName);
    mFilePathValue->setText(conf.PublishDir);
    // setText() does not emit editingFinished, so the two strings must be copied by hand.
    // Otherwise getPublishConf() would return the previous name and folder.
    fileName = conf.PublishName;
    filePath = conf.PublishDir;
}

PublishConf PublishDlg::getPublishConf()
{
    conf.PublishFlash = flash;
    conf.PublishHtml5 = html5;
    conf.PublishName = fileName;
    conf.PublishDir = filePath;
    // These limits replace whatever setPublishConf() brought in, and they are not the record's own
    // defaults: the field of view becomes 20, 100, 140 here against 10, 70, 100 there.
    conf.PanMin = -180;
    conf.PanInit = 0;
    conf.PanMax = 180;
    conf.TiltMin = -90;
    conf.TiltInit = 0;
    conf.TiltMax = 90;
    conf.FovMin = 20;
    conf.FovInit = 100;
    conf.FovMax = 140;
    conf.ViewPortWidth = 800;
    conf.ViewPortHeight = 600;
    return conf;
}

void PublishDlg::dirSelected()
{
    const QString folder = QFileDialog::getExistingDirectory(this, windowTitle(), mFilePathValue->text(),
                                                             QFileDialog::ShowDirsOnly);
    // The folder chooser returns an empty string when it is dismissed; the current folder then
    // stays.
    if (folder.isEmpty())
        return;
    // Set directly, since the setText() below does not run filePathChanged().
    filePath = folder;
    mFilePathValue->setText(folder);
}

void PublishDlg::FileNameValue()
{
    fileName = mFileNameValue->text();
}

void PublishDlg::filePathChanged()
{
    filePath = mFilePathValue->text();
    // One level only; a missing parent is left to the publish command's own check.
    if (!filePath.isEmpty() && !QDir(filePath).exists())
        QDir().mkdir(filePath);
}

void PublishDlg::cancelAction()
{
    // Edits stay in the members after a rejection, so the caller has to look at the dialog's
    // result before it uses the record.
    done(QDialog::Rejected);
}

void PublishDlg::doneAction()
{
    done(QDialog::Accepted);
}

void PublishDlg::flashCheck(int state)
{
    // The state is a Qt::CheckState, in which checked is 2, so it is compared with the enumerator
    // and not with 1.
    flash = state == Qt::Checked;
}

void PublishDlg::html5Check(int state)
{
    html5 = state == Qt::Checked;
}

} // namespace lumivaste
