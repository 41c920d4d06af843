/*
 * Shows four radio buttons, one per lens type, and turns the choice into a type and two angles.
 * The toggled handlers record the type as the user clicks, OKClicked looks up its angles and
 * accepts the dialog, and getImageType hands all three to the caller. The button rows, the handler
 * list and the angle table are all indexed by lens type, so their order must stay the same.
 */
#include "ImageTypeDlg.h"

#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace lumivaste
{

namespace
{

struct LensRow
{
    const char* button;
    QRect buttonGeometry;
    const char* picture;
    const char* label;
    QPoint labelPosition;
    const char* text;
};

// The index of a row is the lens type it stands for. Positions are relative to the group box,
// which is the parent of the buttons and labels.
const LensRow kRows[] = {
    {"radioButton", QRect(30, 30, 81, 81), ":/ToolBar/normal.jpg", "label", QPoint(130, 55),
     "Normal/Wide Lens :FOV 30-80 degree"},
    {"radioButton_2", QRect(30, 150, 81, 91), ":/ToolBar/fullframe.jpg", "label_2", QPoint(130, 180),
     "FullFrame Fisheye Lens :FOV 80-110"},
    {"radioButton_3", QRect(30, 270, 81, 91), ":/ToolBar/drum.jpg", "label_3", QPoint(130, 300),
     "Drum Fisheye Lens : FOV 110-170 degree"},
    {"radioButton_4", QRect(30, 400, 71, 81), ":/ToolBar/circular.jpg", "label_4", QPoint(130, 420),
     "Circle Fisheye Lens :FOV 180 degree"},
};

} // namespace

ImageTypeDlg::ImageTypeDlg(QWidget* parent) : QDialog(parent)
{
    setFixedSize(400, 556);
    setStyleSheet("background-color: rgba(110, 110, 110, 250);");

    auto* group = new QGroupBox("Lens Type", this);
    group->setObjectName("groupBox");
    group->setGeometry(10, 10, 381, 501);
    group->setStyleSheet("QGroupBox{color: rgb(255, 255, 255);} QGroupBox:disabled{color: rgb(118, 116, 108);}");

    void (ImageTypeDlg::*handlers[])(bool) = {&ImageTypeDlg::normalClicked, &ImageTypeDlg::fullframeClicked,
                                           &ImageTypeDlg::drumClicked, &ImageTypeDlg::circleClicked};
    for (int type = 0; type < 4; ++type)
    {
        const LensRow& row = kRows[type];
        auto* button = new QRadioButton(group);
        button->setObjectName(row.button);
        button->setGeometry(row.buttonGeometry);
        button->setIcon(QIcon(row.picture));
        button->setIconSize(QSize(90, 120));
        button->setStyleSheet("background-color: rgb(110, 110, 110);");
        auto* label = new QLabel(row.text, group);
        label->setObjectName(row.label);
        label->setGeometry(QRect(row.labelPosition, QSize(231, 41)));
        label->setStyleSheet("QLabel{color: rgb(255, 255, 255); background-color: rgb(110, 110, 110);}"
                             "QLabel:disabled{color: rgb(118, 116, 108);}");
        // Checked before the signal is connected, so no handler runs for the preselection. It has
        // to agree with the initial value of lensType, which is 1.
        if (type == 1)
            button->setChecked(true);
        connect(button, &QRadioButton::toggled, this, handlers[type]);
    }

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("pushButton");
    ok->setGeometry(250, 521, 75, 23);
    ok->setStyleSheet("color: rgb(255, 255, 255);");
    connect(ok, &QPushButton::clicked, this, &ImageTypeDlg::OKClicked);
}

void ImageTypeDlg::getImageType(int* type, double* hfov, double* vfov) const
{
    *type = lensType;
    *hfov = firstAngle;
    *vfov = secondAngle;
}

void ImageTypeDlg::OKClicked()
{
    // Horizontal, then vertical angle in degrees, indexed by lens type. LensAutoDetect's
    // defaultAngles holds the same pairs.
    static const double angles[4][2] = {{50, 70}, {88, 135}, {110, 180}, {180, 180}};
    if (lensType >= 0 && lensType < 4)
    {
        firstAngle = angles[lensType][0];
        secondAngle = angles[lensType][1];
    }
    // The angles are set before accept() because the caller reads them once exec() has returned.
    accept();
}

void ImageTypeDlg::normalClicked(bool checked)
{
    // Changing the choice toggles two buttons, one off and one on. Ignoring the off signal makes
    // the order in which they arrive irrelevant.
    if (checked)
        lensType = 0;
}

void ImageTypeDlg::fullframeClicked(bool checked)
{
    if (checked)
        lensType = 1;
}

void ImageTypeDlg::drumClicked(bool checked)
{
    if (checked)
        lensType = 2;
}

void ImageTypeDlg::circleClicked(bool checked)
{
    if (checked)
        lensType = 3;
}

} // namespace lumivaste
