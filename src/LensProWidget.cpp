/*
 * Turns edits on the lens page into project changes and into signals that get the circle redrawn.
 * A typed value is parsed from its box; a held button steps the matching field through a timer;
 * both end in changeCircle, which writes the document and then emits. Choosing another lens type
 * runs circle detection on the first photo and gives the result to the whole project. The fields
 * centreX, centreY, radius, fov and lensType hold what the page shows, and text set by code goes
 * through showText so that takeEdit can tell it from typing. setLensParams, currentImageChanged
 * and RotateImage fill the page without writing to any photo.
 */
#include "LensProWidget.h"

#include "LensCircleDetector.h"
#include "PhotoLensCircleDetector.h"
#include "ProjectDocument.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumivaste
{

namespace
{

constexpr int kNudgeIntervalMs = 50;
constexpr int kCircleThreshold = 24;

// Looks strings up under the bare class name. tr() would use the name with its namespace, so the
// context here must match the one in the translation files.
QString text(const char* source)
{
    return QCoreApplication::translate("LensProWidget", source);
}

// The position in this list is the lens type number used throughout the page: it is the combo box
// index, the row of the angle table in detectLens, and 2 and 3 are the types for which
// enableGroups opens the crop group. Reordering the names alone would break all three. The strings
// are also the translation keys.
const char* const kLensTypes[] = {"Wide-angle/Normal", "FullFrame Fisheye", "Drum Fisheye", "Circular Fisheye"};

const char* const kStyle = "background:rgb(110,110,110)";
// White text, grey when disabled, for every labelled control of the page.
const char* const kTextColours =
    "QLabel, QGroupBox, QCheckBox, QComboBox, QLineEdit, QPushButton {color: rgb(255, 255, 255);}"
    "QLabel:disabled, QGroupBox:disabled, QCheckBox:disabled, QComboBox:disabled, QLineEdit:disabled,"
    " QPushButton:disabled {color: rgb(200, 200, 200);}";

QPushButton* nudgeButton(const char* name, const char* icon, QPoint position, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setIcon(QIcon(icon));
    button->setGeometry(QRect(position, QSize(24, 24)));
    return button;
}

QLineEdit* centredEdit(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setAlignment(Qt::AlignCenter);
    return edit;
}

QLabel* namedLabel(const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

} // namespace

// Defaults are shown before the signals are connected, so filling the boxes and choosing the first
// type run no slot and write nothing to a project. Both groups stay disabled until enableGroups
// runs, normally from setLensParams.
LensProWidget::LensProWidget(QWidget* parent) : QScrollArea(parent)
{
    buildUi();
    retranslateUi();

    showText(pHFovValue, QString::number(fov));
    showText(pCenterXValue, QString::number(centreX));
    showText(pCenterYValue, QString::number(centreY));
    showText(pCenterRadiusValue, QString::number(radius));
    pSyncCheckBox->setChecked(true);
    pLensTypeValue->setCurrentIndex(0);
    pCropGroup->setEnabled(false);
    pLensSetGroup->setEnabled(false);

    // editingFinished comes on Enter and again when the box loses focus, changed or not; takeEdit
    // in each slot drops the repeats.
    connect(pHFovValue, &QLineEdit::editingFinished, this, &LensProWidget::hFovValue);
    connect(pCenterXValue, &QLineEdit::editingFinished, this, &LensProWidget::XCenterValue);
    connect(pCenterYValue, &QLineEdit::editingFinished, this, &LensProWidget::YCenterValue);
    connect(pCenterRadiusValue, &QLineEdit::editingFinished, this, &LensProWidget::CenterRadiusValue);
    connect(pUpValue, &QPushButton::pressed, this, &LensProWidget::upValue);
    connect(pDownValue, &QPushButton::pressed, this, &LensProWidget::downValue);
    connect(pLeftValue, &QPushButton::pressed, this, &LensProWidget::leftValue);
    connect(pRightValue, &QPushButton::pressed, this, &LensProWidget::rightValue);
    connect(pZoomInValue, &QPushButton::pressed, this, &LensProWidget::zoomInValue);
    connect(pZoomOutValue, &QPushButton::pressed, this, &LensProWidget::zoomOutValue);
    // The buttons use pressed and released rather than clicked, because the steps come from a
    // timer that runs between the two. All six share one release slot, as only one timer runs at a
    // time.
    for (QPushButton* button : {pUpValue, pDownValue, pLeftValue, pRightValue, pZoomInValue, pZoomOutValue})
        connect(button, &QPushButton::released, this, &LensProWidget::rTimer);
    connect(pLensTypeValue, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &LensProWidget::lenIndexChanged);
    connect(pSyncCheckBox, &QCheckBox::stateChanged, this, &LensProWidget::sysncIndexChanged);
}

void LensProWidget::buildUi()
{
    setStyleSheet(QString(kStyle) + ";" + kTextColours);
    auto* page = new QWidget;
    // The groups are placed by hand, not by a layout, so the page size is added up: 10 + 280 + 10
    // = 300 across, and 80 + 131 + 9 = 220 down.
    page->setMinimumSize(300, 220);
    setWidget(page);

    pLensSetGroup = new QGroupBox(page);
    pLensSetGroup->setObjectName("pLensSetGroup");
    pLensSetGroup->setGeometry(10, 10, 280, 54);
    auto* lensRow = new QHBoxLayout(pLensSetGroup);
    pLensTypeText = namedLabel("pLensTypeText", pLensSetGroup);
    pLensTypeValue = new QComboBox(pLensSetGroup);
    pLensTypeValue->setObjectName("pLensTypeValue");
    pLensTypeValue->setMinimumSize(100, 10);
    // The items are added empty because setItemText ignores an index that does not exist;
    // retranslateUi then fills in the names.
    for (int i = 0; i < 4; ++i)
        pLensTypeValue->addItem(QString());
    pHFovText = namedLabel("pHFovText", pLensSetGroup);
    pHFovValue = centredEdit("pHFovValue", pLensSetGroup);
    pHFovValue->setMinimumWidth(70);
    lensRow->addWidget(pLensTypeText);
    lensRow->addWidget(pLensTypeValue);
    lensRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    lensRow->addWidget(pHFovText);
    lensRow->addWidget(pHFovValue);

    pCropGroup = new QGroupBox(page);
    pCropGroup->setObjectName("pCropGroup");
    pCropGroup->setGeometry(10, 80, 280, 131);
    auto* values = new QWidget(pCropGroup);
    values->setObjectName("widget");
    // The value grid ends at 10 + 195 = 205, just left of the nudge buttons, which start at 210.
    values->setGeometry(10, 20, 195, 74);
    auto* grid = new QGridLayout(values);
    grid->setContentsMargins(0, 0, 0, 0);
    pCenterXText = namedLabel("pCenterXText", values);
    pCenterYText = namedLabel("pCenterYText", values);
    pRadiusText = namedLabel("pRadiusText", values);
    pCenterXValue = centredEdit("pCenterXValue", values);
    pCenterYValue = centredEdit("pCenterYValue", values);
    pCenterRadiusValue = centredEdit("pCenterRadiusValue", values);
    grid->addWidget(pCenterXText, 0, 0);
    grid->addWidget(pCenterXValue, 0, 1);
    grid->addWidget(pCenterYText, 1, 0);
    grid->addWidget(pCenterYValue, 1, 1);
    grid->addWidget(pRadiusText, 2, 0);
    grid->addWidget(pCenterRadiusValue, 2, 1);

    pUpValue = nudgeButton("pUpValue", ":/ToolBar/arrow-up.png", {231, 16}, pCropGroup);
    pLeftValue = nudgeButton("pLeftValue", ":/ToolBar/arrow-left.png", {210, 35}, pCropGroup);
    pRightValue = nudgeButton("pRightValue", ":/ToolBar/arrow-right.png", {250, 35}, pCropGroup);
    pDownValue = nudgeButton("pDownValue", ":/ToolBar/arrow-down.png", {231, 50}, pCropGroup);
    pZoomInValue = nudgeButton("pZoomInValue", ":/ToolBar/add.png", {210, 70}, pCropGroup);
    pZoomOutValue = nudgeButton("pZoomOutValue", ":/ToolBar/minus.png", {250, 70}, pCropGroup);

    pSyncCheckBox = new QCheckBox(pCropGroup);
    pSyncCheckBox->setObjectName("pSyncCheckBox");
    pSyncCheckBox->setGeometry(10, 100, 101, 16);
}

// Safe to repeat on each language change: renaming combo box items keeps the current index, so
// lenIndexChanged does not run and no detection starts.
void LensProWidget::retranslateUi()
{
    pLensSetGroup->setTitle(text("Lens Setting"));
    pLensTypeText->setText(text("Type"));
    for (int i = 0; i < 4; ++i)
        pLensTypeValue->setItemText(i, text(kLensTypes[i]));
    pHFovText->setText(text("HFov"));
    pCropGroup->setTitle(text("Crop Region"));
    pCenterXText->setText(text("Center X"));
    pCenterYText->setText(text("Center Y"));
    pRadiusText->setText(text("Radius"));
    pSyncCheckBox->setText(text("Apply to all"));
}

// The type row needs more than 54 pixels under the style's title and margins, known once the
// page is polished: the group gets what its row asks, and the crop group moves down below it.
void LensProWidget::fitLensGroup()
{
    // Setting the style sheet in buildUi can raise a StyleChange event while the groups are still
    // null.
    if (!pLensSetGroup || !pCropGroup)
        return; // still being built
    pLensSetGroup->resize(280, std::max(54, pLensSetGroup->minimumSizeHint().height()));
    // bottom() is top + height - 1. A group 54 high ends at 63, and 63 + 7 = 70 is raised to 80,
    // the place given in buildUi. A group 70 high ends at 79 and moves the crop group to 86; the
    // page then needs 86 + 131 + 9 = 226 pixels.
    const int cropTop = std::max(80, pLensSetGroup->geometry().bottom() + 7);
    pCropGroup->move(10, cropTop);
    widget()->setMinimumSize(300, std::max(220, cropTop + pCropGroup->height() + 9));
}

void LensProWidget::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    fitLensGroup();
}

void LensProWidget::changeEvent(QEvent* event)
{
    // The new texts go in before fitLensGroup measures the row, since a translation can change the
    // height it asks for.
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QScrollArea::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange)
        fitLensGroup();
}

QString LensProWidget::circleTarget() const
{
    return applyToAll ? QString() : currentImage;
}

void LensProWidget::changeCircle(TyxData::CircleValue which)
{
    // An empty target has two meanings: every photo, or no photo selected yet. Only the check of
    // applyToAll separates them. Without it, a change made with the box unchecked and nothing
    // selected would go to the document as a change to every photo.
    const QString target = circleTarget();
    if (!applyToAll && target.isEmpty())
    {
        emit lensCircleShown(centreX, centreY, radius); // no photo chosen to change
        return;
    }
    const int value = which == TyxData::CircleValue::CentreX   ? centreX
                      : which == TyxData::CircleValue::CentreY ? centreY
                                                               : radius;
    // The document is written before the signal goes out, so a slot that reads the photos finds
    // the new value. The signal is sent even when no project is open, and the circle is still
    // drawn.
    if (auto document = projectDocument())
        document->setLensCircleValue(which, value, target);
    emit lensPosChanged(centreX, centreY, radius, target);
}

void LensProWidget::showText(QLineEdit* box, const QString& text)
{
    box->setText(text);
    shownTexts[box] = text;
}

// Compares texts, not numbers: retyping 500 as 0500 counts as a change. The new text is remembered
// at once, so the focus loss that follows Enter finds nothing new.
bool LensProWidget::takeEdit(QLineEdit* box)
{
    const QString text = box->text();
    if (shownTexts.value(box) == text)
        return false;
    shownTexts[box] = text;
    return true;
}

void LensProWidget::enableGroups()
{
    // Only drum (2) and circular (3) fisheyes have an image circle to adjust.
    pCropGroup->setEnabled(lensType == 2 || lensType == 3);
    pLensSetGroup->setEnabled(true);
}

// The type's usual angles, the larger across the longer side; the circle from the photo. Every
// photo gets these defaults, not what the detector makes of them.
void LensProWidget::detectLens(OriginalImage& image)
{
    // Each row holds the smaller angle, then the larger. Type 1 on a 6000 x 4000 photo gives hfov
    // 130 and vfov 88; on a 4000 x 6000 photo it gives 88 and 130. A square photo counts as
    // portrait.
    static const double angles[4][2] = {{50, 80}, {88, 130}, {110, 180}, {180, 180}};
    // A type outside 0 to 3 borrows the angles of row 0 to stay inside the table; the detector and
    // the document still get lensType itself.
    const int type = lensType >= 0 && lensType < 4 ? lensType : 0;
    const bool landscape = image.width() > image.height();
    const double hfov = landscape ? angles[type][1] : angles[type][0];
    const double vfov = landscape ? angles[type][0] : angles[type][1];

    std::vector<unsigned char> pixels;
    // Without a cached picture the photo's own size is used and the detector gets a null pixel
    // pointer. With one, the size must be the picture's, because the packed buffer has exactly
    // that many pixels.
    int width = static_cast<int>(image.width());
    int height = static_cast<int>(image.height());
    if (const QImage* picture = image.image())
    {
        // The cache's rows are padded to 4 bytes; the detector reads packed rows.
        pixels = packRgb888Rows(*picture);
        width = picture->width();
        height = picture->height();
    }
    LensCircleDetector detector(width, height);
    detector.detect(pixels.empty() ? nullptr : pixels.data(), kCircleThreshold, hfov, vfov, lensType);
    if (auto document = projectDocument())
        document->setAllLens(hfov, vfov, lensType, detector.circle(), detector.centre(), detector.radius());
}

void LensProWidget::lenIndexChanged(int index)
{
    // Stops here when setLensParams moves the combo box to a type it has already stored. Going on
    // would run detection and overwrite the lens of every photo.
    if (index == lensType)
        return;
    lensType = index;
    const auto document = projectDocument();
    if (OriginalImage* first = document ? document->firstImage() : nullptr)
    {
        detectLens(*first);
        // The angle is read back from the first photo after setAllLens, so the box shows what the
        // document holds. With no photo, fov keeps its old value and only the type changes.
        fov = static_cast<float>(first->hfov());
        showText(pHFovValue, QString::number(fov));
    }
    emit lensTypeChanged(fov, lensType);
    enableGroups();
}

void LensProWidget::hFovValue()
{
    if (!takeEdit(pHFovValue))
        return;
    // The angle goes to the whole project whatever the state of "Apply to all"; that box governs
    // circle changes only.
    fov = pHFovValue->text().toFloat();
    if (auto document = projectDocument())
        document->setAllHfov(fov);
    emit lensTypeChanged(fov, lensType);
}

void LensProWidget::XCenterValue()
{
    if (!takeEdit(pCenterXValue))
        return;
    centreX = pCenterXValue->text().toInt();
    changeCircle(TyxData::CircleValue::CentreX);
}

void LensProWidget::YCenterValue()
{
    if (!takeEdit(pCenterYValue))
        return;
    centreY = pCenterYValue->text().toInt();
    changeCircle(TyxData::CircleValue::CentreY);
}

void LensProWidget::CenterRadiusValue()
{
    if (!takeEdit(pCenterRadiusValue))
        return;
    radius = pCenterRadiusValue->text().toInt();
    changeCircle(TyxData::CircleValue::Radius);
}

void LensProWidget::startNudge(int mode)
{
    // A second press without a release in between keeps one timer.
    if (timerId != -1)
        killTimer(timerId);
    nudgeMode = mode;
    // The first step comes one interval after the press, not with it.
    timerId = startTimer(kNudgeIntervalMs, Qt::CoarseTimer);
}

void LensProWidget::upValue()
{
    startNudge(NudgeUp);
}

void LensProWidget::downValue()
{
    startNudge(NudgeDown);
}

void LensProWidget::leftValue()
{
    startNudge(NudgeLeft);
}

void LensProWidget::rightValue()
{
    startNudge(NudgeRight);
}

void LensProWidget::zoomInValue()
{
    startNudge(NudgeZoomIn);
}

void LensProWidget::zoomOutValue()
{
    startNudge(NudgeZoomOut);
}

void LensProWidget::rTimer()
{
    if (timerId != -1)
        killTimer(timerId);
    // -1 marks that no timer runs; startNudge relies on it to know whether there is one to kill.
    timerId = -1;
}

void LensProWidget::timerEvent(QTimerEvent* event)
{
    // The scroll area's base classes may run timers on the same object; their events must be
    // passed on.
    if (event->timerId() != timerId)
    {
        QScrollArea::timerEvent(event);
        return;
    }
    using Value = TyxData::CircleValue;
    switch (nudgeMode)
    {
    case NudgeUp:
        // Image y grows downwards, so moving up lowers centreY. Each step updates the field, then
        // the box through showText, so that a later focus loss is not taken for typing, and then
        // the photos. Holding a button for one second makes about 20 such writes.
        showText(pCenterYValue, QString::number(--centreY));
        changeCircle(Value::CentreY);
        break;
    case NudgeDown:
        showText(pCenterYValue, QString::number(++centreY));
        changeCircle(Value::CentreY);
        break;
    case NudgeLeft:
        showText(pCenterXValue, QString::number(--centreX));
        changeCircle(Value::CentreX);
        break;
    case NudgeRight:
        showText(pCenterXValue, QString::number(++centreX));
        changeCircle(Value::CentreX);
        break;
    case NudgeZoomOut:
        showText(pCenterRadiusValue, QString::number(--radius));
        changeCircle(Value::Radius);
        break;
    case NudgeZoomIn:
        showText(pCenterRadiusValue, QString::number(++radius));
        changeCircle(Value::Radius);
        break;
    default:
        break;
    }
}

void LensProWidget::sysncIndexChanged(int state)
{
    // The check box sends 0 or 2 while the field starts at 1, so applyToAll may only be tested for
    // zero or not zero.
    applyToAll = state;
}

void LensProWidget::currentImageChanged(QString strName)
{
    // Stored before the lookup, so later circle changes aim at this path even when the document
    // has no such photo. In that case the boxes keep the previous circle.
    currentImage = strName;
    const auto document = projectDocument();
    OriginalImage* image = document ? document->image(strName) : nullptr;
    if (!image)
        return;
    const LensCircleRecord circle = image->lensCircle();
    // The centre is rounded and the radius cut: a centre of 499.6 shows as 500, a radius of 499.6
    // as 499.
    centreX = static_cast<int>(std::lround(circle.centreX));
    centreY = static_cast<int>(std::lround(circle.centreY));
    radius = static_cast<int>(circle.radius);
    showText(pCenterXValue, QString::number(centreX));
    showText(pCenterYValue, QString::number(centreY));
    showText(pCenterRadiusValue, QString::number(radius));
    emit lensCircleShown(centreX, centreY, radius);
}

void LensProWidget::RotateImage(QPointF center)
{
    // The fields drop the fraction while the boxes show it: 512.7 is held as 512 and displayed as
    // 512.7. Nothing is emitted, so a centre sent by the viewer does not travel back to it.
    centreX = static_cast<int>(center.x());
    centreY = static_cast<int>(center.y());
    showText(pCenterXValue, QString::number(center.x(), 'g', 6));
    showText(pCenterYValue, QString::number(center.y(), 'g', 6));
}

void LensProWidget::setLensParams(QPoint centre, float circleRadius, float hfov, int type)
{
    // If the box was unchecked, this runs sysncIndexChanged, so applyToAll is on again before
    // anything else is shown.
    pSyncCheckBox->setChecked(true);
    centreX = centre.x();
    centreY = centre.y();
    showText(pCenterXValue, QString::number(centreX));
    showText(pCenterYValue, QString::number(centreY));
    showText(pCenterRadiusValue, QString::number(circleRadius, 'g', 6));
    radius = static_cast<int>(circleRadius);
    showText(pHFovValue, QString::number(hfov, 'g', 6));
    fov = hfov;
    // Must be set before the combo box moves: setCurrentIndex calls lenIndexChanged, which returns
    // early only when lensType already equals the new index.
    lensType = type;
    pLensTypeValue->setCurrentIndex(type);
    enableGroups();
    emit lensTypeChanged(fov, lensType);
    emit lensCircleShown(centreX, centreY, radius);
}

} // namespace lumivaste
