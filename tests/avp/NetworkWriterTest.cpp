// Stream outputs over the loopback interface: an rtmp listener (FFmpeg's own) and an rtsp relay
// (Debian's RTSP::Server), both started by the test on free ports of 127.0.0.1; every wait is
// bounded.

#include "AudioVideoWriter.h"
#include "ChildProcess.h"
#include "MediaCheck.h"
#include "MessageCapture.h"
#include "TestVideo.h"
#include "WriterTestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern "C" {
#include <libavutil/channel_layout.h>
}

using avp::AudioVideoWriter3;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{

class NetworkWriter : public writertest::QuietFFmpeg
{};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool openStream(AudioVideoWriter3& writer, const std::string& url)
{
    return writer.open(url, "", true, true, "aac", AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 48000, 128000,
                       true, "h264", avp::PixelTypeBGR24, 160, 96, 25, 500000);
}

// Writes frame i of a barcode video at 25 fps with its sound (1920 samples of 48 kHz), stamped
// from 0.
bool writeFrameWithSound(AudioVideoWriter3& writer, int i)
{
    static const testsupport::TestVideoSpec spec;
    const long long stamp = i * 40000LL;
    return writer.write(
               writertest::audioFrame(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 48000, 1920, stamp)) &&
           writer.write(
               writertest::videoFrame(testsupport::renderBarcodeFrame(spec, i), avp::PixelTypeBGR24, stamp));
}

// The rtsp relay: sources announce and record on the source port, clients play from the client
// port; RTP goes over UDP from rtpPort on.
std::vector<std::string> relayCommand(int clientPort, int sourcePort, int rtpPort)
{
    const std::string script = "use AnyEvent; use RTSP::Server;"
                               "my $s = RTSP::Server->new(client_listen_port => $ARGV[0],"
                               " source_listen_port => $ARGV[1], rtp_start_port => $ARGV[2],"
                               " client_listen_address => '127.0.0.1', source_listen_address => '127.0.0.1',"
                               " log_level => 4);"
                               "$| = 1; $s->listen; AnyEvent->condvar->recv;";
    return {"perl",
            "-e",
            script,
            std::to_string(clientPort),
            std::to_string(sourcePort),
            std::to_string(rtpPort)};
}

} // namespace

TEST_F(NetworkWriter, RtmpPushArrivesWholeAt44100Hz)
{
    const std::string dir = writertest::testDir("network");
    const std::string received = dir + "/rtmp-received.flv";
    std::filesystem::remove(received);
    const int port = writertest::closedPort();
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/x";
    writertest::ChildProcess listener(
        {"ffmpeg", "-v", "error", "-y", "-listen", "1", "-f", "flv", "-i", url, "-c", "copy", received},
        dir + "/rtmp-listener.log");
    ASSERT_TRUE(listener.started());

    AudioVideoWriter3 writer;
    bool opened = false;
    {
        MessageCapture quiet; // refused connections while the listener starts
        const Clock::time_point start = Clock::now();
        while (!(opened = openStream(writer, url)) && secondsSince(start) < 10)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(opened);
    for (int i = 0; i < 75; i++)
        ASSERT_TRUE(writeFrameWithSound(writer, i));
    writer.close();
    listener.waitFor(15s);

    // Judge the file, not the listener's exit.
    const auto streams = testsupport::probeStreams(received);
    const testsupport::ProbedStream* video = testsupport::findStream(streams, "video");
    const testsupport::ProbedStream* audio = testsupport::findStream(streams, "audio");
    ASSERT_TRUE(video && audio) << readFile(dir + "/rtmp-listener.log");
    EXPECT_EQ(video->get("codec_name"), "h264");
    EXPECT_EQ(audio->get("codec_name"), "aac");
    EXPECT_EQ(audio->number("sample_rate"), 44100);
    EXPECT_EQ(testsupport::countFramesWithFFprobe(received), 75);
}

TEST_F(NetworkWriter, RtspPushThroughARelayIsSeenByAClient)
{
    const std::string dir = writertest::testDir("network");
    const int clientPort = writertest::closedPort();
    int sourcePort = writertest::closedPort();
    while (sourcePort == clientPort)
        sourcePort = writertest::closedPort();
    const int rtpPort = writertest::closedPort() & ~1;
    writertest::ChildProcess relay(relayCommand(clientPort, sourcePort, rtpPort), dir + "/rtsp-relay.log");
    ASSERT_TRUE(relay.started());
    const std::string sourceUrl = "rtsp://127.0.0.1:" + std::to_string(sourcePort) + "/live";
    const std::string clientUrl = "rtsp://127.0.0.1:" + std::to_string(clientPort) + "/live";

    // The relay takes seconds to load its modules, many on a busy machine.
    bool answers = false;
    const Clock::time_point start = Clock::now();
    while (!(answers = avp::probeRtspServer(sourceUrl)) && secondsSince(start) < 60)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(answers) << readFile(dir + "/rtsp-relay.log");
    EXPECT_TRUE(avp::probeRtspServer(sourceUrl));

    AudioVideoWriter3 writer;
    MessageCapture messages;
    ASSERT_TRUE(openStream(writer, sourceUrl)) << messages.messages();

    // A client starts playing while the push goes on at real time, for 3 s and until the relay has
    // had the client's PLAY for a second (a busy machine starts the client slowly). The relay
    // sends RTP over UDP only: a client asking for TCP gets "400 Bad Request" from it.
    const std::string probed = dir + "/rtsp-client.txt";
    std::unique_ptr<writertest::ChildProcess> client;
    const Clock::time_point pushStart = Clock::now();
    int playedAt = -1;
    for (int i = 0; i < 25 * 30 && (i < 75 || playedAt < 0 || i < playedAt + 25); i++)
    {
        std::this_thread::sleep_until(pushStart + std::chrono::milliseconds(40 * i));
        ASSERT_TRUE(writeFrameWithSound(writer, i));
        if (i == 12)
            client.reset(new writertest::ChildProcess({"ffprobe", "-v", "error", "-analyzeduration",
                                                       "1000000", "-show_entries", "stream=codec_name", "-of",
                                                       "csv=p=0", clientUrl},
                                                      probed));
        if (playedAt < 0 && i % 5 == 0 &&
            readFile(dir + "/rtsp-relay.log").find("Got method PLAY") != std::string::npos)
            playedAt = i;
    }
    ASSERT_TRUE(client);
    EXPECT_GE(playedAt, 0) << readFile(dir + "/rtsp-relay.log");
    // The client reports once the stream has ended: the writer's close tells the relay so.
    writer.close();
    EXPECT_EQ(client->waitFor(10s), 0);
    const std::string seen = readFile(probed);
    EXPECT_NE(seen.find("h264"), std::string::npos) << seen;
    EXPECT_NE(seen.find("aac"), std::string::npos) << seen;
}

TEST_F(NetworkWriter, ProbeAndOpenGiveUpInTime)
{
    const std::string closed = "rtsp://127.0.0.1:" + std::to_string(writertest::closedPort()) + "/live";
    // The bounds tell a probe or an open that gives up from one that waits without end: ten times
    // what they take on an idle machine (a refused connection at once, the probe's own 3 s limit).
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(avp::probeRtspServer(closed));
    EXPECT_LT(secondsSince(start), 10.0);
    {
        AudioVideoWriter3 writer;
        MessageCapture messages;
        EXPECT_FALSE(openStream(writer, closed));
        EXPECT_TRUE(messages.contains("Error in avp::AudioVideoWriter3::Impl::open, cannot connect to url " +
                                      closed));
    }

    writertest::SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    start = Clock::now();
    EXPECT_FALSE(avp::probeRtspServer("rtsp://127.0.0.1:" + std::to_string(silent.port()) + "/live"));
    EXPECT_LT(secondsSince(start), 30.0);

    // A listener that never answers the rtmp handshake: the open gives up, for want of progress,
    // after the 10 s the writer gives a network call (the clock only tells a hang).
    const std::string rtmp = "rtmp://127.0.0.1:" + std::to_string(silent.port()) + "/live/x";
    {
        AudioVideoWriter3 writer;
        MessageCapture messages;
        start = Clock::now();
        EXPECT_FALSE(openStream(writer, rtmp));
        EXPECT_LT(secondsSince(start), 100.0);
        EXPECT_TRUE(writer.gaveUpOnStall());
        EXPECT_EQ(writer.networkGiveUpTime().count(), 10000);
        EXPECT_TRUE(messages.contains("could not open '" + rtmp + "'"));
    }

    // The owner's interrupt ends the wait long before the 10 s: 0.3 s on an idle machine.
    {
        AudioVideoWriter3 writer;
        MessageCapture messages;
        bool opened = true;
        start = Clock::now();
        std::thread opening([&] { opened = openStream(writer, rtmp); });
        std::this_thread::sleep_for(300ms);
        writer.interrupt();
        opening.join();
        EXPECT_FALSE(opened);
        EXPECT_FALSE(writer.gaveUpOnStall());
        EXPECT_LT(secondsSince(start), 5.0);
    }
}
