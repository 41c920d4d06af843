#pragma once

// The video stitcher's remembered choices: <Documents>/Sphaerion/SphaerionConfig.xml, read and
// written through QSettings in a format of the program's own registered as "xml". Every key is
// in the group "General":
//
//   key                      type   default      meaning
//   "General/InputVideoDir"  text   empty        folder of the last imported videos
//   "General/ProjectDir"     text   <Documents>  last project folder or saved project file
//   "General/LensType"       int    1            lens type of newly imported videos (1, 2 or 3)
//   "General/Explorer"       bool   true         open the output folder after a render
//   "General/OutpuDir"       text   empty        last output file (the key's spelling is kept)
//
// The interface language is kept apart, in the native settings of "Marquell"/"Tavelline".

#include <QIODevice>
#include <QSettings>
#include <QString>

namespace settingskeys
{
inline const QString inputVideoDir = QStringLiteral("General/InputVideoDir");
inline const QString projectDir = QStringLiteral("General/ProjectDir");
inline const QString lensType = QStringLiteral("General/LensType");
inline const QString explorer = QStringLiteral("General/Explorer");
inline const QString outputDir = QStringLiteral("General/OutpuDir");
} // namespace settingskeys

// The process-wide settings object of the main window, made on first use, destroyed at exit.
QSettings* appSettings();

// A settings object of its own on the same file and format, for the windows that keep one.
QSettings* newAppSettings(QObject* parent = nullptr);

// The "xml" format, registered on first use.
QSettings::Format xmlSettingsFormat();

// The format's reader and writer. The file is an XML document whose root "Settings" holds the
// keys as nested elements ("General/LensType" is <General><LensType>1</LensType></General>),
// values as element text. A malformed file stops the reading with one warning and false.
bool readXmlSettings(QIODevice& device, QSettings::SettingsMap& map);
bool writeXmlSettings(QIODevice& device, const QSettings::SettingsMap& map);

// Stores the interface language name ("Chinese", "English" or empty) as Layout/Default/language/Lang.
void saveLanguageChoice(const QString& language);
