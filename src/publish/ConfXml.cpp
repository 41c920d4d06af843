/*
 * Maps single values to child elements and back. The readers share childText() and assign the
 * result only after a successful conversion, so callers can preset defaults; the writers turn the
 * value into bytes and share addChild().
 */
#include "ConfXml.h"

#include <tinyxml.h>

#include <QByteArray>

namespace confxml
{

namespace
{

// Null when the child is missing; an element without text gives an empty text.
const char* childText(const TiXmlElement* parent, const char* name)
{
    // A null parent counts as a missing child, so lookups can be chained without a check between
    // them.
    const TiXmlElement* child = parent ? parent->FirstChildElement(name) : nullptr;
    if (!child)
        return nullptr;
    const char* text = child->GetText();
    return text ? text : "";
}

void addChild(TiXmlElement& parent, const char* name, const QByteArray& text)
{
    TiXmlElement child(name);
    // TinyXML inserts copies: the text goes in before the child is copied into its parent, and the
    // local element may then go.
    child.InsertEndChild(TiXmlText(text.constData()));
    parent.InsertEndChild(child);
}

} // namespace

bool readText(const TiXmlElement* parent, const char* name, QString& value)
{
    const char* text = childText(parent, name);
    if (!text)
        return false;
    value = QString::fromLocal8Bit(text);
    return true;
}

bool readInt(const TiXmlElement* parent, const char* name, int& value)
{
    const char* text = childText(parent, name);
    if (!text)
        return false;
    bool ok = false;
    // Base 10 is fixed, so "010" reads as 10; "12a" or a number too large for int fails.
    const int parsed = QByteArray(text).trimmed().toInt(&ok, 10);
    if (ok)
        value = parsed;
    return ok;
}

bool readFlag(const TiXmlElement* parent, const char* name, bool& value)
{
    const char* text = childText(parent, name);
    if (!text)
        return false;
    const QByteArray flag = QByteArray(text).trimmed();
    // Anything else, such as "true" or "2", is refused and leaves value alone.
    if (flag != "0" && flag != "1")
        return false;
    value = flag == "1";
    return true;
}

void addText(TiXmlElement& parent, const char* name, const QString& value)
{
    addChild(parent, name, value.toLocal8Bit());
}

void addInt(TiXmlElement& parent, const char* name, int value)
{
    addChild(parent, name, QByteArray::number(value));
}

void addFlag(TiXmlElement& parent, const char* name, bool value)
{
    addChild(parent, name, value ? "1" : "0");
}

} // namespace confxml
