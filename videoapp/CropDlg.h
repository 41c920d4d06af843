#pragma once

// The lens setting dialog of one input video: the lens type (full-frame, drum or circular
// fisheye) with its default fields of view, and the lens's image circle, set in spin boxes or by
// dragging it over the video's current frame, and proposed by the image-circle detector when a
// fisheye type is chosen and no circle is set yet. It edits a copy of the video's record, which
// the caller takes back after "Apply".

#include "PhotoParam.h"

#include <QDialog>
#include <QImage>
#include <QPointF>

class ImageViewer;
class QCheckBox;
class QComboBox;
class QSpinBox;

class CropDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CropDlg(QWidget* parent = nullptr);

    void setData(const QImage& frame, const PhotoParam& param);
    // The edited record; read after the dialog was accepted.
    const PhotoParam& photoParam() const { return parameters; }
    bool applyToAll() const;

    // For tests and owners that look inside.
    ImageViewer* imageViewer() const { return viewer; }
    QComboBox* lensTypeBox() const { return lensType; }
    QSpinBox* hfovBox() const { return hfov; }
    QSpinBox* centreXBox() const { return centreX; }
    QSpinBox* centreYBox() const { return centreY; }
    QSpinBox* radiusBox() const { return radius; }

private slots:
    void lenIndexChanged(int index);
    void CircleXChanged(int nValue);
    void CircleYChanged(int nValue);
    void RadiusChanged(int nValue);
    void CircleChanged(QPointF centre, int circleRadius);

private:
    // Shows the record in the controls; the circle ends as the boxes show it (clamped to the
    // frame, or zero for a full-frame fisheye).
    void refresh();

    ImageViewer* viewer = nullptr;
    QImage frame;
    PhotoParam parameters;
    QComboBox* lensType = nullptr;
    QSpinBox* hfov = nullptr;
    QSpinBox* centreX = nullptr;
    QSpinBox* centreY = nullptr;
    QSpinBox* radius = nullptr;
    QCheckBox* applyAll = nullptr;
};

namespace lenssettings
{

// Default horizontal and vertical fields of view of a lens type, portrait (type 1: 88 and 135,
// type 2: 110 and 180, type 3: 180 and 180); false for other types, whose values stay.
bool defaultFieldsOfView(int lensType, double& hfov, double& vfov);

// Runs the image-circle detector on the frame (threshold 24) and stores the circle in the record.
// A null frame leaves the record as it is.
void detectCircle(const QImage& frame, PhotoParam& param);

} // namespace lenssettings
