#pragma once

// The central page "Panorama Image": the stitched panorama flat, where dragging turns its viewing
// orientation, or immersive in the OpenGL canvas; the eye button in the top-left corner switches.
// The canvas loads the project's panorama only when the user switches to it.

#include <QWidget>

class QImage;
class QPushButton;
class QTimer;
class panoInteractiveCanvas;

namespace lumivaste
{

class AdjustmentView;

class PanoViewerWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PanoViewerWidget(QWidget* parent);
    ~PanoViewerWidget() override;

    void setImage(QImage* image);
    void setSwitchEnabled(bool enabled);

    AdjustmentView* flatView() const { return adjustmentView; }
    panoInteractiveCanvas* canvas() const { return panoCanvasView; }
    QPushButton* eyeButton() const { return pEyeButton; }
    bool isFlat() const { return flat; }

public slots:
    void switchPanoViewer();
    void OnTimer();

private:
    AdjustmentView* adjustmentView;
    panoInteractiveCanvas* panoCanvasView;
    QPushButton* pEyeButton;
    bool flat = true;
    QTimer* timer;
};

} // namespace lumivaste
