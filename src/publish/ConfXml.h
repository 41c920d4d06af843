#pragma once

// Reading and writing the one-text child elements of the photo stitcher's configuration file.
// Texts are stored in the local 8-bit encoding, numbers in the C locale. A reader returns false
// and leaves the value as it was when the child is missing or its text does not convert; an
// element without text reads as an empty string.

#include <QString>

class TiXmlElement;

namespace confxml
{

bool readText(const TiXmlElement* parent, const char* name, QString& value);
// The whole text must be a decimal integer, blanks around it aside.
bool readInt(const TiXmlElement* parent, const char* name, int& value);
// "1" or "0".
bool readFlag(const TiXmlElement* parent, const char* name, bool& value);

void addText(TiXmlElement& parent, const char* name, const QString& value);
void addInt(TiXmlElement& parent, const char* name, int value);
void addFlag(TiXmlElement& parent, const char* name, bool value);

} // namespace confxml
