/*
 * Turns the text of a PTGui project into one PhotoParam per image line. After the header line is
 * found, a single pass sorts the "o" lines into one lens line, kept aside, and image lines,
 * appended to the list. Lens values are copied into the records only once the pass is over, so
 * image lines may come before the lens line. Fields are found by letter search, and a letter
 * without a readable number counts as 0.
 */
#include "PtGuiProject.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>

namespace
{
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A number read from the start of the text; 0 when the text does not begin with one.
double numberAt(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v = 0;
    // An overflowing or infinite value is treated like unreadable text, so nothing non-finite
    // reaches a record.
    if (!(in >> v) || !std::isfinite(v))
        return 0;
    return v;
}

bool hasLetter(const std::string& line, char letter)
{
    return line.find(letter) != std::string::npos;
}

// The text after the first occurrence of the letter anywhere in the line, up to the next blank.
std::string valueText(const std::string& line, char letter)
{
    // For "o f0 y-3.5 p2" and the letter y this gives "-3.5"; a missing letter gives an empty
    // string, which numberAt reads as 0.
    std::string::size_type at = line.find(letter);
    if (at == std::string::npos)
        return std::string();
    std::string::size_type start = at + 1;
    std::string::size_type end = start;
    while (end < line.size() && !isBlank(line[end]))
        ++end;
    return line.substr(start, end - start);
}

double letterValue(const std::string& line, char letter)
{
    return numberAt(valueText(line, letter));
}

bool hasAllLetters(const std::string& line, const char* letters)
{
    for (const char* l = letters; *l; ++l)
        if (!hasLetter(line, *l))
            return false;
    return true;
}

bool isOLine(const std::string& line)
{
    return !line.empty() && line[0] == 'o';
}

int32_t imageTypeOfLensCode(double f)
{
    // f rounded half up (truncated toward zero), clamped first so the conversion is defined.
    double rounded = std::trunc(std::clamp(f + 0.5, -1e9, 1e9));
    // A code of 1.5 becomes 2.0 and selects case 2, while 1.4 becomes 1.9, is cut to 1 and falls
    // to the default.
    switch (static_cast<int>(rounded))
    {
    case 2:
        return 3; // circular fisheye
    case 3:
        return 1; // full-frame fisheye
    default:
        return 0;
    }
}

bool toInt32(double v, int32_t& out)
{
    // Truncation comes before the range test, so 2147483647.9 still fits; the negated test also
    // turns NaN away, and out is untouched on failure.
    v = std::trunc(v);
    if (!(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()))
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

// "C" holds left,right,top,bottom; anything but four pieces (or a value beyond int32)
// drops the line.
bool readCrop(const std::string& text, PhotoParam& p)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    while (true)
    {
        std::string::size_type comma = text.find(',', start);
        // The piece after the last comma is pushed too, so empty text yields one piece, not none,
        // and fails the count below.
        pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (pieces.size() != 4)
        return false;
    double left = numberAt(pieces[0]), right = numberAt(pieces[1]);
    double top = numberAt(pieces[2]), bottom = numberAt(pieces[3]);
    // "10,110,20,220" gives x 10, y 20, width 100 and height 200. A failure part-way leaves
    // earlier fields written, so the caller must discard the record.
    return toInt32(left, p.cropX) && toInt32(top, p.cropY) && toInt32(right - left, p.cropWidth) &&
           toInt32(bottom - top, p.cropHeight);
}
} // namespace

void readPtGuiProject(const std::string& path, std::vector<PhotoParam>& params)
{
    params.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;

    auto nextLine = [&in](std::string& line) {
        if (!std::getline(in, line))
            return false;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    };

    std::string line;
    bool header = false;
    while (!header && nextLine(line))
        header = line.find("ptGui project file") != std::string::npos;
    if (!header)
        return;

    PhotoParam lens;
    bool lensFound = false;
    while (nextLine(line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first full match is the lens line; later lines with the same letters are tested
        // as image lines instead.
        if (!lensFound && isOLine(line) && hasAllLetters(line, "vabcdegt"))
        {
            lens.hfov = letterValue(line, 'v');
            lens.alpha = letterValue(line, 'a');
            lens.beta = letterValue(line, 'b');
            lens.gamma = letterValue(line, 'c');
            lens.shiftX = letterValue(line, 'd');
            lens.shiftY = letterValue(line, 'e');
            lens.shearX = letterValue(line, 'g');
            lens.shearY = letterValue(line, 't');
            lensFound = true;
            continue;
        }
        if (isOLine(line) && hasAllLetters(line, "fypr"))
        {
            PhotoParam p;
            p.imageType = imageTypeOfLensCode(letterValue(line, 'f'));
            p.yaw = letterValue(line, 'y');
            p.pitch = letterValue(line, 'p');
            p.roll = letterValue(line, 'r');
            if (hasLetter(line, 'C') && !readCrop(valueText(line, 'C'), p))
                continue;
            params.push_back(p);
        }
    }

    if (!lensFound)
    {
        params.clear();
        return;
    }
    for (PhotoParam& p : params)
    {
        p.hfov = lens.hfov;
        p.alpha = lens.alpha;
        p.beta = lens.beta;
        p.gamma = lens.gamma;
        p.shiftX = lens.shiftX;
        p.shiftY = lens.shiftY;
        p.shearX = lens.shearX;
        p.shearY = lens.shearY;
    }
}
