/*
 * Converts custom seam masks between polygons and rasters, and moves them between project files,
 * polygon groups and a preview task. Loading parses the XML into groups, then draws each mask at
 * panorama size, clips it to its video's coverage and hands it to the task. The way back traces
 * each of the task's rasters, shifts its frame range and gathers equal ranges of different videos
 * into groups. The two raster conversions catch exceptions and report them as false.
 */
#include "ContourMask.h"

#include "PanoramaPreviewTask.h"
#include "XmlFile.h"

#include <opencv2/imgproc.hpp>

#include <tinyxml.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <exception>
#include <locale>
#include <sstream>

namespace
{

// The largest image a contour mask may be drawn on before it is scaled to the panorama: 16384 x
// 8192. The size comes from a project file; beyond this the drawing buffer alone would take
// gigabytes.
const long long int MaxContourImagePixels = 16384LL * 8192LL;

// Margin around a mask that touches its border: the contour finder treats the outermost pixels as
// background, so such a mask is traced on a copy with this margin.
const int BorderMargin = 4;

// The one failure state of contourMaskToMask: the video index is kept, while the range -1 to -1
// and the empty mask show that nothing usable was made.
void failMask(const ContourMask& contourMask, CustomMask& customMask)
{
    customMask.video = contourMask.video;
    customMask.begin = -1;
    customMask.end = -1;
    customMask.mask.release();
}

// Needs a mask with at least one row and one column; the caller rules out empty ones first.
bool touchesBorder(const cv::Mat& mask)
{
    return cv::countNonZero(mask.row(0)) > 0 || cv::countNonZero(mask.row(mask.rows - 1)) > 0 ||
           cv::countNonZero(mask.col(0)) > 0 || cv::countNonZero(mask.col(mask.cols - 1)) > 0;
}

enum class AttributeRead
{
    Ok,
    OutOfRange
};

// An integer attribute: -1 when missing; leading white space and sign, then decimal digits up to
// the first other character; no digits read as 0. A number beyond 32 bits is refused.
AttributeRead readIntAttribute(const TiXmlElement* element, const char* name, int& value)
{
    const char* text = element->Attribute(name);
    if (!text)
    {
        // Missing counts as read, and the caller's range check decides: -1 fails both the "at
        // least 1" test for sizes and the "not negative" test for frames and IDs.
        value = -1;
        return AttributeRead::Ok;
    }
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        text++;
    // std::from_chars takes a minus sign but neither leading white space nor a plus, so both are
    // skipped by hand.
    if (*text == '+')
        text++;
    const char* end = text;
    while (*end)
        end++;
    long long int number = 0;
    const std::from_chars_result result = std::from_chars(text, end, number);
    if (result.ec == std::errc::invalid_argument)
    {
        value = 0;
        return AttributeRead::Ok;
    }
    // Parsing into 64 bits lets 3000000000 arrive intact and be refused here; longer numbers that
    // overflow even 64 bits come back as result_out_of_range.
    if (result.ec == std::errc::result_out_of_range || number < INT_MIN || number > INT_MAX)
        return AttributeRead::OutOfRange;
    value = static_cast<int>(number);
    return AttributeRead::Ok;
}

// Pairs "x y" of a "Points" text. Stops where an x cannot be read; false when a y cannot.
bool readPoints(const char* text, std::vector<cv::Point>& polygon)
{
    std::istringstream in(text);
    // A global locale with digit grouping could otherwise change how numbers are read.
    in.imbue(std::locale::classic());
    int x = 0, y = 0;
    while (in >> x)
    {
        // An x without its y is malformed: "1 2 3" fails at the end of the text, while "1 2 abc"
        // stops at the unreadable x and keeps the point (1, 2).
        if (!(in >> y))
            return false;
        polygon.emplace_back(x, y);
    }
    return true;
}

// Turns one "Contour" into one group: its size and range are copied into the mask of every "Video"
// below it. Groups are appended only at the end, so a failure part way adds nothing for this
// contour.
bool readContour(const TiXmlElement* contour, std::vector<ContourMaskGroup>& groups)
{
    int width = 0, height = 0, begin = 0, end = 0;
    if (readIntAttribute(contour, "Width", width) != AttributeRead::Ok ||
        readIntAttribute(contour, "Height", height) != AttributeRead::Ok ||
        readIntAttribute(contour, "Begin", begin) != AttributeRead::Ok ||
        readIntAttribute(contour, "End", end) != AttributeRead::Ok)
        return false;
    if (width < 1 || height < 1 || begin < 0 || end < 0)
        return false;

    const TiXmlElement* video = contour->FirstChildElement("Video");
    // A contour without any "Video" adds no group. One whose videos all lack "Points" does add a
    // group, an empty one.
    if (!video)
        return true;
    ContourMaskGroup group;
    for (; video; video = video->NextSiblingElement("Video"))
    {
        int id = -1;
        if (readIntAttribute(video, "ID", id) != AttributeRead::Ok || id < 0)
            return false;
        const TiXmlElement* points = video->FirstChildElement("Points");
        if (!points)
            continue;
        ContourMask mask;
        mask.video = id;
        mask.width = width;
        mask.height = height;
        mask.begin = begin;
        mask.end = end;
        for (; points; points = points->NextSiblingElement("Points"))
        {
            const char* text = points->GetText();
            if (!text || !*text)
                continue;
            mask.polygons.emplace_back();
            if (!readPoints(text, mask.polygons.back()))
                return false;
        }
        group.push_back(mask);
    }
    groups.push_back(group);
    return true;
}

// frame - offset, held within the int range.
int shiftedFrame(int frame, int offset)
{
    // Widened first, since the difference can leave the int range: frame 2147483647 with offset -1
    // gives 2147483648, which is held at INT_MAX.
    const long long int shifted = static_cast<long long int>(frame) - offset;
    return shifted > INT_MAX ? INT_MAX : shifted < INT_MIN ? INT_MIN : static_cast<int>(shifted);
}

} // namespace

bool contourMaskToMask(const ContourMask& contourMask, const cv::Mat& coverageMask, CustomMask& customMask)
{
    // The product is taken in 64 bits because two large int sizes overflow 32: 65536 x 65536 is
    // already 2^32.
    if (contourMask.width < 1 || contourMask.height < 1 ||
        static_cast<long long int>(contourMask.width) * contourMask.height > MaxContourImagePixels ||
        coverageMask.empty() || coverageMask.type() != CV_8UC1)
    {
        failMask(contourMask, customMask);
        return false;
    }
    try
    {
        customMask.video = contourMask.video;
        customMask.begin = contourMask.begin;
        customMask.end = contourMask.end;
        customMask.mask = cv::Mat::zeros(coverageMask.size(), CV_8UC1);

        // A polygon without points (an empty "Points") draws nothing.
        std::vector<std::vector<cv::Point>> polygons;
        for (const std::vector<cv::Point>& polygon : contourMask.polygons)
        {
            if (!polygon.empty())
                polygons.push_back(polygon);
        }
        // Nothing to draw is still a success: the result is an all-zero mask of the coverage
        // mask's size, with its range kept.
        if (polygons.empty())
            return true;

        if (contourMask.width == coverageMask.cols && contourMask.height == coverageMask.rows)
        {
            cv::fillPoly(customMask.mask, polygons, cv::Scalar(255), cv::LINE_8);
        }
        else
        {
            // Drawn at the contour's own size first, because the points are in that image's
            // coordinates, and scaled as a picture afterwards.
            cv::Mat drawn = cv::Mat::zeros(contourMask.height, contourMask.width, CV_8UC1);
            cv::fillPoly(drawn, polygons, cv::Scalar(255), cv::LINE_8);
            cv::resize(drawn, customMask.mask, coverageMask.size(), 0, 0, cv::INTER_LINEAR);
            // Linear interpolation leaves grey values along the edges. Every pixel above 0 becomes
            // 255, so the mask has two values again and its edge is rounded outward.
            customMask.mask.setTo(255, customMask.mask);
        }
        cv::bitwise_and(customMask.mask, coverageMask, customMask.mask);
        return true;
    }
    catch (const std::exception&)
    {
        failMask(contourMask, customMask);
        return false;
    }
}

bool maskToContourMask(const CustomMask& customMask, ContourMask& contourMask)
{
    contourMask.polygons.clear();
    const cv::Mat& mask = customMask.mask;
    // On this failure only the polygons have been cleared; the video, range and size of
    // contourMask keep their earlier values.
    if (mask.empty() || mask.type() != CV_8UC1)
        return false;
    contourMask.video = customMask.video;
    contourMask.begin = customMask.begin;
    contourMask.end = customMask.end;
    try
    {
        if (touchesBorder(mask))
        {
            // The mask's pixel (0, 0) sits at (4, 4) in the padded copy. The offset of -4 given to
            // findContours moves the points back into mask coordinates.
            cv::Mat padded =
                cv::Mat::zeros(mask.rows + 2 * BorderMargin, mask.cols + 2 * BorderMargin, CV_8UC1);
            mask.copyTo(padded(cv::Rect(BorderMargin, BorderMargin, mask.cols, mask.rows)));
            // Only outer outlines are traced, so a hole inside a region is filled when the
            // polygons are drawn again. An all-zero mask gives no polygons and still succeeds.
            cv::findContours(padded, contourMask.polygons, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE,
                             cv::Point(-BorderMargin, -BorderMargin));
        }
        else
        {
            // Some OpenCV releases write into the image findContours is given, and these pixels
            // belong to the caller's mask.
            cv::Mat copy = mask.clone();
            cv::findContours(copy, contourMask.polygons, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
        }
    }
    catch (const std::exception&)
    {
        contourMask.polygons.clear();
        return false;
    }
    contourMask.width = mask.cols;
    contourMask.height = mask.rows;
    return true;
}

bool loadContourMasks(const std::string& path, std::vector<ContourMaskGroup>& groups)
{
    groups.clear();
    TiXmlDocument doc;
    if (!loadXmlFile(path, doc))
        return false;
    const TiXmlElement* root = doc.FirstChildElement("Root");
    if (!root)
        return false;
    const TiXmlElement* contours = root->FirstChildElement("Contours");
    if (!contours)
        return true;
    for (const TiXmlElement* contour = contours->FirstChildElement("Contour"); contour;
         contour = contour->NextSiblingElement("Contour"))
    {
        if (!readContour(contour, groups))
        {
            // Drops the groups of the contours read before this one too, so the caller never gets
            // part of a file.
            groups.clear();
            return false;
        }
    }
    return true;
}

bool setCustomMasksFromContours(const std::vector<ContourMaskGroup>& groups, CPUPanoramaPreviewTask& task)
{
    std::vector<cv::Mat> coverageMasks;
    if (!task.getMasks(coverageMasks))
        return false;
    const int numMasks = static_cast<int>(coverageMasks.size());
    for (const ContourMaskGroup& group : groups)
    {
        for (const ContourMask& contourMask : group)
        {
            // The index comes from the groups, possibly from a file, and must be checked before it
            // selects a coverage mask.
            if (contourMask.video < 0 || contourMask.video >= numMasks)
                return false;
            CustomMask customMask;
            if (!contourMaskToMask(contourMask, coverageMasks[contourMask.video], customMask))
                return false;
            if (!task.setCustomMaskForOne(contourMask.video, contourMask.begin, contourMask.end,
                                          customMask.mask))
                return false;
        }
    }
    return true;
}

bool getContourMasks(const CPUPanoramaPreviewTask& task, const std::vector<int>& offsets,
                     std::vector<ContourMaskGroup>& groups)
{
    groups.clear();
    const int numVideos = task.getNumVideos();
    if (numVideos == 0 || static_cast<int>(offsets.size()) != numVideos)
        return false;

    // All masks are traced before any group is built, so a failure in this phase leaves groups
    // empty.
    std::vector<std::vector<ContourMask>> perVideo(numVideos);
    for (int j = 0; j < numVideos; j++)
    {
        std::vector<int> begins, ends;
        std::vector<cv::Mat> masks;
        if (!task.getAllCustomMasksForOne(j, begins, ends, masks))
            return false;
        for (size_t k = 0; k < masks.size(); k++)
        {
            CustomMask customMask;
            customMask.video = j;
            customMask.begin = begins[k];
            customMask.end = ends[k];
            customMask.mask = masks[k];
            ContourMask contourMask;
            if (!maskToContourMask(customMask, contourMask))
                return false;
            // Offsets are per video, so the shift must come before grouping: range 110 to 210 with
            // offset 10 and range 100 to 200 with offset 0 both become 100 to 200 and share a
            // group.
            contourMask.begin = shiftedFrame(contourMask.begin, offsets[j]);
            contourMask.end = shiftedFrame(contourMask.end, offsets[j]);
            perVideo[j].push_back(contourMask);
        }
    }

    for (int n = 0; n < numVideos; n++)
    {
        // Each round takes this video's first remaining mask and pulls the masks with exactly the
        // same range out of the other videos. With 0-100 and 200-300 in video 0 and 0-100 in video
        // 1, the result is a group of two and a group of one. Lists of earlier videos are already
        // empty by then.
        while (!perVideo[n].empty())
        {
            ContourMaskGroup group(1, perVideo[n].front());
            const int begin = group[0].begin, end = group[0].end;
            for (int m = 0; m < numVideos; m++)
            {
                // Two masks of the same video over one range are not merged; the second starts a
                // group of its own.
                if (m == n)
                    continue;
                std::vector<ContourMask>& others = perVideo[m];
                for (auto it = others.begin(); it != others.end();)
                {
                    if (it->begin == begin && it->end == end)
                    {
                        group.push_back(*it);
                        // erase returns the iterator after the removed mask, so only the other
                        // branch steps forward.
                        it = others.erase(it);
                    }
                    else
                    {
                        ++it;
                    }
                }
            }
            groups.push_back(group);
            // Removing the mask that started the group is what ends the loop; it was copied into
            // the group above.
            perVideo[n].erase(perVideo[n].begin());
        }
    }
    return true;
}
