/*
 * Feeds audio frames of varying length to an FFmpeg encoder and writes the packets to an output
 * context. AudioStreamWriter::writeFrame converts its input with the resampler to the format the
 * encoder took, AudioSampleBuffer regroups the result into frames of the encoder's fixed size, and
 * each full frame goes through encodeAndWrite to the muxer. A successful open has to come before
 * writeFrame. The close method can drain the encoder, and it returns the object to the state open
 * starts from. Stream creation and encoding are free functions that take the operation name for
 * their messages.
 */
#include "StreamWriter.h"

#include <strings.h>

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace avp
{

namespace
{

// Bytes of one sample of one channel. Formats not listed give 0, which copyAudioSamples takes as a
// reason to copy nothing.
int bytesPerSampleOf(int sampleType)
{
    switch (sampleType)
    {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
        return 1;
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
        return 2;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
        return 8;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_S32P:
    case AV_SAMPLE_FMT_FLTP:
        return 4;
    default:
        return 0;
    }
}

// Relies on the order of AVSampleFormat, where U8P to DBLP are contiguous. The 64-bit integer
// formats come after DBLP and so count as not planar here; bytesPerSampleOf does not know them
// either.
bool isPlanar(int sampleType)
{
    return sampleType >= AV_SAMPLE_FMT_U8P && sampleType <= AV_SAMPLE_FMT_DBLP;
}

bool endsWithNoCase(const char* text, const char* suffix)
{
    const size_t length = std::strlen(text), suffixLength = std::strlen(suffix);
    // The length test comes first so that the pointer never moves before the start of text.
    // "Clip.FLV" with suffix "flv" compares from offset 8 - 3 = 5.
    return length >= suffixLength && strcasecmp(text + length - suffixLength, suffix) == 0;
}

// The layout's bit mask as the frame record keeps it (low 32 bits); 0 for layouts without one.
int maskOf(const AVChannelLayout& layout)
{
    // The mask is a member of a union and holds a mask for the native order; a custom order keeps
    // a channel map in the same place.
    return layout.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<int>(layout.u.mask) : 0;
}

std::string describe(const AVChannelLayout& layout)
{
    // Zeroed beforehand, so a failed description yields an empty string; a long one is cut to fit
    // the 64 bytes.
    char text[64] = {};
    av_channel_layout_describe(&layout, text, sizeof(text));
    return text;
}

} // namespace

StreamWriter::~StreamWriter() = default;

bool StreamWriter::writeFrame(const AudioVideoFrame&)
{
    return false;
}

void StreamWriter::close(bool) {}

// ---------------------------------------------------------------------------------------------

bool AudioSampleBuffer::init(unsigned char* const* destination, int sampleRate, int sampleType,
                             int numChannels, int frameSize)
{
    *this = AudioSampleBuffer();
    // The reset above has already happened, so a refused init leaves nothing from an earlier use.
    if (sampleType == -1)
        return false;
    sampleRate_ = sampleRate;
    sampleType_ = sampleType;
    bytesPerSample_ = bytesPerSampleOf(sampleType);
    destinationSamples_ = frameSize;
    numChannels_ = numChannels;
    // Has to follow the assignments of sampleType_ and numChannels_, from which setDestination
    // works out how many planes are in use.
    setDestination(destination);
    destinationPosition_ = 0;
    ready_ = true;
    return true;
}

// Stores the plane pointers, not the memory, so it must be called again whenever the destination
// frame gets new buffers. The fill position stays as it is. Interleaved formats use plane 0 alone,
// and unused entries become null.
void AudioSampleBuffer::setDestination(unsigned char* const* destination)
{
    const int planes = isPlanar(sampleType_) ? std::min(numChannels_, 8) : 1;
    for (int i = 0; i < 8; i++)
        destination_[i] = destination && i < planes ? destination[i] : nullptr;
}

// Points the buffer at a new run of samples without copying them; the memory must stay valid until
// fillFrame has used the run up. Whatever was unread of the previous run is forgotten, while
// samples already copied to the destination stay and are continued.
bool AudioSampleBuffer::setSource(unsigned char* const* source, int sampleRate, int sampleType,
                                  int numChannels, int numSamples, long long int timeStamp)
{
    if (sampleRate != sampleRate_ || sampleType != sampleType_ || numChannels != numChannels_)
    {
        // A run in another format must not be joined to the partly filled frame, so fillFrame gets
        // no source until a matching run arrives.
        hasSource_ = false;
        return false;
    }
    const int planes = isPlanar(sampleType_) ? std::min(numChannels_, 8) : 1;
    for (int i = 0; i < 8; i++)
        source_[i] = source && i < planes ? source[i] : nullptr;
    sourcePosition_ = 0;
    sourceSamples_ = numSamples;
    sourceTimeStamp_ = timeStamp;
    hasSource_ = true;
    return true;
}

// Returns true each time the destination frame is full, so callers loop until false. With frames
// of 1024 and runs of 1500 samples, the first run gives one full frame and leaves 476 samples in
// the destination; the second run completes the next frame with its first 548.
bool AudioSampleBuffer::fillFrame()
{
    if (!ready_ || !hasSource_ || sourcePosition_ >= sourceSamples_)
        return false;
    const int remaining = sourceSamples_ - sourcePosition_;
    const int room = destinationSamples_ - destinationPosition_;
    // Strictly less: a run that exactly fills the frame takes the path below and reports it, and
    // the next call then ends at the first test.
    if (remaining < room)
    {
        copyAudioSamples(source_, sourcePosition_, destination_, destinationPosition_, sampleType_,
                         numChannels_, remaining);
        sourcePosition_ += remaining;
        destinationPosition_ += remaining;
        return false;
    }
    copyAudioSamples(source_, sourcePosition_, destination_, destinationPosition_, sampleType_, numChannels_,
                     room);
    sourcePosition_ += room;
    // The next call writes from the start of the destination again, so the caller has to use the
    // full frame before calling once more. In the example of 1500-sample runs, the second frame
    // ends at source position 548 and starts at 548 - 1024 = -476, which at 48000 Hz is about 9917
    // microseconds before the run's time stamp.
    destinationPosition_ = 0;
    // The frame's first sample may lie in an earlier run: count back from this run's start.
    frameTimeStamp_ = static_cast<long long int>(
        double(sourcePosition_ - destinationSamples_) / sampleRate_ * 1000000 + sourceTimeStamp_ + 0.5);
    return true;
}

// Offsets and numSamples count samples per channel, not bytes. Source and destination must share
// the format and must not overlap, since memcpy does the work.
void copyAudioSamples(unsigned char* const* source, int sourceOffset, unsigned char* const* destination,
                      int destinationOffset, int sampleType, int numChannels, int numSamples)
{
    const size_t bytes = static_cast<size_t>(bytesPerSampleOf(sampleType));
    if (numSamples <= 0 || bytes == 0)
        return;
    if (!isPlanar(sampleType))
    {
        // Interleaved channels lie side by side in plane 0, so one copy moves them together. For
        // 16-bit stereo frameBytes is 4, and an offset of 476 samples starts at byte 1904.
        const size_t frameBytes = bytes * numChannels;
        std::memcpy(destination[0] + destinationOffset * frameBytes, source[0] + sourceOffset * frameBytes,
                    frameBytes * numSamples);
        return;
    }
    // Planar channels are copied one by one, up to the 8 planes that AudioSampleBuffer keeps.
    for (int c = 0; c < numChannels && c < 8; c++)
        std::memcpy(destination[c] + destinationOffset * bytes, source[c] + sourceOffset * bytes,
                    bytes * numSamples);
}

// ---------------------------------------------------------------------------------------------

AVStream* addEncoderStream(AVFormatContext* outputContext, const char* encoderName, AVCodecID codecId,
                           AVMediaType mediaType, const char* operation, AVCodecContext** encoder)
{
    *encoder = nullptr;
    const AVCodec* codec = nullptr;
    // With a codec ID the encoder name is tried first and the ID is the fallback. Without an ID
    // the name is ignored and the container's default codec for the media type decides.
    if (codecId != AV_CODEC_ID_NONE)
    {
        if (encoderName)
            codec = avcodec_find_encoder_by_name(encoderName);
        if (!codec)
            codec = avcodec_find_encoder(codecId);
        if (!codec)
        {
            printMessage("Error in %s, could not find encoder '%s' by name and encoder '%s' by ID\n",
                         operation, encoderName ? encoderName : "", avcodec_get_name(codecId));
            return nullptr;
        }
    }
    else
    {
        const bool video = mediaType == AVMEDIA_TYPE_VIDEO;
        const AVCodecID defaultId =
            video ? outputContext->oformat->video_codec : outputContext->oformat->audio_codec;
        codec = defaultId == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(defaultId);
        if (!codec)
        {
            printMessage("Error in %s, could not find encoder '%s' by default AVFormatContext::oformat::%s\n",
                         operation, avcodec_get_name(defaultId), video ? "video_codec" : "audio_codec");
            return nullptr;
        }
    }

    AVStream* stream = avformat_new_stream(outputContext, nullptr);
    // The stream belongs to outputContext, whereas the encoder context passes to the caller, who
    // must free it. The caller's pointer was nulled at the start, so it stays null on failure.
    AVCodecContext* context = stream ? avcodec_alloc_context3(codec) : nullptr;
    if (!context)
    {
        printMessage("Error in %s, could not allocate stream\n", operation);
        return nullptr;
    }
    // nb_streams already counts the new stream, so the first one gets ID 0.
    stream->id = static_cast<int>(outputContext->nb_streams) - 1;
    context->codec_id = codec->id;
    *encoder = context;
    return stream;
}

// Opens an encoder as close to the request as the codec allows. Format, rate and layout are each
// kept if the codec lists them or has no list; otherwise a listed value replaces them. Callers
// must therefore read the real values back from the encoder context, as AudioStreamWriter::open
// does.
AVStream* addAudioStream(AVFormatContext* outputContext, const char* encoderName, AVCodecID codecId,
                         int sampleType, int sampleRate, int channelLayout, int bitRate,
                         AVCodecContext** encoder)
{
    const char* operation = "addAudioStream";
    *encoder = nullptr;
    AVCodecContext* context = nullptr;
    AVStream* stream =
        addEncoderStream(outputContext, encoderName, codecId, AVMEDIA_TYPE_AUDIO, operation, &context);
    if (!stream)
        return nullptr;
    const AVCodec* codec = context->codec;

    int format = sampleType;
    if (codec->sample_fmts)
    {
        bool listed = false;
        // The list ends with AV_SAMPLE_FMT_NONE, and the loop stops at the first match.
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE && !listed; f++)
            listed = *f == sampleType;
        if (!listed)
            format = codec->sample_fmts[0];
    }
    if (format != sampleType)
        printMessage("Info in %s, requested sample format %d, acutal sample format %d\n", operation,
                     sampleType, format);
    context->sample_fmt = static_cast<AVSampleFormat>(format);

    int rate = sampleRate;
    if (codec->supported_samplerates)
    {
        bool listed = false;
        // This list ends with 0. A request for 48000 against a list of 44100, 22050, 0 finds no
        // match and takes 44100.
        for (const int* r = codec->supported_samplerates; *r != 0 && !listed; r++)
            listed = *r == sampleRate;
        if (!listed)
            rate = codec->supported_samplerates[0];
    }
    if (rate != sampleRate)
        printMessage("Info in %s, requested sample rate %d, actual sample rate %d\n", operation, sampleRate,
                     rate);
    context->sample_rate = rate;

    AVChannelLayout requested = {};
    // The cast to uint32_t keeps a set top bit from being sign-extended into the 64-bit mask. A
    // mask that cannot be used, such as 0, leaves an empty layout, which matches no listed one.
    if (av_channel_layout_from_mask(&requested, static_cast<uint32_t>(channelLayout)) < 0)
        requested = AVChannelLayout{};
    const AVChannelLayout* chosen = &requested;
    if (codec->ch_layouts)
    {
        const AVChannelLayout* most = nullptr;
        bool listed = false;
        // Looks for the requested layout and meanwhile remembers the one with the most channels as
        // a substitute; on a tie the earlier entry wins. An entry with no channels ends the list.
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0 && !listed; l++)
        {
            listed = av_channel_layout_compare(l, &requested) == 0;
            if (!most || l->nb_channels > most->nb_channels)
                most = l;
        }
        if (!listed && most)
            chosen = most;
    }
    if (chosen != &requested)
        printMessage("Info in %s, requested channel layout %s(%d), actual channel layout %s(%d)\n", operation,
                     describe(requested).c_str(), maskOf(requested), describe(*chosen).c_str(),
                     maskOf(*chosen));
    // A copy is needed because chosen may point at requested, which is released next.
    av_channel_layout_copy(&context->ch_layout, chosen);
    av_channel_layout_uninit(&requested);

    context->bit_rate = bitRate;
    // Presentation times count samples of the rate the encoder took.
    context->time_base = AVRational{1, rate};
    stream->time_base = context->time_base;
    // Some containers keep the codec's setup data in their own header instead of in the packets.
    // The encoder has to know this before avcodec_open2.
    if (outputContext->oformat->flags & AVFMT_GLOBALHEADER)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    int result = avcodec_open2(context, codec, &options);
    av_dict_free(&options);
    // Copied after opening, because the encoder fills in values such as its extradata at that
    // point, and the muxer reads them from codecpar.
    if (result >= 0)
        result = avcodec_parameters_from_context(stream->codecpar, context);
    if (result < 0)
    {
        printMessage("Error in %s, could not open audio codec: %s\n", operation, errorText(result).c_str());
        avcodec_free_context(&context);
        return nullptr;
    }
    *encoder = context;
    return stream;
}

// Returns a frame the caller owns, or null. With numSamples of 0 the frame carries the format but
// no buffer.
AVFrame* allocAudioFrame(int sampleType, int sampleRate, const AVChannelLayout& channelLayout, int numSamples)
{
    const char* operation = "allocAudioFrame";
    AVFrame* frame = av_frame_alloc();
    if (!frame)
    {
        printMessage("Error in %s, allocating an audio frame\n", operation);
        return nullptr;
    }
    frame->format = sampleType;
    frame->sample_rate = sampleRate;
    frame->nb_samples = numSamples;
    // av_frame_get_buffer sizes the planes from format, layout and sample count, so all three must
    // be set before it runs.
    if (av_channel_layout_copy(&frame->ch_layout, &channelLayout) < 0 ||
        (numSamples > 0 && av_frame_get_buffer(frame, 0) < 0))
    {
        printMessage("Error in %s, allocating an audio buffer\n", operation);
        av_frame_free(&frame);
        return nullptr;
    }
    return frame;
}

// Sends a frame (null: the drain request) and writes every packet the encoder gives; 0 on
// success, 1 on failure or when the drain has finished. Messages name `operation`.
int encodeAndWrite(AVFormatContext* outputContext, AVStream* stream, AVCodecContext* encoder, AVFrame* frame,
                   const char* operation, const char* encodeError, const char* writeError)
{
    int result = avcodec_send_frame(encoder, frame);
    // An encoder that was already told to finish answers a second drain request with end of file,
    // which is no error and prints nothing.
    if (result == AVERROR_EOF && !frame)
        return 1; // drained before
    if (result < 0)
    {
        printMessage(encodeError, operation, errorText(result).c_str());
        return 1;
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return 1;
    // A drain reads all remaining packets in this one call, so it answers 1 even when everything
    // went well. Callers that loop until nonzero stop here.
    int answer = frame ? 0 : 1;
    for (;;)
    {
        result = avcodec_receive_packet(encoder, packet);
        // EAGAIN means the encoder wants more input, end of file that a drain is complete. Reading
        // this far is what lets the next avcodec_send_frame accept a frame.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            break;
        if (result < 0)
        {
            printMessage(encodeError, operation, errorText(result).c_str());
            answer = 1;
            break;
        }
        // Writing the container header may change the stream's time base, so packet times are
        // converted from the encoder's one.
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The muxer takes over the packet's data and leaves the packet blank, which is why one
        // packet serves the whole loop.
        result = av_interleaved_write_frame(outputContext, packet);
        if (result < 0)
        {
            printMessage(writeError, operation, errorText(result).c_str());
            answer = 1;
            break;
        }
    }
    av_packet_free(&packet);
    return answer;
}

int writeAudioFrame(AVFormatContext* outputContext, AVStream* stream, AVCodecContext* encoder, AVFrame* frame)
{
    return encodeAndWrite(outputContext, stream, encoder, frame, "writeAudioFrame",
                          "Error in %s when encoding audio frame: %s\n",
                          "Error in %s, while writing audio frame: %s\n");
}

// ---------------------------------------------------------------------------------------------

AudioStreamWriter::AudioStreamWriter()
    : outputContext_(nullptr), stream_(nullptr), encoder_(nullptr), conversionFrame_(nullptr),
      encoderFrame_(nullptr), resampler_(nullptr), outChannelLayout_()
{
    // close frees the raw pointers, so the initializers above must have nulled them first; it then
    // gives the other fields their idle values.
    close();
}

AudioStreamWriter::~AudioStreamWriter()
{
    close();
}

// Works in a fixed order: the encoder settles the output format, the resampler is built towards
// it, and the frames and the sample buffer take their sizes from it. Each failure leaves the
// writer closed. The firstTimeStamp pointer may be null; otherwise it is kept and must stay valid
// until close.
bool AudioStreamWriter::open(AVFormatContext* outputContext, const std::string& encoderName,
                             bool externalTimeStamps, long long int* firstTimeStamp, int sampleType,
                             int channelLayout, int sampleRate, int bitRate)
{
    const char* operation = "avp::AudioStreamWriter::open";
    close();
    if (!outputContext || !outputContext->oformat)
        return false;

    // Just the exact names "aac" and "mp3" select a codec; other names leave the choice to the
    // container's default. Since the ID carries the choice, addAudioStream gets no name.
    const AVCodecID codecId = encoderName == "aac"   ? AV_CODEC_ID_AAC
                              : encoderName == "mp3" ? AV_CODEC_ID_MP3
                                                     : AV_CODEC_ID_NONE;
    outputContext_ = outputContext;
    inSampleType_ = sampleType;
    inSampleRate_ = sampleRate;
    inChannelLayout_ = channelLayout;
    // One bit per channel: a stereo mask of 3 gives 2.
    inNumChannels_ = av_popcount(static_cast<uint32_t>(channelLayout));

    // FLV supports few sample rates, so 44100 is requested whatever the input rate is, and the
    // resampler bridges the difference. The test looks at the end of the URL as well as at the
    // muxer's name.
    const bool flv = endsWithNoCase(outputContext->url ? outputContext->url : "", "flv") ||
                     strcasecmp(outputContext->oformat->name, "flv") == 0;
    stream_ = addAudioStream(outputContext, nullptr, codecId, sampleType, flv ? 44100 : sampleRate,
                             channelLayout, bitRate, &encoder_);
    if (!stream_)
    {
        printMessage("Error in %s, ould not add audio stream.\n", operation);
        close();
        return false;
    }
    // From here on the encoder's own values count, not the requested ones.
    outSampleType_ = encoder_->sample_fmt;
    outSampleRate_ = encoder_->sample_rate;
    outNumChannels_ = encoder_->ch_layout.nb_channels;
    av_channel_layout_copy(&outChannelLayout_, &encoder_->ch_layout);
    // The sample buffer cuts frames of one fixed size; encoders without one (PCM) cannot be fed.
    frameSize_ = encoder_->frame_size;
    if (frameSize_ <= 0)
    {
        printMessage("Error in %s, audio encoder %s has no fixed frame size, which is not supported\n",
                     operation, encoder_->codec ? encoder_->codec->name : "");
        close();
        return false;
    }

    AVChannelLayout inLayout = {};
    if (av_channel_layout_from_mask(&inLayout, static_cast<uint32_t>(channelLayout)) < 0 ||
        swr_alloc_set_opts2(&resampler_, &outChannelLayout_, static_cast<AVSampleFormat>(outSampleType_),
                            outSampleRate_, &inLayout, static_cast<AVSampleFormat>(inSampleType_),
                            inSampleRate_, 0, nullptr) < 0 ||
        !resampler_)
    {
        av_channel_layout_uninit(&inLayout);
        printMessage("Error in %s, ould not allocate resampler context\n", operation);
        close();
        return false;
    }
    av_channel_layout_uninit(&inLayout);
    // The context must be initialized after its options are set and before the first swr_convert.
    if (swr_init(resampler_) < 0)
    {
        printMessage("Error in %s, failed to initialize the resampling context\n", operation);
        close();
        return false;
    }

    encoderFrame_ = allocAudioFrame(outSampleType_, outSampleRate_, outChannelLayout_, frameSize_);
    // Twice the encoder's frame size is a starting capacity; writeFrame enlarges it when an input
    // frame needs more. If encoderFrame_ is missing this stays null too, so the next test never
    // reaches encoderFrame_->data.
    conversionFrame_ =
        encoderFrame_ ? allocAudioFrame(outSampleType_, outSampleRate_, outChannelLayout_, 2 * frameSize_)
                      : nullptr;
    if (!conversionFrame_ ||
        !sampleBuffer_.init(encoderFrame_->data, outSampleRate_, outSampleType_, outNumChannels_, frameSize_))
    {
        printMessage("Error in %s, could not allocate audio frame\n", operation);
        close();
        return false;
    }
    conversionCapacity_ = 2 * frameSize_;
    microsecondsPerSample_ = 1.0 / outSampleRate_ * 1000000;
    externalTimeStamps_ = externalTimeStamps;
    firstTimeStamp_ = firstTimeStamp;
    return true;
}

// Success means the samples were taken, not that a packet was written: they may wait in the
// resampler, the sample buffer or the encoder. One call can encode no frame or several.
bool AudioStreamWriter::writeFrame(const AudioVideoFrame& frame)
{
    const char* operation = "avp::AudioStreamWriter::writeFrame";
    if (!stream_)
        return false;
    // AudioVideoFrame has no sample rate field, so the rate cannot be compared; the caller must
    // deliver samples at the rate given to open.
    if (!frame.data[0] || frame.mediaType != MediaAudio || frame.numChannels != inNumChannels_ ||
        frame.channelLayout != inChannelLayout_ || frame.sampleType != inSampleType_)
    {
        printMessage(
            "Error in %s, audio frame unmatched, frame data %p, media type %d, require %d, num channels %d, "
            "required %d, channle layout %d, require %d, sample type %d, require %d,  failed to write\n",
            operation, static_cast<const void*>(frame.data[0]), frame.mediaType, int(MediaAudio),
            frame.numChannels, inNumChannels_, frame.channelLayout, inChannelLayout_, frame.sampleType,
            inSampleType_);
        return false;
    }
    if (frame.numSamples <= 0)
        return true;

    // Upper bound for the output: samples still held in the resampler plus the new ones, scaled to
    // the output rate and rounded up. With 16 held and 1024 new at 48000 Hz going to 44100 Hz,
    // 1040 * 44100 / 48000 = 955.5 gives 956.
    const int64_t room = av_rescale_rnd(swr_get_delay(resampler_, inSampleRate_) + frame.numSamples,
                                        outSampleRate_, inSampleRate_, AV_ROUND_UP);
    if (room > conversionCapacity_)
    {
        // The old samples may go: setSource below replaces the sample buffer's pointers before
        // fillFrame reads again. The 32 extra samples spare a new allocation when the need grows
        // slightly.
        av_frame_free(&conversionFrame_);
        conversionFrame_ =
            allocAudioFrame(outSampleType_, outSampleRate_, outChannelLayout_, static_cast<int>(room + 32));
        if (!conversionFrame_)
        {
            // With zero capacity the next call allocates again instead of using the null frame.
            conversionCapacity_ = 0;
            printMessage("Error in %s, could not allocate audio frame\n", operation);
            return false;
        }
        conversionCapacity_ = static_cast<int>(room + 32);
    }
    const uint8_t* input[8];
    for (int i = 0; i < 8; i++)
        input[i] = frame.data[i];
    const int produced =
        swr_convert(resampler_, conversionFrame_->data, static_cast<int>(room), input, frame.numSamples);
    if (produced < 0)
    {
        printMessage("Error in %s, could not convert audio samples\n", operation);
        return false;
    }

    // The first produced sample lies as far behind this frame's first input sample as the
    // resampler's output lags its input.
    const long long int firstSampleTime = static_cast<long long int>(
        (double(outSamples_) / outSampleRate_ - double(inSamples_) / inSampleRate_) * 1000000 +
        frame.timeStamp + 0.5);
    sampleBuffer_.setSource(conversionFrame_->data, outSampleRate_, outSampleType_, outNumChannels_, produced,
                            firstSampleTime);
    // Advanced after firstSampleTime, which needs the totals before this frame. With 1024 samples
    // in at 48000 Hz and 925 out at 44100 Hz so far, the output lags by about 358 microseconds, so
    // a frame stamped 21333 yields a first sample at 20975.
    inSamples_ += frame.numSamples;
    outSamples_ += produced;

    while (sampleBuffer_.fillFrame())
    {
        // Read through the pointer for each frame, so a value stored there after open is
        // respected. At 48000 Hz a frame 20000 microseconds after the origin gets pts 960; without
        // external time stamps pts is the running sample count.
        const long long int origin = firstTimeStamp_ ? *firstTimeStamp_ : 0;
        encoderFrame_->pts =
            externalTimeStamps_
                ? static_cast<long long int>(
                      (sampleBuffer_.frameTimeStamp() - origin) / microsecondsPerSample_ + 0.5)
                : sampleCount_;
        const int failed = writeAudioFrame(outputContext_, stream_, encoder_, encoderFrame_);
        if (failed)
        {
            printMessage("Error in %s, could not write audio frame, sampleCount = %d\n", operation,
                         static_cast<int>(sampleCount_));
            // The count moves on even after a failure, so later frames keep their place in time.
            sampleCount_ += frameSize_;
            return false;
        }
        sampleCount_ += frameSize_;
        // An encoder that kept a reference to the frame's buffer must not see it overwritten.
        if (!av_frame_is_writable(encoderFrame_))
        {
            if (av_frame_make_writable(encoderFrame_) < 0)
            {
                printMessage("Error in %s, could not allocate audio frame\n", operation);
                return false;
            }
            // Becoming writable gave the frame new buffers, and the next fill must go there.
            sampleBuffer_.setDestination(encoderFrame_->data);
        }
    }
    return true;
}

// May be called repeatedly, since the free functions accept null pointers and reset them. The
// stream is merely forgotten because the output context owns it.
void AudioStreamWriter::close(bool drainEncoder)
{
    // Draining writes packets, so it must come before anything is freed and needs an output that
    // is still open.
    if (drainEncoder && outputContext_ && outputContext_->pb && stream_ && encoder_)
    {
        while (writeAudioFrame(outputContext_, stream_, encoder_, nullptr) == 0)
        {}
    }
    av_frame_free(&conversionFrame_);
    av_frame_free(&encoderFrame_);
    swr_free(&resampler_);
    avcodec_free_context(&encoder_);
    av_channel_layout_uninit(&outChannelLayout_);
    outputContext_ = nullptr;
    stream_ = nullptr;
    conversionCapacity_ = 0;
    frameSize_ = 0;
    inSampleType_ = -1;
    inSampleRate_ = 0;
    inNumChannels_ = 0;
    inChannelLayout_ = 0;
    outSampleType_ = -1;
    outSampleRate_ = 0;
    outNumChannels_ = 0;
    inSamples_ = 0;
    outSamples_ = 0;
    sampleCount_ = 0;
    sampleBuffer_ = AudioSampleBuffer();
    externalTimeStamps_ = false;
    firstTimeStamp_ = nullptr;
    microsecondsPerSample_ = 0;
}

} // namespace avp
