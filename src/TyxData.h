#pragma once

// The photo stitcher's project document: the source photos with their lens settings, the control
// points between them, the linked-image lists of the last optimisation and the last panorama.
// Plain data, GUI thread only.
//
// Image numbers: a photo's number is the position of its path in the path-ordered map (0 for the
// smallest path). Control points name their photos by these numbers; adding, removing and
// exchanging photos renumber the points' ends so that every point stays on its photos.

#include "ControlPoint.h"
#include "Image.h"

#include <QPoint>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <string>
#include <vector>

class TyxData
{
public:
    TyxData();
    ~TyxData();
    TyxData(const TyxData&) = delete;
    TyxData& operator=(const TyxData&) = delete;

    // Deletes the photos, the control points and the panorama; keeps the linked-image lists and
    // the images-changed flag.
    void clear();

    // Takes ownership of `image` when it returns true; false when its path is already present.
    bool addImage(OriginalImage* image);
    void removeImage(const QString& path);
    // Exchanges the photos held under two paths, and with them their image numbers.
    void swapImages(const QString& pathA, const QString& pathB);
    OriginalImage* image(const QString& path) const;
    // The photo's cached picture (not a copy: valid until the next image-cache call); null when
    // the path is not in the project.
    QImage* imageData(const QString& path) const;
    OriginalImage* firstImage() const;
    QStringList imagePaths() const;
    bool isSameSize() const;
    // Turns the control-point ends on the photo by `angle` degrees; the photo itself must have
    // been turned already.
    void rotateImage(const QString& path, int angle);

    // An empty path sets every photo's circle.
    bool setLensCircle(const QPoint& centre, double radius, const QString& path);
    // One value of a lens circle.
    enum class CircleValue
    {
        CentreX,
        CentreY,
        Radius,
    };
    // Sets one value of the circle of the photo at `path`, or of every photo for an empty path;
    // each photo keeps its other values. False for a path not in the project.
    bool setLensCircleValue(CircleValue which, double value, const QString& path);
    bool setAllHfov(double hfov);
    bool setAllLens(double hfov, double vfov, int lensType, const LensCircleRecord& circle,
                    const QPoint& centre, double radius);
    bool setLens(const QString& path, double hfov, double vfov, int lensType, const LensCircleRecord& circle,
                 const QPoint& centre, double radius);
    // Copies the first photo's lens settings into `image`.
    bool copyLensFromFirst(OriginalImage* image);

    std::vector<ControlPoint> getControlPoints() const { return controlPoints; }
    bool addControlPoint(const ControlPoint& point);
    // False, changing nothing, for an index out of range.
    bool removeControlPoint(int index);
    // Throws std::out_of_range, changing nothing, for an index out of range.
    bool replaceControlPoint(int index, const ControlPoint& point);
    // Image numbers of entry n of the linked-image lists: photo n, then the photos linked to it;
    // -1 for a path no longer in the project.
    std::vector<int> groupImageIndices(int n) const;

    // Written directly by the stitching steps.
    std::unique_ptr<PanoImage> resultPano;
    // Set when photos, their orientation or their lens settings changed since the control points
    // were last computed or edited.
    bool imagesChanged = true;
    std::vector<ControlPoint> controlPoints;
    // Entry n: photo n's path, then the paths of the photos sharing control points with it (UTF-8).
    std::vector<std::vector<std::string>> linkedImageNames;

private:
    std::map<QString, std::unique_ptr<OriginalImage>> imageMap;

    int imageNumber(const QString& path) const;
    void applyLens(OriginalImage& image, double hfov, double vfov, int lensType,
                   const LensCircleRecord& circle, const QPoint& centre, double radius);
};
