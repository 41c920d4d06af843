#pragma once

// The lens page of the "Setting" dock: the lens type, horizontal field of view and image circle
// of the project's photos. Every change is written into the project document here: the one value
// the user changed, into every photo while "Apply to all" is on, else into the selected one; the
// photos keep their other values. A box left as it was shown (focus in and out) writes nothing.
// A circle change is then announced with lensPosChanged, for the source image viewer to draw. A
// circle that is only shown (a selected photo's, or one detected or received) goes out with
// lensCircleShown and is drawn, never stored. The six nudge buttons repeat every 50 ms while held.

#include "TyxData.h"

#include <QHash>
#include <QPointF>
#include <QScrollArea>
#include <QString>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class OriginalImage;

namespace lumivaste
{

class LensProWidget : public QScrollArea
{
    Q_OBJECT

public:
    explicit LensProWidget(QWidget* parent);

    // Shows the lens of a photo just detected or received; checks "Apply to all". The photos keep
    // their own circles.
    void setLensParams(QPoint centre, float radius, float hfov, int lensType);

signals:
    void lensTypeChanged(float hfov, int lensType);
    // The shown circle after the user changed it, already written into the photos: every photo
    // for an empty path, else the one at `path`.
    void lensPosChanged(int x, int y, int radius, QString path);
    // A circle to draw, not a change of any photo's circle.
    void lensCircleShown(int x, int y, int radius);

public slots:
    void hFovValue();
    void XCenterValue();
    void YCenterValue();
    void CenterRadiusValue();
    void rTimer();
    void upValue();
    void downValue();
    void leftValue();
    void rightValue();
    void zoomInValue();
    void zoomOutValue();
    void lenIndexChanged(int index);
    void sysncIndexChanged(int state);
    void currentImageChanged(QString strName);
    void RotateImage(QPointF center);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // Which value a held nudge button steps.
    enum NudgeMode
    {
        NoNudge = 0,
        NudgeUp = 1,
        NudgeDown = 2,
        NudgeLeft = 3,
        NudgeRight = 4,
        NudgeZoomOut = 5,
        NudgeZoomIn = 6,
    };

    void buildUi();
    void fitLensGroup();
    void retranslateUi();
    void startNudge(int mode);
    void detectLens(OriginalImage& image);
    // The photo a circle change is meant for: empty (every photo) while "Apply to all" is on.
    QString circleTarget() const;
    // Writes the one value the user changed into the photos it is meant for and announces the
    // shown circle.
    void changeCircle(TyxData::CircleValue which);
    void enableGroups();
    // Shows `text` in a box, as the page's own (not the user's) text.
    void showText(QLineEdit* box, const QString& text);
    // Whether the user changed the box's text from what the page showed; takes it as shown.
    bool takeEdit(QLineEdit* box);

    float fov = 88;
    int centreX = 500;
    int centreY = 500;
    int radius = 500;
    int lensType = 1;
    int applyToAll = 1;
    int nudgeMode = NoNudge;
    int timerId = -1;
    QString currentImage;
    QHash<const QLineEdit*, QString> shownTexts;

    QGroupBox* pLensSetGroup = nullptr;
    QLabel* pLensTypeText = nullptr;
    QComboBox* pLensTypeValue = nullptr;
    QLabel* pHFovText = nullptr;
    QLineEdit* pHFovValue = nullptr;
    QGroupBox* pCropGroup = nullptr;
    QLabel* pCenterXText = nullptr;
    QLabel* pCenterYText = nullptr;
    QLabel* pRadiusText = nullptr;
    QLineEdit* pCenterXValue = nullptr;
    QLineEdit* pCenterYValue = nullptr;
    QLineEdit* pCenterRadiusValue = nullptr;
    QPushButton* pUpValue = nullptr;
    QPushButton* pLeftValue = nullptr;
    QPushButton* pRightValue = nullptr;
    QPushButton* pDownValue = nullptr;
    QPushButton* pZoomInValue = nullptr;
    QPushButton* pZoomOutValue = nullptr;
    QCheckBox* pSyncCheckBox = nullptr;
};

} // namespace lumivaste
