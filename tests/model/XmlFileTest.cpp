#include "XmlFile.h"

#include "FileFixture.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace
{
std::string nested(std::size_t depth, const std::string& inner = "x")
{
    std::string text;
    text.reserve(depth * 7 + inner.size());
    for (std::size_t i = 0; i < depth; ++i)
        text += "<a>";
    text += inner;
    for (std::size_t i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

int treeDepth(const TiXmlNode* node)
{
    int deepest = 0;
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
        if (child->ToElement())
            deepest = std::max(deepest, 1 + treeDepth(child));
    return deepest;
}
std::size_t textLength(const TiXmlNode* node)
{
    std::size_t length = node->ToText() ? std::strlen(node->Value()) : 0;
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
        length += textLength(child);
    return length;
}
} // namespace

TEST(XmlFile, NestingBeyondTheBoundIsRefusedBeforeParsing)
{
    struct Case
    {
        std::size_t depth;
        bool loads;
    };
    const Case cases[] = {{3, true}, {kMaxXmlDepth, true}, {kMaxXmlDepth + 1, false}, {10000, false},
                          {500000, false}};
    for (const Case& c : cases)
    {
        const std::string text = nested(c.depth);
        TiXmlDocument doc;
        std::string reason;
        EXPECT_EQ(parseXmlText(text, doc, &reason), c.loads) << c.depth;
        const std::string path = writeScratchFile("deep.xml", text);
        TiXmlDocument fromFile;
        std::string fileReason;
        EXPECT_EQ(loadXmlFile(path, fromFile, &fileReason), c.loads) << c.depth;
        if (c.loads)
        {
            EXPECT_EQ(treeDepth(&fromFile), static_cast<int>(c.depth));
            EXPECT_EQ(std::string(fromFile.Value()), path);
        }
        else
        {
            EXPECT_EQ(reason, "nested deeper than 1000 levels");
            EXPECT_EQ(fileReason, reason);
            EXPECT_FALSE(fromFile.FirstChild());
        }
    }
}

// Markup that TinyXML reads past without seeing elements must not hide elements from the
// nesting scan either: each document below really nests 2000 levels.
TEST(XmlFile, MarkupCannotHideNesting)
{
    const std::size_t half = 1000;
    const std::string opens = nested(half).substr(0, half * 3);
    std::string closes;
    for (std::size_t i = 0; i < half; ++i)
        closes += "</a>";
    const std::string cases[] = {
        opens + "<!--" + closes + "-->" + opens,                            // end tags inside a comment
        opens + "<![CDATA[" + closes + "]]>" + opens,                       // ... inside CDATA
        closes + opens + opens,                                             // top-level end tags are unknown markup
        opens + "<b c='" + closes + "'>" + opens,                           // ... inside an attribute value
        opens + "<?xml version=\"" + closes + "\"?>" + opens,               // ... inside the declaration's version
        opens + "<!DOCTYPE a [" + opens.substr(0, 3) + "]>" + opens,        // an unknown ends at its first '>'
    };
    for (const std::string& text : cases)
    {
        EXPECT_GE(scanXmlMarkup(text).depth, 2 * static_cast<int>(half) - 1) << text.substr(half * 3, 40);
        TiXmlDocument doc;
        EXPECT_FALSE(parseXmlText(text, doc));
    }
}

// The scan's depth bounds the depth TinyXML builds, over random soups of the markup pieces that
// change how TinyXML reads what follows them.
TEST(XmlFile, ScanBoundsWhatTinyXmlBuilds)
{
    const char* pieces[] = {"<a>",        "<a>",  "<a>",  "<a x='1'>", "</a>", "</a>", "<a/>", "<b c='", "'",        "\"",  ">",    "<!--", "-->",
                            "<![CDATA[",  "]]>",  "<!",   "<?xml ", "version=", "encoding=", "utf-8", "latin1",
                            "<?",         "?>",   " ",    "x",      "/",        "</",  "=",    "\xc3\xa9",
                            "\xe2",       "\xef\xbb\xbf", "&#x",    ";",        "<_",  "<\xc3", "&#", "x;", "#;", "1", "&amp;"};
    std::mt19937 random(12);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), length(1, 60);
    int parsed = 0, deepest = 0;
    for (int round = 0; round < 20000; ++round)
    {
        std::string text;
        for (std::size_t n = length(random); n > 0; --n)
            text += pieces[pick(random)];
        const int depth = scanXmlMarkup(text).depth;
        TiXmlDocument doc;
        std::string reason;
        if (parseXmlText(text, doc, &reason))
            ++parsed;
        else if (reason == "broken multi-byte character")
            continue; // TinyXML could read past the text
        // TinyXML keeps what it built before an error; that is as deep as it went.
        TiXmlDocument raw;
        raw.Parse(text.c_str());
        ASSERT_LE(treeDepth(&raw), depth) << text;
        deepest = std::max(deepest, treeDepth(&raw));
    }
    EXPECT_GT(parsed, 100);
    EXPECT_GE(deepest, 5);
}

TEST(XmlFile, SizeAndEntitiesStayBounded)
{
    // One long value of 50 MB.
    std::string huge = "<Root><HFOV>";
    huge.append(std::size_t(50) << 20, '7');
    huge += "</HFOV></Root>";
    std::string reason;
    TiXmlDocument doc;
    EXPECT_FALSE(parseXmlText(huge, doc, &reason));
    EXPECT_EQ(reason, "larger than 16 MB");
    const std::string path = writeScratchFile("huge.xml", huge);
    huge.clear();
    huge.shrink_to_fit();
    reason.clear();
    EXPECT_FALSE(loadXmlFile(path, doc, &reason));
    EXPECT_EQ(reason, "larger than 16 MB");
    std::filesystem::remove(path);

    // TinyXML expands no declared entities: a "billion laughs" document stays its own size.
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
    for (int level = 1; level < 10; ++level)
    {
        laughs += " <!ENTITY lol" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            laughs += "&lol" + (level > 1 ? std::to_string(level - 1) : std::string()) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<lolz>&lol9;</lolz>\n";
    // (TinyXML ends the DOCTYPE at its first '>' and stops at the text after it.)
    const std::string withoutDoctype = "<lolz>" + std::string(1000, 'x') + "&lol9;&lol9;</lolz>";
    for (const std::string& text : {laughs, withoutDoctype})
    {
        TiXmlDocument laughing;
        ASSERT_TRUE(loadXmlFile(writeScratchFile("laughs.xml", text), laughing, &reason)) << reason;
        EXPECT_LE(textLength(&laughing), text.size());
    }

    // Many predefined and numeric entities are decoded one by one.
    std::string entities = "<v>";
    for (int i = 0; i < 200000; ++i)
        entities += "&amp;&#x41;&lt;";
    entities += "</v>";
    TiXmlDocument decoded;
    ASSERT_TRUE(parseXmlText(entities, decoded, &reason)) << reason;
    EXPECT_EQ(std::string(decoded.FirstChildElement("v")->GetText()).substr(0, 6), "&A<&A<");
}

TEST(XmlFile, FailuresNameTheirCause)
{
    const std::string folder = scratchPath("folder.xml");
    std::filesystem::create_directories(folder);
    struct Case
    {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {scratchPath("missing.xml"), "no such file"},
        {folder, "not a regular file"},
        {writeScratchFile("empty.xml", ""), "Error document empty."},
        {writeScratchFile("open.xml", "<Root><a>1</a>"), "Error reading Element value."},
        {writeScratchFile("tag.xml", "<Root><a>1</b></Root>"), "Error reading end tag. at line 1, column 11"},
        // In UTF-8 TinyXML takes a lead byte's whole length: here it would read past the text.
        {writeScratchFile("cut.xml", "\xef\xbb\xbf<Root>\xf0"), "broken multi-byte character"},
        {writeScratchFile("cut2.xml", "<?xml version=\"1.0\"?><a b=\"\xe2\"/>"), "broken multi-byte character"},
    };
    for (const Case& c : cases)
    {
        TiXmlDocument doc;
        std::string reason;
        EXPECT_FALSE(loadXmlFile(c.path, doc, &reason)) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
        EXPECT_FALSE(doc.FirstChild()) << c.path;
    }

    // Latin-1 text with no UTF-8 declaration is read byte by byte, as TinyXML does.
    TiXmlDocument latin;
    ASSERT_TRUE(parseXmlText("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xe9</a>", latin));
    EXPECT_EQ(std::string(latin.FirstChildElement("a")->GetText()), "caf\xe9");
}

TEST(XmlFile, LineEndsAreNormalisedAsTinyXmlLoadsFiles)
{
    const std::string text = "<Root>\r\n<v><![CDATA[a\r\nb\rc]]></v>\r\n</Root>\r\n";
    const std::string path = writeScratchFile("crlf.xml", text);
    TiXmlDocument ours, theirs, parsed;
    ASSERT_TRUE(loadXmlFile(path, ours));
    ASSERT_TRUE(theirs.LoadFile(path.c_str()));
    ASSERT_TRUE(parseXmlText(text, parsed));
    for (const TiXmlDocument* doc : {&theirs, &ours, &parsed})
        EXPECT_EQ(std::string(doc->FirstChildElement("Root")->FirstChildElement("v")->GetText()), "a\nb\nc");
}
