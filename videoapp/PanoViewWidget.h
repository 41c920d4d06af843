#pragma once

// The logo preview behind the output settings' "Preview" button: one stitched frame with the
// nadir logo laid over it, flat with a size slider (percent of 180 degrees) or immersive. After
// exec() returns Accepted the owner reads logoSize.

#include <opencv2/core.hpp>

#include <QDialog>
#include <QImage>
#include <QString>

#include "LogoFilter.h"

class AdjustmentView;
class QLabel;
class QPushButton;
class QSlider;
class panoInteractiveCanvas;

class PanoViewWidget : public QDialog
{
    Q_OBJECT

public:
    // frame: copied; may be null. logoSize in degrees.
    PanoViewWidget(const QImage* frame, const QString& logoPath, int logoSize, QWidget* parent = nullptr);
    ~PanoViewWidget() override;

    // Refills a dialog kept between uses. A null frame keeps the previous one; a logo path that
    // is empty or names no file keeps the previous logo.
    void setPreviewData(const QImage* frame, const QString& logoPath, int logoSize);

    int logoSize = 0; // degrees, the value behind the last render request

public slots:
    void SwitchPanoViewer();

protected slots:
    void valueChanged(int value);

private:
    void render();

    QWidget* flatPane = nullptr;
    AdjustmentView* flatView = nullptr;
    panoInteractiveCanvas* canvas = nullptr;
    QPushButton* eyeButton = nullptr;
    QLabel* percentLabel = nullptr;
    QSlider* slider = nullptr;
    LogoFilter logoFilter;
    cv::Mat logo;
    QImage frame;
};
