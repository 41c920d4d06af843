#pragma once

// The flat view of the stitched panorama: dragging it turns the panorama's viewing orientation.
// The view always shows its view-sized copy of the panorama turned by the yaw, pitch and roll it
// reports; a new picture or a resize keeps them, and the next drag continues from them. The
// project's panorama itself is never changed here: whoever needs it turned (saving, the
// parameters sent back, the immersive viewer) applies the angles. GUI thread.

#include <QImage>
#include <QWidget>

#include <opencv2/core.hpp>

#include <memory>

class AdjustPose;
class QLabel;

namespace lumivaste
{

class AdjustmentView : public QWidget
{
public:
    explicit AdjustmentView(QWidget* parent);
    ~AdjustmentView() override;

    // Takes the panorama fitted to the view; a null picture empties the view.
    void setImage(const QImage& panorama);
    // Radians, of the drags finished so far.
    void getRotation(double* yaw, double* pitch, double* roll) const;
    // `panorama` turned by the view's angles, at its own size (RGB888).
    QImage turnedImage(const QImage& panorama) const;

    // The view-sized panorama, unturned, and what the view shows.
    const QImage& baseImage() const { return base; }
    QImage shownImage() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void initUi();
    void takePicture(const QImage& panorama);
    void showTurned(const cv::Matx33d& rotation);
    cv::Matx33d committedRotation() const;
    // The picture position under a widget position: through the label and the picture's offset
    // inside it, on both axes.
    cv::Point picturePosition(const QPoint& widgetPosition) const;

    QLabel* label;
    QImage base;
    std::shared_ptr<AdjustPose> pose;
    double yaw = 0;
    double pitch = 0;
    double roll = 0;
    float scale = 1;
};

} // namespace lumivaste
