#pragma once

// The flat orientation view: a stitched equirectangular frame shown flat. While orientation
// editing is on, dragging with the left button turns the whole panorama (the picture is
// re-projected live under a white guide grid, 30 degrees apart); each release commits the
// rotation, which getRotation reports as yaw, pitch and roll in radians.

#include <QImage>
#include <QWidget>

#include <memory>

class AdjustPose;
class QLabel;

class AdjustmentView : public QWidget
{
public:
    explicit AdjustmentView(QWidget* parent = nullptr);
    ~AdjustmentView() override;

    // Keeps the frame (as RGB888), starts the pose over from the identity at the frame's size and
    // shows the frame unrotated, without grid. The committed angles are kept; owners handing in a
    // new frame call clearRotation.
    void setImage(const QImage& frame);
    // Turns editing on or off and shows the frame unrotated, with the grid while editing.
    void setEditing(bool editing);
    void clearRotation();
    // The rotation committed by the drags since the last setImage, in radians.
    void getRotation(double& yaw, double& pitch, double& roll) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // A position in the view as a pixel of the frame: the picture is left-aligned and centred
    // vertically in the label.
    QPoint picturePoint(const QPoint& position) const;
    void showPicture(const QImage& picture, bool grid);

    QLabel* label;
    QImage image;
    std::shared_ptr<AdjustPose> pose;
    double yaw = 0, pitch = 0, roll = 0;
    bool editing = false;
};
