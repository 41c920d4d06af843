/*
 * Loads and stores a set of settings as an XML document whose root holds four sections, with one
 * child element per field. Reading hands each known section to its own method, which must consume
 * it up to its end tag so that the loop finds the next sibling. Writing goes through matching
 * methods, so an element name changed on one side has to change on the other or the value is lost
 * between runs. Elements may come in any order, and a missing one leaves its field as it was.
 * Unknown elements are skipped and therefore disappear at the next write.
 */
#include "OutputConfig.h"

#include "AppPaths.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{

// Written to the file and required on reading. Changing the name or the version makes files
// written before be refused as a whole.
const QString kRoot = QStringLiteral("Marquell-360Video");
const QString kVersion = QStringLiteral("1.0");

// Text that is not a decimal number reads as 0.
int readInt(QXmlStreamReader& reader)
{
    // readElementText also consumes the end tag, which the section loops rely on. " 42 " gives 42;
    // "12.5" and a number too large for int both give 0.
    return reader.readElementText().trimmed().toInt();
}

bool readBool(QXmlStreamReader& reader)
{
    // Any number but 0 is true, so "2" reads as true. The word "true" is not a number and reads as
    // false.
    return readInt(reader) != 0;
}

void writeValue(QXmlStreamWriter& writer, const QString& key, int value)
{
    writer.writeTextElement(key, QString::number(value));
}

// A string literal passed as the value would land here, since a pointer converts to bool before it
// converts to QString. Pass a QString for text.
void writeValue(QXmlStreamWriter& writer, const QString& key, bool value)
{
    writer.writeTextElement(key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void writeValue(QXmlStreamWriter& writer, const QString& key, const QString& value)
{
    writer.writeTextElement(key, value);
}

} // namespace

// The default values in the class are set before this body runs, so a missing file or element
// leaves them in place. The result is ignored for that reason: having no file is normal on a first
// run.
OutputConfig::OutputConfig()
{
    readOutputConfig();
}

// Stores whatever the fields hold at this moment. Nothing can act on the result here, so a failure
// shows only in the log.
OutputConfig::~OutputConfig()
{
    writeOutputConfig();
}

QString OutputConfig::filePath()
{
    // The name is appended without a separator, so the folder text has to end with one.
    return sphaerionFolder() + "MarquellVideo.conf";
}

bool OutputConfig::readOutputConfig()
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QXmlStreamReader reader(&file);
    // An empty file has no start element. The reader then reports a premature end, and the result
    // is false.
    if (reader.readNextStartElement())
    {
        // The version is compared as text, so "1.00" would be refused although the number is the
        // same.
        if (reader.name() == kRoot && reader.attributes().value("Version") == kVersion)
        {
            // Ends at the root's end tag or at an XML error.
            while (reader.readNextStartElement())
            {
                if (reader.name() == QLatin1String("StichParam"))
                    readStichParam(reader);
                else if (reader.name() == QLatin1String("LensParam"))
                    readLensParam(reader);
                else if (reader.name() == QLatin1String("SendStream"))
                    readSendStream(reader);
                else if (reader.name() == QLatin1String("SaveLocal"))
                    readSaveLocal(reader);
                else
                    reader.skipCurrentElement();
            }
        }
        else
        {
            // Raising the error turns the wrong root or version into a false result through
            // hasError() below.
            reader.raiseError(
                QCoreApplication::translate("OutputConfig", "The file is not an Marquell-360Video version 1.0 file."));
        }
    }
    // When the XML breaks off halfway, the fields read up to that point keep their new values
    // although the result is false.
    return !reader.hasError();
}

// Each branch must consume its element, by reading its text or by skipping it, or the loop would
// go on inside it. When an element appears twice the last one wins.
void OutputConfig::readStichParam(QXmlStreamReader& reader)
{
    while (reader.readNextStartElement())
    {
        // The name refers to the reader's own buffer and holds only until the next read. Each
        // branch therefore compares first and reads after.
        const QStringRef key = reader.name();
        if (key == QLatin1String("isZentCheck"))
            checkFlag = readBool(reader);
        else if (key == QLatin1String("paramFilePath"))
            paramFilePath = reader.readElementText();
        else if (key == QLatin1String("Pt_filePath"))
            ptFilePath = reader.readElementText();
        else if (key == QLatin1String("resAutoCheck"))
            resAutoCheck = readBool(reader);
        else if (key == QLatin1String("resIndex"))
            resIndex = readInt(reader);
        else if (key == QLatin1String("panoWidth"))
            panoWidth = readInt(reader);
        else if (key == QLatin1String("panoHeight"))
            panoHeight = readInt(reader);
        else if (key == QLatin1String("mergIndex"))
            mergIndex = readInt(reader);
        else if (key == QLatin1String("isCuda"))
            isCuda = readBool(reader);
        else
            reader.skipCurrentElement();
    }
}

// A LensFov that is not a number becomes 0, not the default of 180. The decimal sign is a point
// whatever the locale, as in writeLensParam.
void OutputConfig::readLensParam(QXmlStreamReader& reader)
{
    while (reader.readNextStartElement())
    {
        if (reader.name() == QLatin1String("LensType"))
            lensType = readInt(reader);
        else if (reader.name() == QLatin1String("LensFov"))
            lensFov = reader.readElementText().trimmed().toFloat();
        else
            reader.skipCurrentElement();
    }
}

// resIndex, resAutoCheck, panoWidth and panoHeight also occur in StichParam. Here they fill the
// stream fields, so a panoWidth of 2048 sets streamWidth and leaves the member panoWidth alone.
void OutputConfig::readSendStream(QXmlStreamReader& reader)
{
    while (reader.readNextStartElement())
    {
        const QStringRef key = reader.name();
        if (key == QLatin1String("resIndex"))
            streamResIndex = readInt(reader);
        else if (key == QLatin1String("resAutoCheck"))
            streamResAutoCheck = readBool(reader);
        else if (key == QLatin1String("codecRateAutoCheck"))
            codecRateAutoCheck = readBool(reader);
        else if (key == QLatin1String("panoWidth"))
            streamWidth = readInt(reader);
        else if (key == QLatin1String("panoHeight"))
            streamHeight = readInt(reader);
        else if (key == QLatin1String("CodecQualify"))
            codecQualify = readInt(reader);
        else if (key == QLatin1String("mcodecRate"))
            codecRate = readInt(reader);
        else if (key == QLatin1String("mcodecFormat"))
            streamCodecFormat = readInt(reader);
        else if (key == QLatin1String("isSendData"))
            isSendData = readBool(reader);
        else if (key == QLatin1String("strAddress"))
            streamAddress = reader.readElementText();
        else
            reader.skipCurrentElement();
    }
}

// CodecRate goes to localCodecRate; the member codecRate is filled by mcodecRate in the SendStream
// section.
void OutputConfig::readSaveLocal(QXmlStreamReader& reader)
{
    while (reader.readNextStartElement())
    {
        const QStringRef key = reader.name();
        if (key == QLatin1String("Qualify"))
            qualify = readInt(reader);
        else if (key == QLatin1String("CodecFormat"))
            codecFormat = readInt(reader);
        else if (key == QLatin1String("CodecRate"))
            localCodecRate = readInt(reader);
        else if (key == QLatin1String("SaveFilePath"))
            saveFilePath = reader.readElementText();
        else if (key == QLatin1String("LogoUsage"))
            logoUsage = readBool(reader);
        else if (key == QLatin1String("LogoFilePath"))
            logoFilePath = reader.readElementText();
        else if (key == QLatin1String("LogoFov"))
            logoFov = readInt(reader);
        else
            reader.skipCurrentElement();
    }
}

bool OutputConfig::writeOutputConfig()
{
    // Written beside the file and renamed over it once complete.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
    {
        qDebug().noquote() << "MarquellVideo.conf:" << file.errorString();
        return false;
    }
    QXmlStreamWriter writer(&file);
    // Only adds line breaks and indents; the section loops pass over such white space when they
    // look for the next start element.
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(kRoot);
    writer.writeAttribute("Version", kVersion);
    writeStichParam(writer);
    writeLensParam(writer);
    writeSendStream(writer);
    writeSaveLocal(writer);
    // Closes the root. Each section method closes the element it opened, so exactly one is left
    // open here.
    writer.writeEndElement();
    writer.writeEndDocument();
    // After a writer error commit() is not called, and the QSaveFile drops its temporary file when
    // it is destroyed.
    if (writer.hasError() || !file.commit())
    {
        qDebug().noquote() << "MarquellVideo.conf:" << file.errorString();
        return false;
    }
    return true;
}

void OutputConfig::writeStichParam(QXmlStreamWriter& writer) const
{
    writer.writeStartElement("StichParam");
    writeValue(writer, "isZentCheck", checkFlag);
    writeValue(writer, "paramFilePath", paramFilePath);
    writeValue(writer, "Pt_filePath", ptFilePath);
    writeValue(writer, "resAutoCheck", resAutoCheck);
    writeValue(writer, "resIndex", resIndex);
    writeValue(writer, "panoWidth", panoWidth);
    writeValue(writer, "panoHeight", panoHeight);
    writeValue(writer, "mergIndex", mergIndex);
    writeValue(writer, "isCuda", isCuda);
    writer.writeEndElement();
}

// writeValue has no overload for float, and a call would be ambiguous between int and bool. The
// angle is written directly: 187.123456 is stored as "187.123" and comes back as that.
void OutputConfig::writeLensParam(QXmlStreamWriter& writer) const
{
    writer.writeStartElement("LensParam");
    writeValue(writer, "LensType", lensType);
    // Six significant digits, the shorter of fixed and exponent form: 180 stays "180".
    writer.writeTextElement("LensFov", QString::number(static_cast<double>(lensFov), 'g', 6));
    writer.writeEndElement();
}

// These names must match readSendStream, where some differ from the members: streamResIndex is
// stored as resIndex and codecRate as mcodecRate.
void OutputConfig::writeSendStream(QXmlStreamWriter& writer) const
{
    writer.writeStartElement("SendStream");
    writeValue(writer, "resIndex", streamResIndex);
    writeValue(writer, "resAutoCheck", streamResAutoCheck);
    writeValue(writer, "codecRateAutoCheck", codecRateAutoCheck);
    writeValue(writer, "panoWidth", streamWidth);
    writeValue(writer, "panoHeight", streamHeight);
    writeValue(writer, "CodecQualify", codecQualify);
    writeValue(writer, "mcodecRate", codecRate);
    writeValue(writer, "mcodecFormat", streamCodecFormat);
    writeValue(writer, "isSendData", isSendData);
    writeValue(writer, "strAddress", streamAddress);
    writer.writeEndElement();
}

// A codecFormat of -1 is written as "-1" and read back as such, so "not chosen yet" survives a
// restart.
void OutputConfig::writeSaveLocal(QXmlStreamWriter& writer) const
{
    writer.writeStartElement("SaveLocal");
    writeValue(writer, "Qualify", qualify);
    writeValue(writer, "CodecFormat", codecFormat);
    writeValue(writer, "CodecRate", localCodecRate);
    writeValue(writer, "SaveFilePath", saveFilePath);
    writeValue(writer, "LogoUsage", logoUsage);
    writeValue(writer, "LogoFilePath", logoFilePath);
    writeValue(writer, "LogoFov", logoFov);
    writer.writeEndElement();
}
