#pragma once

// The rig the render-task tests stitch: four 320 x 240 barcode videos of 80 frames at 25 fps,
// camera 2 with the click track at 48 kHz, started at offsets 0, 3, 6 and 9, and a parameter
// file of four rectilinear cameras looking at yaw 0, 90, 180 and 270 degrees. Helpers run a task
// to its end with bounded waits and judge the written file independently of the project's
// readers.

#include "CPUPanoramaLocalDiskTask.h"
#include "MediaCheck.h"
#include "MessageChannelCapture.h"
#include "PhotoParamFile.h"
#include "PreviewFixture.h"
#include "TaskMessage.h"
#include "TaskMessageTable.h"
#include "TestVideo.h"
#include "ZReproject.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace renderfixture
{

const std::string TestDir = SPH_TEST_TMP "/render";
const cv::Size SrcSize(320, 240);
const cv::Size PanoSize(512, 256);
const int NumFrames = 80;
const int AudioIndex = 2;
const std::vector<int> Offsets = {0, 3, 6, 9};
const int FullRun = 71; // 80 frames less the largest offset

using TaskMessageCapture = MessageChannelCapture<&setTaskMessageCallback>;

inline testsupport::TestVideoSpec cameraSpec(int camera, const std::string& soundCodec = "aac")
{
    testsupport::TestVideoSpec spec;
    spec.width = SrcSize.width;
    spec.height = SrcSize.height;
    spec.frameCount = NumFrames;
    spec.gop = 10;
    spec.camera = camera;
    spec.sampleRate = 48000;
    spec.audioCodec = camera == AudioIndex ? soundCodec : std::string();
    return spec;
}

// The rig's videos in a container (".mp4", ".mkv", ".mov"); camera 2's sound in soundCodec.
inline std::vector<std::string> rigVideos(const std::string& extension = ".mp4",
                                          const std::string& soundCodec = "aac")
{
    std::vector<std::string> paths;
    for (int i = 0; i < 4; i++)
    {
        const testsupport::TestVideoSpec spec = cameraSpec(i, soundCodec);
        const std::string name = "rig-320x240-80f-cam" + std::to_string(i) +
                                 (spec.audioCodec.empty() ? "" : "-" + soundCodec + "48k") + extension;
        std::string error;
        paths.push_back(testsupport::barcodeVideoFixture(TestDir, name, spec, &error));
        EXPECT_FALSE(paths.back().empty()) << name << ": " << error;
    }
    return paths;
}

// A parameter file of numCameras rectilinear cameras for the rig's frames.
inline std::string paramFile(int numCameras)
{
    std::filesystem::create_directories(TestDir);
    const std::string path = TestDir + "/param" + std::to_string(numCameras) + ".xml";
    EXPECT_TRUE(savePhotoParams(path, previewfixture::rectilinearRig(numCameras, SrcSize.width, SrcSize.height)));
    return path;
}

inline std::string outputPath(const std::string& name)
{
    std::filesystem::create_directories(TestDir + "/out");
    const std::string path = TestDir + "/out/" + name;
    std::filesystem::remove(path);
    return path;
}

struct RenderSettings
{
    std::vector<std::string> videos;
    std::vector<int> offsets = Offsets;
    int audioIndex = AudioIndex;
    std::string paramFile;
    std::string logoFile;
    int logoHFov = 0;
    int blendType = 1;
    std::string url;
    cv::Size size = PanoSize;
    int bitRate = 2000000;
    std::string encoder = "h264";
    std::string preset = "ultrafast";
    int frameCount = 0;
};

inline bool initTask(PanoramaLocalDiskTask& task, const RenderSettings& s)
{
    return task.init(s.videos, s.offsets, s.audioIndex, s.paramFile, "", s.logoFile, s.logoHFov, s.blendType, s.url,
                     s.size.width, s.size.height, s.bitRate, s.encoder, s.preset, s.frameCount);
}

// A test suite over the rig: the videos and the parameter file are made once.
class RigTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        videos = rigVideos();
        param4 = paramFile(4);
    }

    static RenderSettings settings(const std::string& outputName)
    {
        RenderSettings s;
        s.videos = videos;
        s.paramFile = param4;
        s.url = outputPath(outputName);
        return s;
    }

    // The refusals of init, each with its message (operations of implName) and its user text;
    // a refused task does not start.
    template <typename Task> static void expectInitFailures(const std::string& implName)
    {
        const struct
        {
            const char* what;
            std::vector<std::string> videos;
            std::vector<int> offsets;
            std::string param;
            std::string url;
            int code;
            const char* logged;
        } cases[] = {
            {"two offsets for three videos", {videos[0], videos[1], videos[2]}, {0, 3}, param4, "a.mp4", 4,
             "size of srcVideoFiles and size of offsets empty or unmatch."},
            {"no videos", {}, {}, param4, "a.mp4", 4, "size of srcVideoFiles and size of offsets empty or unmatch."},
            {"four records for three videos", {videos[0], videos[1], videos[2]}, {0, 3, 6}, param4, "a.mp4", 5,
             "num images in render not equal to num videos"},
            {"a missing parameter file", videos, Offsets, TestDir + "/missing.xml", "a.mp4", 5,
             "render prepare failed"},
            {"a missing video", {videos[0], TestDir + "/missing.mp4", videos[2], videos[3]}, Offsets, param4, "a.mp4",
             6, "could not open video file(s)"},
            {"a missing output folder", videos, Offsets, param4, "missing-folder/a.mp4", 7,
             "video writer open failed"},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.what);
            TaskMessageCapture capture;
            Task task;
            RenderSettings s = settings("unused.mp4");
            s.videos = c.videos;
            s.offsets = c.offsets;
            s.paramFile = c.param;
            s.url = TestDir + "/out/" + c.url;
            EXPECT_FALSE(initTask(task, s));
            EXPECT_TRUE(capture.contains("Error in " + implName + "::init, " + c.logged)) << capture.messages();
            std::string message;
            task.getLastSyncErrorMessage(message);
            EXPECT_EQ(message, taskMessages[c.code].text[0]);
            EXPECT_FALSE(task.start());
            EXPECT_TRUE(capture.contains("Error in " + implName + "::start, init not success, could not start"));
        }
    }

    static inline std::vector<std::string> videos;
    static inline std::string param4;
};

// What a run looked like from the caller's side.
struct RunTrace
{
    bool finished = false;           // progress reached 100 within the time limit
    std::vector<int> progressValues; // distinct values polled, in order
    int framesAtHundred = -1;        // ffprobe's frame count when 100 was first seen (if asked)
};

// Starts the task and polls it every 10 ms until its progress is 100 (at most `limit`), then
// waits for it. On time-out the task is cancelled and waited for.
inline RunTrace runToEnd(PanoramaLocalDiskTask& task, const std::string& probeAtHundred = std::string(),
                         std::chrono::seconds limit = std::chrono::seconds(120))
{
    RunTrace trace;
    if (!task.start())
        return trace;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        const int progress = task.getProgress();
        if (trace.progressValues.empty() || trace.progressValues.back() != progress)
            trace.progressValues.push_back(progress);
        if (progress == 100)
            break;
        if (std::chrono::steady_clock::now() > deadline)
        {
            task.cancel();
            task.waitForCompletion();
            return trace;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!probeAtHundred.empty())
        trace.framesAtHundred = testsupport::countFramesWithFFprobe(probeAtHundred);
    task.waitForCompletion();
    trace.finished = true;
    return trace;
}

// Panorama pixels that only camera `camera` sees, from the part of its frame above the barcode
// band (the part that turns white on flash frames).
inline cv::Mat flashRegion(int camera, const std::vector<PhotoParam>& rig, const cv::Size& panoSize)
{
    cv::Mat region(panoSize, CV_8UC1, cv::Scalar(0));
    std::vector<cv::Mat> maps(rig.size()), masks(rig.size());
    for (size_t i = 0; i < rig.size(); i++)
        getReprojectMapAndMask(rig[i], SrcSize, panoSize, maps[i], masks[i]);
    for (int y = 0; y < panoSize.height; y++)
    {
        for (int x = 0; x < panoSize.width; x++)
        {
            bool others = false;
            for (size_t j = 0; j < rig.size(); j++)
                others = others || (int(j) != camera && masks[j].at<uchar>(y, x));
            const cv::Vec2d p = maps[camera].at<cv::Vec2d>(y, x);
            if (!others && masks[camera].at<uchar>(y, x) && p[0] > 0.3 * SrcSize.width &&
                p[0] < 0.7 * SrcSize.width && p[1] > 0.06 * SrcSize.height && p[1] < 0.25 * SrcSize.height)
                region.at<uchar>(y, x) = 255;
        }
    }
    return region;
}

// For each camera, the output frames (decoded with OpenCV's FFmpeg capture) in which its region
// is much brighter than usual. The multiband blend mixes the uncovered black poles into the low
// frequencies, so a flash shows as a light grey rather than white.
inline std::vector<std::vector<int>> flashFrames(const std::string& path, const cv::Size& panoSize,
                                                 std::vector<std::vector<double>>* brightness = nullptr)
{
    const std::vector<PhotoParam> rig = previewfixture::rectilinearRig(4, SrcSize.width, SrcSize.height);
    std::vector<cv::Mat> regions;
    for (int i = 0; i < 4; i++)
        regions.push_back(flashRegion(i, rig, panoSize));
    std::vector<std::vector<double>> means(4);
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    cv::Mat frame, gray;
    while (capture.read(frame))
    {
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        for (int i = 0; i < 4; i++)
            means[i].push_back(cv::countNonZero(regions[i]) > 0 ? cv::mean(gray, regions[i])[0] : 0.0);
    }
    std::vector<std::vector<int>> flashes(4);
    for (int i = 0; i < 4; i++)
    {
        std::vector<double> sorted = means[i];
        std::sort(sorted.begin(), sorted.end());
        const double usual = sorted.empty() ? 0 : sorted[sorted.size() / 2];
        for (size_t k = 0; k < means[i].size(); k++)
        {
            if (means[i][k] > usual + 50)
                flashes[i].push_back(static_cast<int>(k));
        }
    }
    if (brightness)
        *brightness = means;
    return flashes;
}

// The flash frames of camera i's video that an output of `frames` frames should show: its frame
// 25 s lands in output frame 25 s - offset.
inline std::vector<int> expectedFlashFrames(int camera, int frames)
{
    std::vector<int> expected;
    for (int s = 1; 25 * s - Offsets[camera] < frames; s++)
    {
        if (25 * s - Offsets[camera] >= 0)
            expected.push_back(25 * s - Offsets[camera]);
    }
    return expected;
}

// Each camera's flashes where its offset puts them in a whole run, and camera 2's (the sound's)
// within a frame of its clicks.
inline void expectFlashesInStepWithClicks(const std::string& url)
{
    std::vector<std::vector<double>> brightness;
    const std::vector<std::vector<int>> flashes = flashFrames(url, PanoSize, &brightness);
    for (int i = 0; i < 4; i++)
    {
        std::ostringstream trace;
        for (double b : brightness[i])
            trace << " " << static_cast<int>(b);
        EXPECT_EQ(flashes[i], expectedFlashFrames(i, FullRun)) << "camera " << i << ", brightness" << trace.str();
    }

    std::vector<double> videoTimes;
    for (const testsupport::ProbedPacket& packet : testsupport::probePackets(url))
    {
        if (packet.codecType == "video")
            videoTimes.push_back(packet.ptsTime);
    }
    std::sort(videoTimes.begin(), videoTimes.end());
    std::vector<double> cameraFlashes;
    for (int frame : flashes[AudioIndex])
        cameraFlashes.push_back(videoTimes.at(frame));
    const std::vector<double> distances =
        testsupport::flashToClickDistances(cameraFlashes, testsupport::clickTimes(url));
    ASSERT_EQ(distances.size(), cameraFlashes.size());
    ASSERT_FALSE(distances.empty());
    for (double d : distances)
        EXPECT_LE(d, 1 / 25.0 + 1e-6);
}

// The sound of a run that ended: all the sound camera's sound within the picture's time is in
// the file and none beyond it, but for the last frame of sound (AAC: 1024 samples) that the
// picture's end cuts.
inline void expectSoundSpansThePicture(const std::string& url, double soundFrame = 1024 / 48000.0)
{
    const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(url);
    const testsupport::ProbedStream* video = testsupport::findStream(streams, "video");
    const testsupport::ProbedStream* audio = testsupport::findStream(streams, "audio");
    ASSERT_TRUE(video && audio);
    const double picture = testsupport::streamEnd(streams, "video"), sound = testsupport::streamEnd(streams, "audio");
    EXPECT_LE(audio->number("start_time"), video->number("start_time") + 0.001);
    EXPECT_LE(sound, picture + 0.001) << "the sound runs on past the picture";
    EXPECT_GE(sound, picture - soundFrame - 0.001) << "sound within the picture's time is missing";
}

// The number of frames of the video, each checked to carry a red logo at its nadir.
inline int framesWithRedNadir(const std::string& path)
{
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    cv::Mat frame;
    int frames = 0;
    while (capture.read(frame))
    {
        frames++;
        const cv::Scalar nadir = cv::mean(frame.rowRange(frame.rows - 8, frame.rows));
        EXPECT_GT(nadir[2], 200) << "frame " << frames - 1;
        EXPECT_LT(nadir[0], 60);
        EXPECT_LT(nadir[1], 60);
    }
    return frames;
}

// The output of a shell command.
inline std::string commandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// What ffprobe reports as errors while decoding every frame of the file.
inline std::string decodeErrors(const std::string& path)
{
    return testsupport::decodeErrorsWithFFprobe(path);
}

// The most frames a run of `fullRun` frames has handed to its writer while its progress reads
// `progress` (one step a frame), the frame being handed included.
inline int framesHandedAtMost(int progress, int fullRun)
{
    return (progress + 1) * fullRun / 100 + 1;
}

// The least frames it has handed by then.
inline int framesHandedAtLeast(int progress, int fullRun)
{
    return progress * fullRun / 100;
}

// What the task says when the encoder's drain after a cancel reached its time limit: the frames
// the encoder still held then are not in the file, whose sound may run past its picture by them.
const char* const DrainCutMessage = "the encoder was drained for its time after the cancel";

// The output of a run cancelled while its progress read `progress` (of `fullRun` frames) plays:
// it decodes without an error, its picture holds every frame handed to the writer before the
// press and none after it, and its sound, if any, ends no later than its picture. A run cancelled
// before it handed a frame (progress 0) leaves no file. Where the drain was cut (a busy machine:
// `drainCut`), it holds the first of those frames, one at least.
// `progressAtPress`: the progress read right after the cancel was set, where the reading that
// led to the press may be older (a busy machine can stop the pressing thread for a frame or two).
inline void expectKeepsItsPicture(const std::string& url, int progress, int fullRun, int progressAtPress = -1,
                                  bool drainCut = false)
{
    const int frames = std::max(0, testsupport::countFramesWithFFprobe(url)); // -1: no file, or no video stream
    EXPECT_EQ(std::filesystem::exists(url), frames > 0) << "a file without a picture was left";
    if (frames > 0)
    {
        EXPECT_EQ(decodeErrors(url), "");
    }
    EXPECT_GE(frames, progress > 0 ? std::max(1, drainCut ? 1 : framesHandedAtLeast(progress, fullRun)) : 0)
        << "frames handed to the encoder before the press are missing";
    EXPECT_LE(frames, framesHandedAtMost(std::max(progress, progressAtPress), fullRun))
        << "frames handed after the press were written";
    const std::vector<testsupport::ProbedStream> streams = testsupport::probeStreams(url);
    const double picture = testsupport::streamEnd(streams, "video"), sound = testsupport::streamEnd(streams, "audio");
    std::printf("cancelled at %d%%: %d frames, picture ends at %.3f s, sound at %.3f s%s\n", progress, frames,
                picture, sound, drainCut ? ", the drain cut" : "");
    if (!std::isnan(sound) && !drainCut)
    {
        EXPECT_LE(sound, picture + 0.001) << "the sound runs on past the picture"; // NaN without a picture
    }
}

// A barcode video at `path` whose n-th frame shows barcode places[n] at stamps[n] (in the time
// scale of `spec`), as a camera that lost the places missing from `places`: written unless a previous run
// (or a test running in parallel) made it; the file appears whole. Empty on failure, with error.
inline std::string placedBarcodeVideo(const std::string& path, const testsupport::TestVideoSpec& spec,
                                      const std::vector<int>& places, std::string* error = nullptr)
{
    if (std::filesystem::exists(path))
        return path;
    const std::string partial = path + "." + std::to_string(getpid()) + std::filesystem::path(path).extension().string();
    testsupport::TestVideoWriter writer;
    bool written = writer.open(partial, spec);
    for (int place : places)
        written = written && writer.writeFrame(testsupport::renderBarcodeFrame(spec, place));
    written = writer.close() && written;
    if (!written)
    {
        if (error)
            *error = writer.lastError();
        std::filesystem::remove(partial);
        return std::string();
    }
    std::filesystem::rename(partial, path);
    return path;
}

} // namespace renderfixture

namespace renderfixture
{

// A copy of an MP4 video, index in front, cut where the data of video frame `frames` begins: as
// a file damaged while it is read.
inline std::string cutVideo(const std::string& source, int frames, const std::string& name)
{
    const std::string faststart = TestDir + "/" + name + "-faststart.mp4";
    const std::string cut = TestDir + "/" + name + ".mp4";
    std::filesystem::remove(faststart);
    commandOutput("ffmpeg -v error -y -i '" + source + "' -c copy -movflags +faststart '" + faststart + "' 2>&1");
    std::vector<long long> positions;
    std::istringstream listing(commandOutput(
        "ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" + faststart + "'"));
    for (std::string line; std::getline(listing, line);)
    {
        if (!line.empty())
            positions.push_back(std::stoll(line));
    }
    if (static_cast<int>(positions.size()) <= frames)
        return std::string();
    std::filesystem::copy_file(faststart, cut, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(cut, static_cast<uintmax_t>(positions[frames]));
    return cut;
}

// The byte positions of a video's video packets, in file order.
inline std::vector<long long> videoPacketPositions(const std::string& path)
{
    std::vector<long long> positions;
    std::istringstream listing(
        commandOutput("ffprobe -v error -select_streams v -show_entries packet=pos -of csv=p=0 '" + path + "'"));
    for (std::string line; std::getline(listing, line);)
    {
        if (!line.empty() && line != "N/A")
            positions.push_back(std::stoll(line));
    }
    std::sort(positions.begin(), positions.end());
    return positions;
}

// A copy of a video whose bytes from the data of video frame `first` to that of frame `end` are
// random (seeded), as a file damaged in the middle: those frames cannot be decoded, and with
// `end` on a key frame the frames after them decode as before.
inline std::string damagedVideo(const std::string& source, int first, int end, const std::string& name)
{
    const std::vector<long long> positions = videoPacketPositions(source);
    if (first < 0 || first >= end || end >= static_cast<int>(positions.size()))
        return std::string();
    const std::string damaged = TestDir + "/" + name + std::filesystem::path(source).extension().string();
    std::filesystem::copy_file(source, damaged, std::filesystem::copy_options::overwrite_existing);
    std::mt19937 random(static_cast<unsigned>(first * 1000 + end));
    std::string noise(static_cast<size_t>(positions[end] - positions[first]), '\0');
    for (char& byte : noise)
        byte = static_cast<char>(random() & 0xff);
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(positions[first]);
    file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    file.close();
    return file ? damaged : std::string();
}

} // namespace renderfixture
