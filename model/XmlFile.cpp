#include "XmlFile.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>

// The nesting scan follows TinyXML's own reading of markup, so that no construct can hide an
// element from the scan that TinyXML then parses: comments end at the first "-->", CDATA at the
// first "]]>", other "<!" and "<?" markup at the first ">", an XML declaration at the first ">"
// outside the quoted values of its version, encoding and standalone attributes, start tags at
// the first ">" outside quoted attribute values, and "</" is an end tag only inside an element
// (at the top level TinyXML skips it as unknown markup). A character reference in text or in a
// quoted value spans what TinyXML takes it to span. Where TinyXML would stop with an error,
// scanning on only counts more.
namespace
{
bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isAsciiLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// TinyXML takes every byte from 127 up as a letter.
bool isNameStart(unsigned char c)
{
    return c >= 127 || isAsciiLetter(c) || c == '_';
}

bool isNameChar(unsigned char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

bool startsWith(const char* p, const char* tag, bool ignoreCase)
{
    for (; *tag; ++p, ++tag)
    {
        unsigned char a = static_cast<unsigned char>(*p), b = static_cast<unsigned char>(*tag);
        if (ignoreCase && a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a - 'A' + 'a');
        if (!a || a != b)
            return false;
    }
    return true;
}

const char* end(const char* p)
{
    return p + std::strlen(p);
}

const char* skipPast(const char* p, const char* tag)
{
    const char* found = std::strstr(p, tag);
    return found ? found + std::strlen(tag) : end(p);
}

// TinyXML's reading of a character reference at `p` ("&#"): it takes the first ';' after it and
// reads digits backwards from there up to a '#' (or, for "&#x", an 'x'), so the reference spans
// everything up to that ';', markup included. Null where TinyXML gives up with an error.
const char* skipCharacterReference(const char* p)
{
    const bool hex = p[2] == 'x';
    if (hex && !p[3])
        return nullptr;
    const char* semicolon = std::strchr(p + (hex ? 3 : 2), ';');
    if (!semicolon)
        return nullptr;
    for (const char* q = semicolon - 1; *q != (hex ? 'x' : '#'); --q)
    {
        const bool digit = *q >= '0' && *q <= '9';
        const bool hexLetter = (*q >= 'a' && *q <= 'f') || (*q >= 'A' && *q <= 'F');
        if (!digit && !(hex && hexLetter))
            return nullptr;
    }
    return semicolon + 1;
}

// One character of text or of a quoted value, as TinyXML steps over it.
const char* nextCharacter(const char* p)
{
    if (p[0] == '&' && p[1] == '#' && p[2])
    {
        const char* next = skipCharacterReference(p);
        return next ? next : end(p);
    }
    return p + 1;
}

// After the opening quote of a quoted value; at its closing quote, or at the end of the text.
const char* closingQuote(const char* p, char quote)
{
    while (*p && *p != quote)
        p = nextCharacter(p);
    return p;
}

const char* skipSpace(const char* p)
{
    while (*p && isSpace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// After "<?xml". Declarations are read only in ASCII: TinyXML skips some multi-byte sequences
// as white space in UTF-8 documents, which would move where it sees its attributes.
// `utf8` is set unless the declaration plainly names another encoding.
const char* skipDeclaration(const char* p, bool& unreadable, bool& utf8)
{
    bool namesEncoding = false;
    auto encodingValue = [&](const char* from, const char* to) {
        namesEncoding = true;
        std::string value(from, to);
        for (char& c : value)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        // Entities in the value are decoded by TinyXML: such a value counts as UTF-8.
        if (value.empty() || value.find('&') != std::string::npos || value.compare(0, 5, "utf-8") == 0 ||
            value.compare(0, 4, "utf8") == 0)
            utf8 = true;
    };
    while (*p)
    {
        if (*p == '>')
        {
            if (!namesEncoding)
                utf8 = true;
            return p + 1;
        }
        p = skipSpace(p);
        if (static_cast<unsigned char>(*p) >= 0x80)
        {
            unreadable = true;
            return end(p);
        }
        if (startsWith(p, "version", true) || startsWith(p, "encoding", true) ||
            startsWith(p, "standalone", true))
        {
            const bool isEncoding = startsWith(p, "encoding", true);
            while (isNameChar(static_cast<unsigned char>(*p)))
                ++p;
            p = skipSpace(p);
            if (*p != '=')
                return end(p); // TinyXML stops: attribute without a value
            p = skipSpace(p + 1);
            if (*p == '"' || *p == '\'')
            {
                const char* close = closingQuote(p + 1, *p);
                if (isEncoding)
                    encodingValue(p + 1, close);
                p = *close ? close + 1 : close;
                continue;
            }
            const char* value = p;
            while (*p && !isSpace(static_cast<unsigned char>(*p)) && *p != '/' && *p != '>')
            {
                if (*p == '"' || *p == '\'')
                    return end(p); // TinyXML stops: a quote inside an unquoted value
                ++p;
            }
            if (isEncoding)
                encodingValue(value, p);
        }
        else
        {
            while (*p && *p != '>' && !isSpace(static_cast<unsigned char>(*p)))
                ++p;
        }
    }
    return p;
}

// After "<" and the first character of the name; true for an empty element ("/>").
const char* skipStartTag(const char* p, bool& empty)
{
    empty = false;
    while (*p)
    {
        if (*p == '"' || *p == '\'')
        {
            const char* close = closingQuote(p + 1, *p);
            p = *close ? close + 1 : close;
            continue;
        }
        if (*p == '/' && p[1] == '>')
        {
            empty = true;
            return p + 2;
        }
        if (*p == '>')
            return p + 1;
        ++p;
    }
    return p;
}

// In UTF-8 documents TinyXML reads text and attribute values a character at a time, taking a
// lead byte's whole length without looking at the bytes it takes: a lead byte before "<", a
// quote or the end of the text would hide that markup from it (or read past the text).
// Lengths as TinyXML's table gives them.
int utf8Length(unsigned char c)
{
    if (c >= 0xc2 && c <= 0xdf)
        return 2;
    if (c >= 0xe0 && c <= 0xef)
        return 3;
    if (c >= 0xf0 && c <= 0xf4)
        return 4;
    return 1;
}

bool hidesMarkup(const std::string& text)
{
    const std::size_t n = std::min(text.size(), std::strlen(text.c_str()));
    for (std::size_t i = 0; i < n; ++i)
    {
        const int length = utf8Length(static_cast<unsigned char>(text[i]));
        for (int k = 1; k < length; ++k)
        {
            const char c = i + k < n ? text[i + k] : '\0';
            if (c == '\0' || c == '<' || c == '"' || c == '\'' || c == '&')
                return true;
        }
    }
    return false;
}

// CR LF and a lone CR become LF, as TinyXML's LoadFile does before parsing.
std::string normaliseLineEnds(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\r')
            out += text[i];
        else if (i + 1 >= text.size() || text[i + 1] != '\n')
            out += '\n';
    }
    return out;
}

std::string tooLarge()
{
    return "larger than " + std::to_string(kMaxXmlBytes >> 20) + " MB";
}

void setReason(std::string* reason, const std::string& text)
{
    if (reason)
        *reason = text;
}
} // namespace

XmlScan scanXmlMarkup(const std::string& text)
{
    XmlScan scan;
    // TinyXML reads UTF-8 after a byte order mark or after a declaration that names no other
    // encoding.
    scan.utf8 = text.compare(0, 3, "\xef\xbb\xbf") == 0;
    const char* p = text.c_str(); // TinyXML reads up to the first NUL
    bool unreadable = false;
    int depth = 0;
    while (*p && !unreadable)
    {
        if (*p != '<')
        {
            p = nextCharacter(p);
            continue;
        }
        if (startsWith(p, "<?xml", true))
            p = skipDeclaration(p + 5, unreadable, scan.utf8);
        else if (startsWith(p, "<!--", false))
            p = skipPast(p + 4, "-->");
        else if (startsWith(p, "<![CDATA[", false))
            p = skipPast(p + 9, "]]>");
        else if (p[1] == '/' && depth > 0)
        {
            --depth;
            p = skipPast(p + 2, ">");
        }
        else if (isNameStart(static_cast<unsigned char>(p[1])))
        {
            scan.depth = std::max(scan.depth, ++depth);
            bool empty = false;
            p = skipStartTag(p + 2, empty);
            if (empty)
                --depth;
        }
        else
            p = skipPast(p + 1, ">");
    }
    if (unreadable)
        scan.depth = std::numeric_limits<int>::max();
    return scan;
}

bool parseXmlText(const std::string& text, TiXmlDocument& doc, std::string* reason)
{
    doc.Clear();
    doc.ClearError();
    if (text.size() > kMaxXmlBytes)
    {
        setReason(reason, tooLarge());
        return false;
    }
    const std::string normal = normaliseLineEnds(text);
    const XmlScan scan = scanXmlMarkup(normal);
    if (scan.depth > kMaxXmlDepth)
    {
        setReason(reason, "nested deeper than " + std::to_string(kMaxXmlDepth) + " levels");
        return false;
    }
    if (scan.utf8 && hidesMarkup(normal))
    {
        setReason(reason, "broken multi-byte character");
        return false;
    }
    try
    {
        doc.Parse(normal.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    }
    catch (const std::bad_alloc&)
    {
        doc.Clear();
        setReason(reason, "out of memory");
        return false;
    }
    if (doc.Error())
    {
        std::string cause = doc.ErrorDesc();
        if (doc.ErrorRow() > 0) // TinyXML knows the place of some errors only
            cause += " at line " + std::to_string(doc.ErrorRow()) + ", column " + std::to_string(doc.ErrorCol());
        setReason(reason, cause);
        doc.Clear();
        return false;
    }
    return true;
}

bool loadXmlFile(const std::string& path, TiXmlDocument& doc, std::string* reason)
{
    doc.Clear();
    doc.ClearError();
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
    {
        setReason(reason, std::filesystem::exists(path, error) ? "not a regular file" : "no such file");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        setReason(reason, "could not be opened");
        return false;
    }
    // Read in pieces up to one past the bound, so that a file growing meanwhile is still bounded.
    std::string text;
    char piece[1 << 16];
    while (text.size() <= kMaxXmlBytes && (in.read(piece, sizeof piece) || in.gcount() > 0))
        text.append(piece, static_cast<std::size_t>(in.gcount()));
    if (in.bad())
    {
        setReason(reason, "could not be read");
        return false;
    }
    if (!parseXmlText(text, doc, reason))
        return false;
    doc.SetValue(path.c_str());
    return true;
}
