#pragma once

// The photo stitcher's remembered choices between runs: the last folders of its file dialogs,
// the save settings of the panorama and the publishing settings, kept in
// <Documents>/LumivasteConfig.xml. The main window builds the tree with defaults, reads it at
// start and the tree writes the file back when it is destroyed; nothing writes it in between.
//
// A file that cannot be parsed, or lacks an element or a value, keeps the defaults for what
// could not be read; the reasons are in `readProblems` and the file is rewritten whole at exit.

#include "PublishConf.h"
#include "SavePanoConf.h"

#include <QString>
#include <QStringList>

class TiXmlElement;

namespace lumivaste
{

struct OpenConf
{
    OpenConf();

    QString ImgsDir;  // start folder of the dialog that adds photos
    QString PanosDir; // start folder of the dialog that opens a panorama
    int LastOpenFilterIndex = 0;
    int ImgsFilterIndex = 0;
    int PanosFilterIndex = 0;

    // In memory only: the file dialogs' formats, and the same as filter texts of description and
    // patterns pairs joined by "|".
    QStringList openFormats;
    QStringList saveFormats;
    QString openFilter;
    QString saveFilter;
};

class ConfTree
{
public:
    // Defaults; makes the "samples" and "output" folders in the Documents folder when missing.
    ConfTree();
    // Writes the file read last, when there is one.
    ~ConfTree();
    ConfTree(const ConfTree&) = delete;
    ConfTree& operator=(const ConfTree&) = delete;

    // Creates a missing file with the present values, remembers the path and reads the file.
    // False when something could not be read (see readProblems).
    bool read(const QString& path);
    // The whole file; false when it cannot be saved.
    bool write(const QString& path);

    bool readSavePanoConf(const TiXmlElement* root);
    bool readOpenConf(const TiXmlElement* root);
    void writeSavePanoConf(TiXmlElement* root) const;
    void writeOpenConf(TiXmlElement* root) const;

    OpenConf openConf;
    PublishConf publishConf;
    SavePanoConf savePanoConf;
    QString path;              // of the file read; empty before read
    QStringList readProblems;  // of the last read, for the log
};

} // namespace lumivaste
