/*
 * Edits a copy of one video's lens record and keeps the lens list, the spin boxes and the circle
 * in the viewer in step with it. A change from one of these controls is first written to the
 * record, then refresh pushes the whole record back to the controls and takes the circle over as
 * the boxes limited it. Choosing another lens type also loads default fields of view and may run
 * the circle detector. setData must supply the frame and record first, since the frame's size sets
 * the limits.
 */
#include "CropDlg.h"

#include "ImageViewer.h"
#include "LensCircleDetector.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace lenssettings
{

bool defaultFieldsOfView(int lensType, double& hfov, double& vfov)
{
    switch (lensType)
    {
    case 1:
        hfov = 88;
        vfov = 135;
        return true;
    case 2:
        hfov = 110;
        vfov = 180;
        return true;
    case 3:
        hfov = 180;
        vfov = 180;
        return true;
    default:
        return false;
    }
}

// The detector gets the width and height but no row stride, hence the packing: a row 10 pixels
// wide has 30 bytes of data in 32. The radius loses its fraction, and the circle is not limited to
// the frame here; refresh does that when the dialog shows it.
void detectCircle(const QImage& frame, PhotoParam& param)
{
    if (frame.isNull())
        return;
    // The detector reads packed rows; RGB888 rows of widths not divisible by 4 are padded.
    const std::vector<unsigned char> pixels = packRgb888Rows(frame);
    LensCircleDetector detector(frame.width(), frame.height());
    detector.detect(pixels.data(), 24);
    param.circleX = detector.centre().x();
    param.circleY = detector.centre().y();
    param.circleR = int(detector.radius());
}

} // namespace lenssettings

namespace
{

const char* const kButtonStyle =
    "QPushButton{background-color:rgba(90,90,90,255);\t\t\t\t\t\t\tcolor: rgb(255,255,255);   border-radius: "
    "4px;  border: 0px groove rgb(80,80,80);\t\t\t\t\t\t\tborder-style: outset;padding:8px "
    "12px;}QPushButton:hover{background-color:rgb(80,80,80); "
    "color:rgb(255,255,255);}QPushButton:pressed{background-color:rgb(80,80,80);\t\t\t\t\t\t\tborder-style: "
    "outset; }";

const char* const kLensListStyle =
    "QListView{background: rgb(80, 80, 80);color: rgb(220, 220, 220);}QListView::item {background-color: rgb(80, "
    "80, 80);}QListView::item:hover {background-color: rgb(95, 95, 95);} ";

} // namespace

CropDlg::CropDlg(QWidget* parent) : QDialog(parent)
{
    setStyleSheet(QStringLiteral("QDialog { background-color: rgb(110,110,110);}"));
    auto* mainLayout = new QVBoxLayout(this);

    auto* lensGroup = new QGroupBox(tr("Lens Setting"), this);
    auto* lensForm = new QFormLayout(lensGroup);
    lensType = new QComboBox(lensGroup);
    // The order matters: the item at index 0 is lens type 1, and both refresh and lenIndexChanged
    // convert by adding or subtracting one.
    lensType->addItems({tr("FullFrame Fisheye"), tr("Drum Fisheye"), tr("Circular Fisheye")});
    auto* lensList = new QListView(lensType);
    lensList->setStyleSheet(QString::fromLatin1(kLensListStyle));
    lensType->setView(lensList);
    hfov = new QSpinBox(lensGroup);
    // A spin box ends at 99 by default, which would cut off fields of view such as 110 or 180.
    hfov->setRange(0, 360);
    hfov->setSingleStep(1);
    // It shows the record's field of view, which the lens type sets and the calculation fits;
    // "Apply" takes no value from it, so it takes no edit either, and looks like the text it is.
    hfov->setReadOnly(true);
    hfov->setButtonSymbols(QAbstractSpinBox::NoButtons);
    hfov->setFrame(false);
    hfov->setFocusPolicy(Qt::NoFocus);
    hfov->setStyleSheet(QStringLiteral("QSpinBox { background: transparent; }"));
    lensForm->addRow(tr("Type"), lensType);
    lensForm->addRow(QStringLiteral("HFov"), hfov);

    auto* cropGroup = new QGroupBox(tr("Crop Region"), this);
    auto* cropGrid = new QGridLayout(cropGroup);
    centreX = new QSpinBox(cropGroup);
    centreY = new QSpinBox(cropGroup);
    radius = new QSpinBox(cropGroup);
    cropGrid->addWidget(new QLabel(tr("Center X"), cropGroup), 0, 0);
    cropGrid->addWidget(centreX, 0, 1);
    cropGrid->addWidget(new QLabel(tr("Center Y"), cropGroup), 0, 2);
    cropGrid->addWidget(centreY, 0, 3);
    cropGrid->addWidget(new QLabel(tr("Radius"), cropGroup), 1, 0);
    cropGrid->addWidget(radius, 1, 1);

    auto* groups = new QHBoxLayout();
    groups->addWidget(lensGroup);
    groups->addWidget(cropGroup);
    mainLayout->addLayout(groups);

    viewer = new ImageViewer(this, false, false);
    viewer->setMinimumSize(500, 500);
    mainLayout->addWidget(viewer);

    auto* buttons = new QHBoxLayout();
    applyAll = new QCheckBox(tr("Apply this crop to all the other videos"), this);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    auto* apply = new QPushButton(tr("Apply"), this);
    cancel->setStyleSheet(QString::fromLatin1(kButtonStyle));
    apply->setStyleSheet(QString::fromLatin1(kButtonStyle));
    buttons->addWidget(applyAll);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(apply);
    mainLayout->addLayout(buttons);
    cancel->setFocus();

    // Connected after the controls are filled, because adding items to the empty list already
    // changes its index and would call lenIndexChanged before there is a record.
    connect(lensType, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CropDlg::lenIndexChanged);
    connect(centreX, QOverload<int>::of(&QSpinBox::valueChanged), this, &CropDlg::CircleXChanged);
    connect(centreY, QOverload<int>::of(&QSpinBox::valueChanged), this, &CropDlg::CircleYChanged);
    connect(radius, QOverload<int>::of(&QSpinBox::valueChanged), this, &CropDlg::RadiusChanged);
    connect(viewer, &ImageViewer::CircleChanged, this, &CropDlg::CircleChanged);
    // Neither button changes the record. Edits are already in it, so the caller must look at the
    // dialog's result before taking it.
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool CropDlg::applyToAll() const
{
    // The dialog just reports the choice; passing the crop on to other videos is up to the caller.
    return applyAll->isChecked();
}

void CropDlg::setData(const QImage& image, const PhotoParam& param)
{
    parameters = param;
    // The frame must be stored before refresh, which takes the spin box limits from it. With a
    // null frame these limits are 0, so the circle in the record becomes zero, and the viewer is
    // not given a new picture.
    frame = image;
    if (!frame.isNull())
        viewer->setPixmap(QPixmap::fromImage(frame));
    refresh();
}

void CropDlg::refresh()
{
    const bool fisheyeCircle = parameters.imageType != 1;
    {
        // Without the blockers, setRange and setValue would emit valueChanged and re-enter refresh
        // through the slots while the boxes are only partly updated. hfov needs none, as no slot
        // listens to it.
        const QSignalBlocker quietType(lensType);
        const QSignalBlocker quietX(centreX);
        const QSignalBlocker quietY(centreY);
        const QSignalBlocker quietR(radius);
        lensType->setCurrentIndex(parameters.imageType - 1);
        hfov->setValue(int(parameters.hfov));
        centreX->setEnabled(fisheyeCircle);
        centreY->setEnabled(fisheyeCircle);
        radius->setEnabled(fisheyeCircle);
        // The ranges come before the values, because setValue clamps to the range in force and the
        // previous frame may have been smaller. In a 1920x1080 frame a centre x of 2000 becomes
        // 1920 and a radius of 1200 becomes 1080.
        centreX->setRange(0, frame.width());
        centreY->setRange(0, frame.height());
        radius->setRange(0, std::min(frame.width(), frame.height()));
        centreX->setValue(fisheyeCircle ? parameters.circleX : 0);
        centreY->setValue(fisheyeCircle ? parameters.circleY : 0);
        radius->setValue(fisheyeCircle ? parameters.circleR : 0);
    }
    // Reading the boxes back makes the record match what is shown. For type 1 this zeroes the
    // circle, so a later switch to a fisheye type with a frame present runs the detector again.
    parameters.circleX = centreX->value();
    parameters.circleY = centreY->value();
    parameters.circleR = radius->value();
    viewer->setCircle(fisheyeCircle, fisheyeCircle, QPointF(parameters.circleX, parameters.circleY),
                      parameters.circleR);
}

void CropDlg::lenIndexChanged(int index)
{
    const int type = index + 1;
    // The same type again keeps the present fields of view instead of going back to the defaults.
    if (parameters.imageType == type)
        return;
    parameters.imageType = type;
    // Sets the portrait values first. For type 2 in a 1920x1080 frame, 110 by 180 is then swapped
    // to 180 by 110; type 1 keeps 88 by 135 in either orientation.
    lenssettings::defaultFieldsOfView(type, parameters.hfov, parameters.vfov);
    if (!frame.isNull())
    {
        // The defaults are portrait; fisheye circles in landscape frames turn them.
        if (frame.width() > frame.height() && type != 1)
            std::swap(parameters.hfov, parameters.vfov);
        // A radius of 0 stands for no circle yet. One that is already set survives a change
        // between types 2 and 3.
        if (type != 1 && parameters.circleR == 0)
            lenssettings::detectCircle(frame, parameters);
    }
    refresh();
}

void CropDlg::CircleXChanged(int nValue)
{
    // The box has already limited the value, so refresh mainly serves to move the circle in the
    // viewer.
    parameters.circleX = nValue;
    refresh();
}

void CropDlg::CircleYChanged(int nValue)
{
    parameters.circleY = nValue;
    refresh();
}

void CropDlg::RadiusChanged(int nValue)
{
    parameters.circleR = nValue;
    refresh();
}

void CropDlg::CircleChanged(QPointF centre, int circleRadius)
{
    // The casts drop the fraction, so 120.7 becomes 120. A centre dragged outside the frame is
    // pulled back by refresh, which hands the limited circle to the viewer again: -5.5 turns into
    // -5 and then 0.
    parameters.circleX = int(centre.x());
    parameters.circleY = int(centre.y());
    parameters.circleR = circleRadius;
    refresh();
}
