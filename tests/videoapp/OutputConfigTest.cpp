/*
 * Checks how an OutputConfig record is kept in its XML file: defaults, version check, lookup by
 * element name, number parsing and broken input. A case puts a file at the record's own path or
 * removes it, then constructs a record, which reads that file, and compares fields. The record
 * writes the file back when it is destroyed, so the braces inside the cases decide when that write
 * happens. The cases share this one path, so a case must set up the file before it constructs its
 * first record.
 */
#include "OutputConfig.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>

#include <memory>

namespace
{

// The environment is set up before filePath() is asked for the location. encodeName turns the
// QString into the byte form the file system uses, so names outside ASCII survive the step to
// std::string.
std::string confPath()
{
    testenv::testEnvironment();
    return QFile::encodeName(OutputConfig::filePath()).toStdString();
}

// The body goes in as it is, neither escaped nor checked, so a case can also pass cut-off XML; the
// closing root tag is still appended after it.
void writeConf(const std::string& body, const std::string& version = "1.0")
{
    testenv::writeFile(confPath(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Marquell-360Video Version=\"" +
                                       version + "\">\n" + body + "</Marquell-360Video>\n");
}

std::string readConf()
{
    return testenv::readFile(confPath());
}

// The fields a default record holds; compared in full so that a stray assignment shows.
void expectDefaults(const OutputConfig& c, const char* except = "")
{
    // A std::string, so that the test below compares text and not two char pointers.
    const std::string skip = except;
    EXPECT_FALSE(c.checkFlag);
    EXPECT_TRUE(c.paramFilePath.isEmpty());
    EXPECT_EQ(c.panoWidth, 2048);
    EXPECT_EQ(c.panoHeight, 1024);
    EXPECT_EQ(c.mergIndex, 1);
    EXPECT_FALSE(c.isCuda);
    EXPECT_EQ(c.resIndex, 0);
    EXPECT_EQ(c.streamWidth, 2048);
    EXPECT_EQ(c.codecRate, 15000);
    EXPECT_TRUE(c.isSendData);
    EXPECT_EQ(c.qualify, 1);
    // -1 marks an encoder that was never chosen, which differs from entry 0 of the encoder list.
    EXPECT_EQ(c.codecFormat, -1);
    EXPECT_EQ(c.localCodecRate, 8196);
    EXPECT_EQ(c.lensType, 1);
    EXPECT_EQ(c.lensFov, 180.0f);
    EXPECT_FALSE(c.logoUsage);
    if (skip != "logoFov")
    {
        EXPECT_EQ(c.logoFov, 36);
    }
}

} // namespace

TEST(OutputConfig, AFreshRecordWritesItsDefaults)
{
    // As on a first start: no file, whatever the cases before this one wrote.
    QFile::remove(QString::fromStdString(confPath()));
    // remove() also returns false when there was nothing to remove, so the absence of the file is
    // what gets checked.
    ASSERT_FALSE(QFile::exists(QString::fromStdString(confPath())));
    {
        // The closing brace destroys the record, and that writes the file compared below.
        OutputConfig config;
        expectDefaults(config);
    }
    // The comparison is on the exact text: section and element order, four-space indents, flags as
    // 0 or 1, empty strings as an open and close pair, and 180 without decimals. resIndex and the
    // two pano sizes occur in both StichParam and SendStream, so an element name identifies a
    // value only together with its section.
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<Marquell-360Video Version=\"1.0\">\n"
                                 "    <StichParam>\n"
                                 "        <isZentCheck>0</isZentCheck>\n"
                                 "        <paramFilePath></paramFilePath>\n"
                                 "        <Pt_filePath></Pt_filePath>\n"
                                 "        <resAutoCheck>1</resAutoCheck>\n"
                                 "        <resIndex>0</resIndex>\n"
                                 "        <panoWidth>2048</panoWidth>\n"
                                 "        <panoHeight>1024</panoHeight>\n"
                                 "        <mergIndex>1</mergIndex>\n"
                                 "        <isCuda>0</isCuda>\n"
                                 "    </StichParam>\n"
                                 "    <LensParam>\n"
                                 "        <LensType>1</LensType>\n"
                                 "        <LensFov>180</LensFov>\n"
                                 "    </LensParam>\n"
                                 "    <SendStream>\n"
                                 "        <resIndex>0</resIndex>\n"
                                 "        <resAutoCheck>1</resAutoCheck>\n"
                                 "        <codecRateAutoCheck>0</codecRateAutoCheck>\n"
                                 "        <panoWidth>2048</panoWidth>\n"
                                 "        <panoHeight>1024</panoHeight>\n"
                                 "        <CodecQualify>1</CodecQualify>\n"
                                 "        <mcodecRate>15000</mcodecRate>\n"
                                 "        <mcodecFormat>0</mcodecFormat>\n"
                                 "        <isSendData>1</isSendData>\n"
                                 "        <strAddress>rtsp://127.0.0.1/test.sdp</strAddress>\n"
                                 "    </SendStream>\n"
                                 "    <SaveLocal>\n"
                                 "        <Qualify>1</Qualify>\n"
                                 "        <CodecFormat>-1</CodecFormat>\n"
                                 "        <CodecRate>8196</CodecRate>\n"
                                 "        <SaveFilePath></SaveFilePath>\n"
                                 "        <LogoUsage>0</LogoUsage>\n"
                                 "        <LogoFilePath></LogoFilePath>\n"
                                 "        <LogoFov>36</LogoFov>\n"
                                 "    </SaveLocal>\n"
                                 "</Marquell-360Video>\n";
    EXPECT_EQ(readConf(), expected);
}

TEST(OutputConfig, ReadsOnlyAVersionOneFile)
{
    // The body is valid and would set logoFov to 90; only the version differs from the second half
    // of this case.
    writeConf("<SaveLocal><LogoFov>90</LogoFov></SaveLocal>\n", "2.0");
    {
        OutputConfig config;
        expectDefaults(config);
        // Asked while the record is still alive, so the 2.0 file has not yet been replaced by the
        // record's own write.
        EXPECT_FALSE(config.readOutputConfig());
    }
    writeConf("<SaveLocal><LogoFov>90</LogoFov></SaveLocal>\n");
    OutputConfig config;
    EXPECT_EQ(config.logoFov, 90);
    expectDefaults(config, "logoFov");
}

TEST(OutputConfig, KeysAreFoundByNameInAnyOrderAndUnknownOnesSkipped)
{
    const std::string inOrder = "<StichParam><isCuda>1</isCuda><panoWidth>4096</panoWidth><panoHeight>2048</panoHeight>"
                                "</StichParam>"
                                "<SendStream><panoWidth>1920</panoWidth><mcodecRate>9000</mcodecRate></SendStream>"
                                "<SaveLocal><SaveFilePath>/out/pano é.mp4</SaveFilePath><CodecFormat>2</CodecFormat>"
                                "<LogoUsage>1</LogoUsage></SaveLocal>\n";
    // Two traps besides the order: panoWidth in an unknown section, and an isCuda of 0 nested in
    // an unknown element ahead of the real one. A search through all descendants would pick up 1
    // or 0 here instead of 4096 and true.
    const std::string reordered = "<SaveLocal><LogoUsage>1</LogoUsage><CodecFormat>2</CodecFormat>"
                                  "<SaveFilePath>/out/pano é.mp4</SaveFilePath></SaveLocal>"
                                  "<Newer><panoWidth>1</panoWidth></Newer>"
                                  "<StichParam><panoHeight>2048</panoHeight><future><isCuda>0</isCuda></future>"
                                  "<isCuda>1</isCuda><panoWidth>4096</panoWidth></StichParam>"
                                  "<SendStream><mcodecRate>9000</mcodecRate><panoWidth>1920</panoWidth></SendStream>\n";
    for (const std::string& body : {inOrder, reordered})
    {
        // Also replaces what the record of the previous round wrote when it was destroyed.
        writeConf(body);
        OutputConfig config;
        EXPECT_TRUE(config.isCuda);
        EXPECT_EQ(config.panoWidth, 4096);
        EXPECT_EQ(config.panoHeight, 2048);
        EXPECT_EQ(config.streamWidth, 1920);
        EXPECT_EQ(config.codecRate, 9000);
        EXPECT_EQ(config.saveFilePath, QString::fromUtf8("/out/pano é.mp4"));
        EXPECT_EQ(config.codecFormat, 2);
        EXPECT_TRUE(config.logoUsage);
        // Neither body gives SendStream a panoHeight, so the default stays; the 2048 from
        // StichParam must not leak into it.
        EXPECT_EQ(config.streamHeight, 1024);
    }
}

TEST(OutputConfig, ValuesRoundTripAndBadNumbersReadAsZero)
{
    // 180.5 has an exact binary form, so the float comparisons below can ask for equality.
    writeConf("<LensParam><LensFov>180.5</LensFov></LensParam>"
              "<SaveLocal><CodecFormat>x264</CodecFormat><LogoFov>1e2</LogoFov></SaveLocal>\n");
    {
        OutputConfig config;
        EXPECT_EQ(config.lensFov, 180.5f);
        // Unreadable text gives 0, not the default of -1. Likewise 1e2 in an integer field gives
        // 0, not 100, 1 or the default 36.
        EXPECT_EQ(config.codecFormat, 0);
        EXPECT_EQ(config.logoFov, 0);
        // The characters <, > and & have to be escaped on writing and restored on reading for this
        // path to come back unchanged.
        config.logoFilePath = "/logos/a<b>&c.png";
        config.streamAddress = "rtsp://example.invalid:8554/live";
    }
    EXPECT_NE(readConf().find("<LensFov>180.5</LensFov>"), std::string::npos);
    OutputConfig again;
    EXPECT_EQ(again.lensFov, 180.5f);
    EXPECT_EQ(again.logoFilePath, "/logos/a<b>&c.png");
    EXPECT_EQ(again.streamAddress, "rtsp://example.invalid:8554/live");
}

TEST(OutputConfig, AMalformedFileKeepsWhatWasReadBeforeTheError)
{
    // The input breaks off inside the closing tag of Qualify, after LogoFov is complete. The
    // root's closing tag that writeConf adds then lands in the middle of that tag.
    writeConf("<SaveLocal><LogoFov>45</LogoFov><Qualify>2</Qual");
    OutputConfig config;
    EXPECT_EQ(config.logoFov, 45);
    // A false result does not mean an untouched record: values met before the error have already
    // been taken over.
    EXPECT_FALSE(config.readOutputConfig());
}
