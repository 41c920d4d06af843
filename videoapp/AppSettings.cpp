/*
 * Keeps the settings as nested XML elements by giving QSettings a reader and a writer for a custom
 * format. QSettings calls them with the whole key map when it loads or saves the file; slashes in
 * a key become nesting levels and the reader joins them again. The shared object and the separate
 * ones use the same path and format. The interface language bypasses all this and goes to the
 * native settings.
 */
#include "AppSettings.h"

#include "AppPaths.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QMutex>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{

QString settingsFilePath()
{
    return sphaerionFolder() + "SphaerionConfig.xml";
}

void printMap(const QSettings::SettingsMap& map)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        qDebug().noquote() << it.key() + ": " + it.value().toString();
}

} // namespace

QSettings::Format xmlSettingsFormat()
{
    // The static makes registration happen once; each further registration would take another of
    // Qt's limited custom format slots.
    static const QSettings::Format format =
        QSettings::registerFormat("xml", readXmlSettings, writeXmlSettings, Qt::CaseSensitive);
    return format;
}

QSettings* newAppSettings(QObject* parent)
{
    return new QSettings(settingsFilePath(), xmlSettingsFormat(), parent);
}

QSettings* appSettings()
{
    static QMutex creation;
    static QSettings* settings = nullptr;
    // Two threads arriving on first use must get the same object, so the test and the creation
    // share one lock.
    QMutexLocker lock(&creation);
    if (!settings)
    {
        settings = newAppSettings();
        // Destroyed (and so written) at exit, while the application still exists.
        qAddPostRoutine([] {
            delete settings;
            settings = nullptr;
        });
    }
    return settings;
}

bool readXmlSettings(QIODevice& device, QSettings::SettingsMap& map)
{
    QXmlStreamReader reader(&device);
    // The names of the open elements below the root. For LensType inside General the path is
    // "General/LensType" when the text 1 arrives, and that becomes the key.
    QStringList path;
    if (!reader.atEnd())
    {
        while (!reader.hasError())
        {
            reader.readNext();
            if (reader.isStartElement())
            {
                if (reader.name() != QLatin1String("Settings"))
                    path.append(reader.name().toString());
            }
            else if (reader.isEndElement())
            {
                // The root's name was not added to the path, so its end tag finds the path empty.
                if (!path.isEmpty())
                    path.removeLast();
            }
            else if (reader.isCharacters() && !reader.isWhitespace())
            {
                // Values come back as strings, whatever type was stored. Whitespace is skipped
                // because it is mostly the writer's indentation, so a key with empty text gets no
                // entry.
                map[path.join('/')] = reader.text().toString();
            }
            if (reader.atEnd())
                break;
        }
    }
    if (reader.hasError())
    {
        // QSettings drops the whole map after a failed read, and the next write replaces the file.
        qWarning().noquote() << "SphaerionConfig.xml:" << reader.errorString();
        return false;
    }
    printMap(map);
    return true;
}

bool writeXmlSettings(QIODevice& device, const QSettings::SettingsMap& map)
{
    printMap(map);
    QXmlStreamWriter writer(&device);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement("Settings");
    QStringList previous;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
    {
        // Each part of a key becomes an element name, so keys must consist of valid XML names.
        const QStringList parts = it.key().split('/');
        int common = 0;
        while (common < previous.size() && common < parts.size() && previous[common] == parts[common])
            common++;
        // The map is sorted, so keys of one group are neighbours and can share its element. Going
        // from "General/Explorer" to "General/LensType", common is 1: Explorer is closed, General
        // stays open and LensType opens inside it.
        for (int i = common; i < previous.size(); i++)
            writer.writeEndElement();
        for (int i = common; i < parts.size(); i++)
            writer.writeStartElement(parts[i]);
        writer.writeCharacters(it.value().toString());
        previous = parts;
    }
    // Closes what the last key left open; the root follows separately, and with an empty map it is
    // the sole element.
    for (int i = 0; i < previous.size(); i++)
        writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return true;
}

void saveLanguageChoice(const QString& language)
{
    // The local object writes its pending change when it is destroyed on return.
    QSettings native(QSettings::NativeFormat, QSettings::UserScope, "Marquell", "Tavelline");
    native.beginGroup("Layout");
    native.beginGroup("Default");
    native.beginGroup("language");
    native.setValue("Lang", language);
    native.endGroup();
    native.endGroup();
    native.endGroup();
}
