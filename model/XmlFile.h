#pragma once

#include <cstddef>
#include <string>

class TiXmlDocument;

// The one way XML gets into a TinyXML document. TinyXML parses (and destroys and prints)
// nested elements recursively, so a document nested a few thousand levels deep runs the
// stack out; these functions refuse such a document, and one beyond the size bound, before
// TinyXML sees it. On failure `reason`, when given, holds a short cause ("nested deeper than
// 1000 levels", "not a regular file", TinyXML's own error with its row and column); the caller
// reports it with its own text and the path, and leaves its own data as it was.
//
// `doc` is cleared first and holds the parsed document after success. Line ends are
// normalised as TinyXML's LoadFile does (CR LF and a lone CR become LF).

// Element nesting accepted; real files of this system nest fewer than ten levels.
constexpr int kMaxXmlDepth = 1000;
// Bytes accepted; real files are kilobytes, a project with many mask points a few megabytes.
constexpr std::size_t kMaxXmlBytes = std::size_t(16) << 20;

bool loadXmlFile(const std::string& path, TiXmlDocument& doc, std::string* reason = nullptr);
bool parseXmlText(const std::string& text, TiXmlDocument& doc, std::string* reason = nullptr);

// What the refusal checks see of a text before TinyXML parses it. `depth` is the deepest element
// nesting TinyXML would reach (an upper bound: the scan follows TinyXML's own reading of markup,
// and where TinyXML would stop with an error the scan may count on); a declaration that is not
// plain ASCII gives the largest int. `utf8` tells whether TinyXML may read the text as UTF-8.
struct XmlScan
{
    int depth = 0;
    bool utf8 = false;
};
XmlScan scanXmlMarkup(const std::string& text);
