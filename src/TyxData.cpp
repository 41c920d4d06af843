/*
 * Stores the project's photos in a map ordered by path and keeps the control points, which refer
 * to photos by position in that map, in step as photos come and go. Adding, removing and
 * exchanging photos each pass the points through renumberPoints with a rule from old to new
 * numbers. The lens setters write to one photo or to all, and complete sets of lens values go
 * through applyLens. The imagesChanged flag ties photos and points together: a change to the set
 * of photos raises it, and a successful edit of the control points lowers it.
 */
#include "TyxData.h"

#include <cmath>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace
{

// Renumbers both ends of every point; `renumber` gives the new number of an old one.
template <typename Renumber> void renumberPoints(std::vector<ControlPoint>& points, Renumber renumber)
{
    // Each number is mapped once from its old value, so a rule that exchanges two numbers does not
    // undo itself. The points must still carry the old numbering when this runs.
    for (ControlPoint& point : points)
    {
        point.firstImage = renumber(point.firstImage);
        point.secondImage = renumber(point.secondImage);
    }
}

} // namespace

TyxData::TyxData()
{
    clear();
}

TyxData::~TyxData()
{
    clear();
}

void TyxData::clear()
{
    // This deletes the photos, so pointers handed out earlier by image() or firstImage() are
    // dangling afterwards.
    imageMap.clear();
    controlPoints.clear();
    resultPano.reset();
}

int TyxData::imageNumber(const QString& path) const
{
    auto found = imageMap.find(path);
    // Counts map entries from the start, so the cost grows with the number of photos. With photos
    // a, b and c, b gives 1; adding or removing a photo can make a number obtained earlier stale.
    return found == imageMap.end() ? -1 : static_cast<int>(std::distance(imageMap.begin(), found));
}

// A new path that sorts before existing ones moves their numbers up, so the points keep
// naming the photos they were placed on.
bool TyxData::addImage(OriginalImage* image)
{
    imagesChanged = true;
    // A null or duplicate photo is turned away before a unique_ptr takes it, so it is not deleted
    // here. The flag above has been raised even so.
    if (!image || imageMap.count(image->path()))
        return false;
    const QString path = image->path();
    imageMap.emplace(path, std::unique_ptr<OriginalImage>(image));
    // The number exists only after the insertion. With photos a and c, adding b yields 1, and a
    // point between 0 and 1 becomes one between 0 and 2.
    const int added = imageNumber(path);
    renumberPoints(controlPoints, [added](int n) { return n >= added ? n + 1 : n; });
    return true;
}

// The points on the removed photo go with it; higher numbers move down.
void TyxData::removeImage(const QString& path)
{
    imagesChanged = true;
    // Must be looked up before the erase, after which the path has no number.
    const int removed = imageNumber(path);
    if (removed < 0)
        return;
    imageMap.erase(path);
    std::vector<ControlPoint> kept;
    for (const ControlPoint& point : controlPoints)
        if (point.firstImage != removed && point.secondImage != removed)
            kept.push_back(point);
    // With photos a, b and c, removing b drops the points touching 1, and a point between 0 and 2
    // becomes one between 0 and 1.
    renumberPoints(kept, [removed](int n) { return n > removed ? n - 1 : n; });
    controlPoints = std::move(kept);
}

// The points follow their photos to the exchanged numbers.
void TyxData::swapImages(const QString& pathA, const QString& pathB)
{
    imagesChanged = true;
    const int a = imageNumber(pathA);
    const int b = imageNumber(pathB);
    // Both paths must be present, because operator[] below would insert an empty entry for an
    // unknown one and shift the numbers.
    if (a < 0 || b < 0 || a == b)
        return;
    // Only the photo objects change places; the keys stay, so no third photo's number moves.
    // Exchanging 0 and 1 turns a point between 0 and 2 into one between 1 and 2.
    std::swap(imageMap[pathA], imageMap[pathB]);
    renumberPoints(controlPoints, [a, b](int n) { return n == a ? b : n == b ? a : n; });
}

OriginalImage* TyxData::image(const QString& path) const
{
    auto found = imageMap.find(path);
    return found == imageMap.end() ? nullptr : found->second.get();
}

QImage* TyxData::imageData(const QString& path) const
{
    OriginalImage* found = image(path);
    return found ? found->image() : nullptr;
}

// First means the smallest path, not the photo added first.
OriginalImage* TyxData::firstImage() const
{
    return imageMap.empty() ? nullptr : imageMap.begin()->second.get();
}

QStringList TyxData::imagePaths() const
{
    QStringList paths;
    for (const auto& item : imageMap)
        paths << item.first;
    return paths;
}

bool TyxData::isSameSize() const
{
    // An empty project or a single photo gives false; the test also keeps begin() from being
    // dereferenced on an empty map.
    if (imageMap.size() < 2)
        return false;
    const OriginalImage& first = *imageMap.begin()->second;
    for (const auto& item : imageMap)
        if (item.second->width() != first.width() || item.second->height() != first.height())
            return false;
    return true;
}

// The sine and cosine are taken in single precision: a quarter turn leaves a trace of the
// float cosine of 90 degrees in the result.
void TyxData::rotateImage(const QString& path, int angle)
{
    const int k = imageNumber(path);
    if (k < 0)
        return;
    imagesChanged = true;
    const OriginalImage& turned = *image(path);
    // These are the sizes after the turn. For a quarter turn the old width is h and the old height
    // is w, which makes (h / 2, w / 2) the old centre.
    const double w = static_cast<double>(turned.width());
    const double h = static_cast<double>(turned.height());
    const float radians = static_cast<float>(angle) * static_cast<float>(M_PI) / 180.0f;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    // Measures from the old centre with y pointing up, rotates, then measures from the new centre.
    // For a 200 x 100 photo turned by 90, w is 100 and h is 200, and the corner (0, 0) lands at
    // about (0, 200), a counter-clockwise turn. Both results are computed before x is overwritten,
    // since newY needs the old x.
    auto turn = [&](double& x, double& y) {
        const double newX = c * (x - h / 2) - s * (w / 2 - y) + w / 2;
        const double newY = h / 2 - (c * (w / 2 - y) + s * (x - h / 2));
        x = newX;
        y = newY;
    };
    for (ControlPoint& point : controlPoints)
        if (point.firstImage == k)
            turn(point.x1, point.y1);
    // The second ends are tested separately, so a point with both ends on this photo has both
    // turned.
    for (ControlPoint& point : controlPoints)
        if (point.secondImage == k)
            turn(point.x2, point.y2);
}

bool TyxData::setLensCircle(const QPoint& centre, double radius, const QString& path)
{
    if (path.isEmpty())
    {
        // With no photos in the project this still succeeds and raises the flag.
        for (auto& item : imageMap)
        {
            item.second->setCentre(centre.x(), centre.y());
            item.second->setRadius(radius);
        }
        imagesChanged = true;
        return true;
    }
    OriginalImage* found = image(path);
    if (!found)
        return false;
    found->setCentre(centre.x(), centre.y());
    found->setRadius(radius);
    imagesChanged = true;
    return true;
}

bool TyxData::setLensCircleValue(CircleValue which, double value, const QString& path)
{
    auto set = [which, value](OriginalImage& photo) {
        // The whole record is read, changed in one value and written back, which preserves the
        // other values. A centre set this way may have a fraction, unlike the whole-number QPoint
        // of setLensCircle.
        LensCircleRecord circle = photo.lensCircle();
        switch (which)
        {
        case CircleValue::CentreX:
            circle.centreX = value;
            break;
        case CircleValue::CentreY:
            circle.centreY = value;
            break;
        case CircleValue::Radius:
            circle.radius = value;
            break;
        }
        photo.setLensCircle(circle);
    };
    if (path.isEmpty())
    {
        for (auto& item : imageMap)
            set(*item.second);
    }
    else
    {
        OriginalImage* found = image(path);
        if (!found)
            return false;
        set(*found);
    }
    imagesChanged = true;
    return true;
}

bool TyxData::setAllHfov(double hfov)
{
    for (auto& item : imageMap)
        item.second->setHfov(hfov);
    return true;
}

// The centre and radius given apart overwrite those of the record.
void TyxData::applyLens(OriginalImage& image, double hfov, double vfov, int lensType,
                        const LensCircleRecord& circle, const QPoint& centre, double radius)
{
    image.setLensType(lensType);
    image.setLensCircle(circle);
    image.setVfov(vfov);
    image.setHfov(hfov);
    image.setCentre(centre.x(), centre.y());
    image.setRadius(radius);
}

bool TyxData::setAllLens(double hfov, double vfov, int lensType, const LensCircleRecord& circle,
                         const QPoint& centre, double radius)
{
    for (auto& item : imageMap)
        applyLens(*item.second, hfov, vfov, lensType, circle, centre, radius);
    imagesChanged = true;
    return true;
}

bool TyxData::setLens(const QString& path, double hfov, double vfov, int lensType,
                      const LensCircleRecord& circle, const QPoint& centre, double radius)
{
    OriginalImage* found = image(path);
    if (!found)
        return false;
    applyLens(*found, hfov, vfov, lensType, circle, centre, radius);
    return true;
}

// An empty project has no first photo to copy from.
bool TyxData::copyLensFromFirst(OriginalImage* target)
{
    // The target need not be in the project yet. Once added, a photo whose path sorts first would
    // be its own source, so copy before adding it.
    const OriginalImage* first = firstImage();
    if (!target || !first)
        return false;
    applyLens(*target, first->hfov(), first->vfov(), first->lensType(), first->lensCircle(), first->centre(),
              first->radius());
    imagesChanged = true;
    return true;
}

// The point's image numbers are stored unchecked, so they must fit the current photo order.
bool TyxData::addControlPoint(const ControlPoint& point)
{
    controlPoints.push_back(point);
    imagesChanged = false;
    return true;
}

bool TyxData::removeControlPoint(int index)
{
    // The negative test comes before the cast, which would turn -1 into a huge index.
    if (index < 0 || static_cast<size_t>(index) >= controlPoints.size())
        return false;
    // Later points move down by one, so an index held for one of them must be lowered too.
    controlPoints.erase(controlPoints.begin() + index);
    imagesChanged = false;
    return true;
}

bool TyxData::replaceControlPoint(int index, const ControlPoint& point)
{
    if (index < 0)
        throw std::out_of_range("TyxData::replaceControlPoint: negative index");
    // at() throws before anything is assigned, so a failed call leaves both the point and the flag
    // untouched.
    controlPoints.at(static_cast<size_t>(index)) = point;
    imagesChanged = false;
    return true;
}

std::vector<int> TyxData::groupImageIndices(int n) const
{
    std::vector<int> numbers;
    if (n < 0 || static_cast<size_t>(n) >= linkedImageNames.size())
        return numbers;
    // Numbers are looked up afresh from the stored paths, so they fit the present order: an entry
    // of a and c with photos a, b and c gives 0 and 2. A missing photo's -1 keeps its place, so
    // positions still match the entry.
    for (const std::string& name : linkedImageNames[static_cast<size_t>(n)])
        numbers.push_back(imageNumber(QString::fromUtf8(name.data(), static_cast<int>(name.size()))));
    return numbers;
}
