/*
 * Makes test videos whose frames carry their own index, and reads that index back from decoded
 * pixels. renderBarcodeFrame draws the index as 16 black or white blocks, readBarcode recovers it,
 * and whole seconds are marked by a white frame and a click in the sound. TestVideoWriter encodes
 * frames and sound through libav in the order open, writeFrame for each frame, close. The fixture
 * functions keep finished files in a directory: they return an existing target at once, and
 * otherwise write a partial file and rename it, so an interrupted run leaves no half-written
 * target.
 */
#include "TestVideo.h"

#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace testsupport
{

namespace
{

// Sixteen bits number frames 0 to 65535; frame 65536 would show the same blocks as frame 0.
constexpr int BarcodeBits = 16;

// The middle third of the height, with the rounding remainder going to the band: height 100 gives
// rows 33 to 66. Drawing and reading both take the band from here, so they cannot drift apart.
void bandOf(int height, int& top, int& bottom)
{
    top = height / 3;
    bottom = height - height / 3;
}

// Runs the ffmpeg command, which writes partial, and renames partial to target: the target, or an
// empty string with the command in error (nothing left behind).
std::string madeBy(const std::string& command, const std::filesystem::path& partial,
                   const std::filesystem::path& target, std::string* error)
{
    std::error_code renamed, ignored;
    // The comma expression renames only after the command has succeeded, then tests the error code
    // of the rename. Either failure leads into the same branch.
    if (std::system(command.c_str()) != 0 || (std::filesystem::rename(partial, target, renamed), renamed))
    {
        if (error)
            *error = "could not make " + target.string() + " with: " + command;
        std::filesystem::remove(partial, ignored);
        return std::string();
    }
    return target.string();
}

} // namespace

cv::Scalar cameraBackground(int camera)
{
    static const cv::Scalar colours[] = {
        {200, 60, 40},  {40, 160, 60},  {50, 70, 190}, {150, 40, 150},
        {30, 150, 160}, {170, 150, 30}, {90, 90, 90},  {120, 40, 200},
    };
    // The remainder of a negative number is negative in C++, so adding 8 keeps the index in range:
    // camera −1 gives −1 + 8 = 7, the last colour.
    return colours[((camera % 8) + 8) % 8];
}

// The test works in whole numbers, so fractional rates do not drift. At 30 fps frame 30 flashes.
// At 30000/1001 it is frame 29: s = (29029 + 29999) / 30000 = 1, and 30000 < 30 · 1001 = 30030.
// Frame 0 never flashes, because its second is 0.
bool isFlashFrame(const TestVideoSpec& spec, int index)
{
    // Frame i shows [i / fps, (i + 1) / fps); it flashes when a whole second s >= 1 falls in it.
    const long long num = spec.fpsNum, den = spec.fpsDen, i = index;
    const long long s = (i * den + num - 1) / num; // the first whole second at or after i / fps
    return index >= 0 && s >= 1 && s * num < (i + 1) * den;
}

cv::Mat renderBarcodeFrame(const TestVideoSpec& spec, int index)
{
    // The flash only changes the background. The barcode is painted over it afterwards, so a flash
    // frame can still be identified.
    cv::Mat frame(spec.height, spec.width, CV_8UC3,
                  isFlashFrame(spec, index) ? cv::Scalar(255, 255, 255) : cameraBackground(spec.camera));
    int top, bottom;
    bandOf(spec.height, top, bottom);
    for (int b = 0; b < BarcodeBits; b++)
    {
        // Both edges come from the same formula, so neighbouring blocks meet without a gap even
        // when the width is not a multiple of 16: at width 100 the first blocks start at 0, 6, 12
        // and 18.
        const int left = b * spec.width / BarcodeBits;
        const int right = (b + 1) * spec.width / BarcodeBits;
        // The lowest bit is the leftmost block; index 5 makes blocks 0 and 2 white.
        const int value = (index >> b) & 1 ? 255 : 0;
        frame(cv::Rect(left, top, right - left, bottom - top)).setTo(cv::Scalar::all(value));
    }
    return frame;
}

// The clicks start at the same whole seconds that isFlashFrame marks in the picture, so sound and
// image can be compared. With 90 frames at 30 fps and 48000 Hz there are 144000 samples and clicks
// at 48000 and 96000; second 3 falls on the end and gets none.
std::vector<float> clickTrack(const TestVideoSpec& spec)
{
    const double seconds = double(spec.frameCount) * spec.fpsDen / spec.fpsNum;
    const size_t length = static_cast<size_t>(std::llround(seconds * spec.sampleRate));
    std::vector<float> samples(length, 0.0f);
    // At 48000 Hz this is 240 samples, five full periods of the 1 kHz tone.
    const size_t clickLength = static_cast<size_t>(spec.sampleRate / 200); // 5 ms
    for (int second = 1; static_cast<size_t>(second) * spec.sampleRate < length; second++)
    {
        const size_t start = static_cast<size_t>(second) * spec.sampleRate;
        // A 1 kHz burst: lossy codecs keep it, unlike a single-sample impulse.
        for (size_t i = 0; i < clickLength && start + i < length; i++)
            samples[start + i] = 0.8f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / spec.sampleRate));
    }
    return samples;
}

// Returns the index, or −1 when the image is too small or a block is neither clearly dark nor
// clearly bright. The step is the distance between rows in bytes, so padded rows work.
int readBarcode(const unsigned char* data, int step, int width, int height, int bytesPerPixel)
{
    // Below these sizes a block would be narrower than two pixels or the band lower than two rows,
    // leaving too little to average.
    if (!data || width < BarcodeBits * 2 || height < 6)
        return -1;
    int top, bottom;
    bandOf(height, top, bottom);
    const int bandHeight = bottom - top;
    int index = 0;
    for (int b = 0; b < BarcodeBits; b++)
    {
        const int left = b * width / BarcodeBits;
        const int right = (b + 1) * width / BarcodeBits;
        // Inner half of the block, away from edges blurred by compression.
        const int x0 = left + (right - left) / 4, x1 = right - (right - left) / 4;
        const int y0 = top + bandHeight / 4, y1 = bottom - bandHeight / 4;
        long long sum = 0, count = 0;
        for (int y = y0; y < y1; y++)
        {
            const unsigned char* row = data + static_cast<size_t>(y) * step;
            for (int x = x0; x < x1; x++)
            {
                const unsigned char* p = row + static_cast<size_t>(x) * bytesPerPixel;
                // With three or more bytes the first three are averaged and a fourth is ignored;
                // otherwise the first byte alone counts, which suits a grey or luma plane.
                sum += bytesPerPixel >= 3 ? (p[0] + p[1] + p[2]) / 3 : p[0];
                count++;
            }
        }
        const long long mean = count ? sum / count : 0;
        // Means above 170 are a 1, means up to 85 a 0. Anything between makes the whole reading
        // fail, since one guessed bit would turn it into a plausible but different frame number.
        if (mean > 170)
            index |= 1 << b;
        else if (mean > 85)
            return -1;
    }
    return index;
}

int readBarcode(const cv::Mat& image)
{
    if (image.empty() || image.depth() != CV_8U)
        return -1;
    return readBarcode(image.data, static_cast<int>(image.step), image.cols, image.rows, image.channels());
}

// ---------------------------------------------------------------------------------------------

struct TestVideoWriter::Impl
{
    // Covers a writer that is dropped without close(): memory and file handle are given back, but
    // no trailer is written.
    ~Impl() { release(); }

    bool fail(const std::string& text)
    {
        error = text;
        return false;
    }

    // Works from any state, including a half-finished open(), because the libav free functions
    // accept null and the pointers are reset. The error text is left alone, so lastError() still
    // answers afterwards.
    void release()
    {
        avcodec_free_context(&videoEncoder);
        avcodec_free_context(&audioEncoder);
        if (output)
        {
            // Only a file that open() got as far as opening is closed here; formats with
            // AVFMT_NOFILE handle their own input and output.
            if (opened && !(output->oformat->flags & AVFMT_NOFILE))
                avio_closep(&output->pb);
            avformat_free_context(output);
            output = nullptr;
        }
        av_frame_free(&videoFrame);
        av_frame_free(&audioFrame);
        av_packet_free(&packet);
        sws_freeContext(scaler);
        scaler = nullptr;
        opened = false;
    }

    // Builds the chain container, video encoder, optional audio encoder, file, header, frame and
    // scaler. A failure returns at once with whatever exists so far; TestVideoWriter::open then
    // releases it.
    bool open(const std::string& path, const TestVideoSpec& s)
    {
        release();
        spec = s;
        nextFrame = 0;
        nextSample = 0;
        // Seeding on each open makes the jitter repeat: the same spec gives the same stamps.
        jitterRandom.seed(spec.jitterSeed);
        // The frames are encoded as YUV 4:2:0, which stores colour at half the width and height,
        // so both have to be even.
        if (spec.width < 2 || spec.height < 2 || spec.width % 2 || spec.height % 2 || spec.fpsNum <= 0 ||
            spec.fpsDen <= 0)
            return fail("bad size or frame rate");

        // The container is chosen from the extension of the path, which is why temporary names
        // must keep it.
        if (avformat_alloc_output_context2(&output, nullptr, nullptr, path.c_str()) < 0 || !output)
            return fail("unknown container for " + path);
        packet = av_packet_alloc();

        const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
        if (!h264)
            h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!h264)
            return fail("no H.264 encoder");
        videoStream = avformat_new_stream(output, nullptr);
        videoEncoder = avcodec_alloc_context3(h264);
        videoEncoder->width = spec.width;
        videoEncoder->height = spec.height;
        videoEncoder->pix_fmt = AV_PIX_FMT_YUV420P;
        // With a time scale, stamps are counted in fine ticks and can be uneven; without one, a
        // tick is one frame and the stamp is simply the frame number.
        videoEncoder->time_base =
            spec.timeScale > 0 ? AVRational{1, spec.timeScale} : AVRational{spec.fpsDen, spec.fpsNum};
        videoEncoder->framerate = AVRational{spec.fpsNum, spec.fpsDen};
        videoEncoder->gop_size = spec.gop;
        videoEncoder->keyint_min = spec.gop;
        videoEncoder->max_b_frames = spec.bFrames;
        videoEncoder->thread_count = 1;
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            videoEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The results of these settings are not checked, so an encoder other than libx264 that
        // lacks an option simply goes without it.
        av_opt_set(videoEncoder->priv_data, "preset", "veryfast", 0);
        av_opt_set(videoEncoder->priv_data, "crf", "18", 0);
        // Keyframes exactly every gop frames, closed GOPs.
        av_opt_set(videoEncoder->priv_data, "x264-params", "scenecut=0:open-gop=0", 0);
        if (avcodec_open2(videoEncoder, h264, nullptr) < 0)
            return fail("cannot open the H.264 encoder");
        avcodec_parameters_from_context(videoStream->codecpar, videoEncoder);
        videoStream->time_base = videoEncoder->time_base;
        videoStream->avg_frame_rate = videoEncoder->framerate;
        videoStream->r_frame_rate = videoEncoder->framerate;

        if (!spec.audioCodec.empty())
        {
            const AVCodec* codec = nullptr;
            if (spec.audioCodec == "mp3")
                codec = avcodec_find_encoder_by_name("libmp3lame");
            if (!codec)
                codec = avcodec_find_encoder_by_name(spec.audioCodec.c_str());
            if (!codec)
                return fail("no encoder " + spec.audioCodec);
            audioStream = avformat_new_stream(output, nullptr);
            audioEncoder = avcodec_alloc_context3(codec);
            audioEncoder->sample_rate = spec.sampleRate;
            av_channel_layout_default(&audioEncoder->ch_layout, spec.audioChannels);
            // The encoder's first listed format is taken; fillSamples converts the float samples
            // to it.
            audioEncoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
            audioEncoder->time_base = AVRational{1, spec.sampleRate};
            audioEncoder->bit_rate = 128000;
            if (output->oformat->flags & AVFMT_GLOBALHEADER)
                audioEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            if (avcodec_open2(audioEncoder, codec, nullptr) < 0)
                return fail("cannot open the audio encoder " + spec.audioCodec);
            avcodec_parameters_from_context(audioStream->codecpar, audioEncoder);
            audioStream->time_base = audioEncoder->time_base;
            // Encoders that accept a chunk of any length report a frame size of 0; they get 1024
            // samples at a time.
            samplesPerFrame = audioEncoder->frame_size > 0 ? audioEncoder->frame_size : 1024;
            sound = spec.audio.empty() ? clickTrack(spec) : spec.audio;
            audioFrame = av_frame_alloc();
        }

        if (!(output->oformat->flags & AVFMT_NOFILE) &&
            avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
            return fail("cannot create " + path);
        // Set before the header is written, so that release() also closes the file when writing
        // the header fails.
        opened = true;
        if (avformat_write_header(output, nullptr) < 0)
            return fail("cannot write the header of " + path);

        videoFrame = av_frame_alloc();
        videoFrame->format = AV_PIX_FMT_YUV420P;
        videoFrame->width = spec.width;
        videoFrame->height = spec.height;
        if (av_frame_get_buffer(videoFrame, 0) < 0)
            return fail("cannot allocate a frame");
        scaler = sws_getContext(spec.width, spec.height, AV_PIX_FMT_BGR24, spec.width, spec.height,
                                AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        return scaler != nullptr || fail("no scale context");
    }

    // Sends one frame (null: flush) and writes every packet that comes out.
    bool encode(AVCodecContext* encoder, AVStream* stream, AVFrame* frame)
    {
        if (avcodec_send_frame(encoder, frame) < 0)
            return fail("encoding failed");
        // The offset goes through microseconds into the ticks of the stream: 0.5 s becomes 500000
        // and, at 1/90000, 45000 ticks. Sound and picture are moved by the same time and stay
        // aligned.
        const int64_t offset =
            av_rescale_q(std::llround(spec.startOffset * 1000000), AVRational{1, 1000000}, stream->time_base);
        for (;;)
        {
            const int received = avcodec_receive_packet(encoder, packet);
            // EAGAIN means the encoder wants more input and EOF that a flush is complete; both are
            // the normal end of this loop. A frame may give no packet at all at first, since
            // B-frames need later frames.
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return true;
            if (received < 0)
                return fail("encoding failed");
            // The muxer may replace the time base of a stream when the header is written, so the
            // stamps are converted to the one the stream has now.
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts += offset;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts += offset;
            packet->stream_index = stream->index;
            // This call takes over the packet's data and leaves it blank, so the one packet serves
            // the whole file.
            if (av_interleaved_write_frame(output, packet) < 0)
                return fail("writing a packet failed");
        }
    }

    // Fills the current audio frame from the mono track, copying each value to all channels.
    // Positions past the end of the track become silence, which pads the last chunk to full
    // length.
    void fillSamples(int count)
    {
        const AVSampleFormat format = static_cast<AVSampleFormat>(audioFrame->format);
        const bool planar = av_sample_fmt_is_planar(format);
        const AVSampleFormat packed = av_get_packed_sample_fmt(format);
        const int channels = spec.audioChannels;
        for (int i = 0; i < count; i++)
        {
            const size_t at = static_cast<size_t>(nextSample) + i;
            const float value = at < sound.size() ? sound[at] : 0.0f;
            for (int c = 0; c < channels; c++)
            {
                const int plane = planar ? c : 0;
                // Interleaved stereo puts sample 3 of channel 1 in slot 3 · 2 + 1 = 7; a planar
                // format puts it in slot 3 of plane 1.
                const size_t slot = planar ? static_cast<size_t>(i) : static_cast<size_t>(i) * channels + c;
                unsigned char* base = audioFrame->extended_data[plane];
                switch (packed)
                {
                case AV_SAMPLE_FMT_FLT:
                    reinterpret_cast<float*>(base)[slot] = value;
                    break;
                case AV_SAMPLE_FMT_S16:
                    // The samples have to lie within −1 to 1, as a larger value would not fit the
                    // integer type. The click's peak of 0.8 becomes 26213.
                    reinterpret_cast<int16_t*>(base)[slot] = static_cast<int16_t>(value * 32767);
                    break;
                case AV_SAMPLE_FMT_S32:
                    reinterpret_cast<int32_t*>(base)[slot] = static_cast<int32_t>(value * 2147483647.0);
                    break;
                default:
                    break;
                }
            }
        }
    }

    // Encodes sound up to the given sample (or all of it).
    bool writeSoundUpTo(size_t endSample)
    {
        if (!audioEncoder)
            return true;
        endSample = std::min(endSample, sound.size());
        // Sound goes out in whole chunks and may run a little ahead. At 30 fps, 48000 Hz and 1024
        // samples, the first frame asks for 1600 samples and two chunks bring 2048; the second
        // asks for 3200 and two more bring 4096.
        while (static_cast<size_t>(nextSample) < endSample)
        {
            const int count = samplesPerFrame;
            // The encoder may still hold a reference to the previous chunk, so the frame lets go
            // of it and gets a new buffer instead of being overwritten.
            av_frame_unref(audioFrame);
            audioFrame->format = audioEncoder->sample_fmt;
            av_channel_layout_copy(&audioFrame->ch_layout, &audioEncoder->ch_layout);
            audioFrame->sample_rate = spec.sampleRate;
            audioFrame->nb_samples = count;
            if (av_frame_get_buffer(audioFrame, 0) < 0)
                return fail("cannot allocate sound");
            fillSamples(count);
            audioFrame->pts = nextSample;
            nextSample += count;
            if (!encode(audioEncoder, audioStream, audioFrame))
                return false;
        }
        return true;
    }

    bool writeFrame(const cv::Mat& bgr)
    {
        if (!opened)
            return fail("not open");
        if (bgr.type() != CV_8UC3 || bgr.cols != spec.width || bgr.rows != spec.height)
            return fail("frame of the wrong size or type");
        // The encoder can keep earlier pictures for B-frames. This call gives the frame a buffer
        // of its own if the old one is still shared; drawing into a shared one would alter
        // pictures waiting to be encoded.
        if (av_frame_make_writable(videoFrame) < 0)
            return fail("frame not writable");
        const uint8_t* source[1] = {bgr.data};
        const int steps[1] = {static_cast<int>(bgr.step)};
        sws_scale(scaler, source, steps, 0, spec.height, videoFrame->data, videoFrame->linesize);
        videoFrame->pts = nextFrame;
        if (spec.timeScale > 0)
        {
            // Ticks per frame: a time scale of 90000 at 30 fps gives 3000.
            const double period = double(spec.timeScale) * spec.fpsDen / spec.fpsNum;
            // The first frame stays at 0: a negative stamp would make the container hide it.
            const double shift = spec.jitter > 0 && nextFrame > 0 ? jitterDraw(jitterRandom) * spec.jitter : 0.0;
            // The jitter is a fraction of the frame period: frame 2 with a shift of 0.1 lands at
            // 2.1 · 3000 = 6300. Below 0.5 two neighbours cannot change places, which matters
            // because encoders expect rising stamps.
            videoFrame->pts = std::llround((nextFrame + shift) * period);
            // Explicit stamps, given in ticks, replace the computed ones for as many frames as the
            // list covers; later frames fall back to the regular or jittered time.
            if (static_cast<size_t>(nextFrame) < spec.stamps.size())
                videoFrame->pts = spec.stamps[nextFrame];
        }
        nextFrame++;
        if (!encode(videoEncoder, videoStream, videoFrame))
            return false;
        const double seconds = double(nextFrame) * spec.fpsDen / spec.fpsNum;
        // The sound follows the picture frame by frame, so the muxer never has to hold back a long
        // stretch of one stream while waiting for the other.
        return writeSoundUpTo(static_cast<size_t>(seconds * spec.sampleRate));
    }

    bool close()
    {
        if (!opened)
            return fail("not open");
        // The rest of the sound goes first, then both encoders are drained, then the trailer is
        // written. Each call stands left of && ok, so it runs even after an earlier step has
        // failed and the result still reports that failure.
        bool ok = writeSoundUpTo(sound.size());
        ok = encode(videoEncoder, videoStream, nullptr) && ok;
        if (audioEncoder)
            ok = encode(audioEncoder, audioStream, nullptr) && ok;
        ok = av_write_trailer(output) >= 0 && ok;
        release();
        return ok;
    }

    TestVideoSpec spec;
    std::mt19937 jitterRandom;
    std::uniform_real_distribution<double> jitterDraw{-1.0, 1.0};
    AVFormatContext* output = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVCodecContext* videoEncoder = nullptr;
    AVCodecContext* audioEncoder = nullptr;
    AVFrame* videoFrame = nullptr;
    AVFrame* audioFrame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    std::vector<float> sound;
    int samplesPerFrame = 1024;
    long long nextFrame = 0;
    // Counts whole chunks, padding included, so it can end beyond the size of the track.
    long long nextSample = 0;
    bool opened = false;
    std::string error;
};

TestVideoWriter::TestVideoWriter() : impl(new Impl) {}

TestVideoWriter::~TestVideoWriter() = default;

bool TestVideoWriter::open(const std::string& path, const TestVideoSpec& spec, std::string* error)
{
    const bool ok = impl->open(path, spec);
    if (!ok)
    {
        // A failed open leaves the writer closed, so later calls answer "not open" until another
        // open succeeds.
        if (error)
            *error = impl->error;
        impl->release();
    }
    return ok;
}

bool TestVideoWriter::writeFrame(const cv::Mat& bgr)
{
    return impl->writeFrame(bgr);
}

bool TestVideoWriter::close()
{
    return impl->close();
}

const std::string& TestVideoWriter::lastError() const
{
    return impl->error;
}

// On failure a partial file can remain at the path; removing it is left to the caller, as
// barcodeVideoFixture does.
bool writeBarcodeVideo(const std::string& path, const TestVideoSpec& spec, std::string* error)
{
    TestVideoWriter writer;
    if (!writer.open(path, spec, error))
        return false;
    for (int i = 0; i < spec.frameCount; i++)
    {
        if (!writer.writeFrame(renderBarcodeFrame(spec, i)))
        {
            if (error)
                *error = writer.lastError();
            return false;
        }
    }
    if (!writer.close())
    {
        if (error)
            *error = writer.lastError();
        return false;
    }
    return true;
}

std::string barcodeVideoFixture(const std::string& directory, const std::string& name,
                                const TestVideoSpec& spec, std::string* error)
{
    namespace fs = std::filesystem;
    // Bump when the generator's output changes, so stale fixtures are not reused.
    const std::string generation = "g2-";
    const fs::path target = fs::path(directory) / (generation + name);
    std::error_code ignored;
    // Only the name identifies a fixture. The spec is not compared with the existing file, so
    // different specs need different names.
    if (fs::exists(target, ignored))
        return target.string();
    fs::create_directories(directory, ignored);
    // The process number keeps test programs running in parallel from writing to the same partial
    // file, and the name stays last so that its extension still selects the container. Both files
    // share a directory, so the rename does not cross file systems.
    const fs::path partial =
        fs::path(directory) / ("partial-" + std::to_string(getpid()) + "-" + generation + name);
    if (!writeBarcodeVideo(partial.string(), spec, error))
    {
        fs::remove(partial, ignored);
        return std::string();
    }
    std::error_code renamed;
    fs::rename(partial, target, renamed);
    if (renamed)
    {
        if (error)
            *error = renamed.message();
        fs::remove(partial, ignored);
        return std::string();
    }
    return target.string();
}

std::string phoneStampedVideoFixture(const std::string& directory, const std::string& name,
                                     const TestVideoSpec& spec, std::string* error, int lostFrame)
{
    // A negative frame number means that no frame is lost.
    return phoneStampedVideoFixture(directory, name, spec, error,
                                    lostFrame >= 0 ? std::vector<int>{lostFrame} : std::vector<int>{});
}

// Re-encodes the evenly stamped fixture with the ffmpeg program, moving each stamp by up to 12 ms
// either way and leaving out the listed frames. The sound is copied unchanged. The file name
// records the lost frames but not the spec.
std::string phoneStampedVideoFixture(const std::string& directory, const std::string& name,
                                     const TestVideoSpec& spec, std::string* error,
                                     const std::vector<int>& lostFrames)
{
    namespace fs = std::filesystem;
    const std::string even = barcodeVideoFixture(directory, "even-" + name, spec, error);
    if (even.empty())
        return std::string();
    std::string lost, dropped;
    for (int frame : lostFrames)
    {
        lost += (lost.empty() ? "lost" : "_") + std::to_string(frame);
        // Frames 3 and 7 give the name part "lost3_7" and the expression eq(n\,3)+eq(n\,7), which
        // is nonzero for exactly these frames; not() then keeps the others. The backslash stops
        // the filter parser from taking the comma as the start of another filter.
        dropped += (dropped.empty() ? "" : "+") + std::string("eq(n\\,") + std::to_string(frame) + ")";
    }
    if (!lost.empty())
        lost += "-";
    const fs::path target = fs::path(directory) / ("jitter12ms-" + lost + name);
    std::error_code ignored;
    if (fs::exists(target, ignored))
        return target.string();
    const fs::path partial =
        fs::path(directory) / ("partial-" + std::to_string(getpid()) + "-" + target.filename().string());
    const std::string select = dropped.empty() ? "" : "select=not(" + dropped + "),";
    // Without a start offset the first stamp is 0 and a shift could make it negative, so the
    // factor cancels the shift for frame 0. With a positive offset the first frame is shifted too.
    const std::string firstInPlace = spec.startOffset > 0 ? "" : "gt(N\\,0)*";
    // The random value minus 0.5, times 0.024, is a shift in seconds within ±0.012; dividing by TB
    // turns it into ticks. Passthrough and the 1/90000 time base preserve the uneven stamps, which
    // a constant frame rate would even out, and copyts preserves the start offset.
    const std::string command = "ffmpeg -v error -nostdin -y -copyts -i '" + even + "' -vf '" + select +
                                "setpts=PTS+" + firstInPlace +
                                "(random(0)-0.5)*0.024/TB' -fps_mode passthrough "
                                "-enc_time_base 1:90000 -video_track_timescale 90000 -c:v libx264 -crf 16 "
                                "-g 30 -c:a copy '" +
                                partial.string() + "'";
    return madeBy(command, partial, target, error);
}

// Copies the streams into another container without encoding them again, next to the source and
// under the same base name.
std::string remuxedVideoFixture(const std::string& source, const std::string& extension, std::string* error)
{
    namespace fs = std::filesystem;
    const fs::path target = fs::path(source).replace_extension(extension);
    std::error_code ignored;
    // An empty source is the failure result of the other fixture functions. It is passed on as it
    // is, so calls can be nested and the first error text survives.
    if (source.empty() || fs::exists(target, ignored))
        return source.empty() ? std::string() : target.string();
    const fs::path partial =
        target.parent_path() / ("partial-" + std::to_string(getpid()) + "-" + target.filename().string());
    const std::string command =
        "ffmpeg -v error -nostdin -y -i '" + source + "' -c copy '" + partial.string() + "'";
    return madeBy(command, partial, target, error);
}

} // namespace testsupport
