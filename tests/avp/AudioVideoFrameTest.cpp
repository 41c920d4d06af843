/*
 * Checks how a frame allocates, shares and drops its pixel or sample memory, and which fields each
 * of these steps resets. Frames are made through `create` or as views over planes from elsewhere,
 * then compared field by field, with `expectEmpty` as the common yardstick for default, refused
 * and released frames. Ownership is followed through the use count of `sdata` and through plane
 * addresses, which tell a kept block from a new one. The large-frame test also asks the system
 * about huge pages, so parts of it depend on the build and the machine.
 */
#include "AudioVideoFrame.h"
#include "HugePages.h"
#include "LargeBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using avp::AudioVideoFrame;

namespace
{

// Takes the remainder of the address, so `alignment` must not be zero. An alignment of 1 accepts
// any pointer.
bool isAligned(const void* p, std::uintptr_t alignment)
{
    return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

// The empty state uses -1 for types, time stamp and index, where 0 could be a real value, and 0
// for sizes, counts and layout. The checks are non-fatal, so one run reports every field that
// differs.
void expectEmpty(const AudioVideoFrame& f)
{
    EXPECT_FALSE(f.sdata);
    for (int i = 0; i < 8; i++)
    {
        EXPECT_EQ(f.data[i], nullptr) << i;
        EXPECT_EQ(f.steps[i], 0) << i;
    }
    EXPECT_EQ(f.mediaType, -1);
    EXPECT_EQ(f.pixelType, -1);
    EXPECT_EQ(f.width, 0);
    EXPECT_EQ(f.height, 0);
    EXPECT_EQ(f.sampleType, -1);
    EXPECT_EQ(f.numChannels, 0);
    EXPECT_EQ(f.channelLayout, 0);
    EXPECT_EQ(f.numSamples, 0);
    EXPECT_EQ(f.timeStamp, -1);
    EXPECT_EQ(f.frameIndex, -1);
}

} // namespace

TEST(AudioVideoFrame, DefaultAndNullConstructedFramesAreEmpty)
{
    expectEmpty(AudioVideoFrame());
    // With null planes and steps and media type -1, the constructor has to end in the same state
    // as the default one.
    expectEmpty(AudioVideoFrame(nullptr, nullptr, -1, -1, 0, 0, -1, 0, 0, 0, -1, -1));
}

// One row of the table below. When `ok` is false the test stops at the empty check, so the last
// three fields of such a row are not read.
struct VideoCreateCase
{
    int pixelType;
    int width, height;
    bool ok;
    int planes;    // planes expected non-null
    int step0;     // expected steps[0], or 0 to skip the check
    int alignment; // expected alignment of plane 0
};

TEST(AudioVideoFrame, VideoCreateTable)
{
    // The packed steps are width times bytes per pixel, rounded up to 128: 1920 * 3 = 5760 is
    // already 45 * 128, while a single 4-byte pixel still takes a 128-byte row.
    const VideoCreateCase cases[] = {
        {avp::PixelTypeBGR24, 1000, 10, true, 1, 3072, 128},  // 3000 rounded up to 128
        {avp::PixelTypeBGR0, 1920, 960, true, 1, 7680, 128},  // no padding
        {avp::PixelTypeBGR24, 1920, 960, true, 1, 5760, 128}, // no padding
        {avp::PixelTypeBGR0, 1, 1, true, 1, 128, 128},
        {avp::PixelTypeBGR24, 0, 10, false, 0, 0, 1},
        {avp::PixelTypeBGR0, 10, -1, false, 0, 0, 1},
        {avp::PixelTypeYUV420P, 64, 48, true, 3, 64, 16},
        {avp::PixelTypeNV12, 66, 48, true, 2, 0, 16},
        {avp::PixelTypeYUV420P, 0, 48, false, 0, 0, 1},
        {100000, 16, 16, false, 0, 0, 1}, // not an FFmpeg pixel format
    };
    for (const VideoCreateCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "pixelType " << c.pixelType << " " << c.width << "x" << c.height);
        AudioVideoFrame f;
        // A stamp set beforehand shows that `create` resets it to -1, both when it succeeds and
        // when it refuses.
        f.timeStamp = 5;
        ASSERT_EQ(f.create(c.pixelType, c.width, c.height), c.ok);
        if (!c.ok)
        {
            expectEmpty(f);
            continue;
        }
        EXPECT_EQ(f.mediaType, 1);
        EXPECT_EQ(f.pixelType, c.pixelType);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.sampleType, -1);
        EXPECT_EQ(f.timeStamp, -1);
        EXPECT_EQ(f.frameIndex, -1);
        ASSERT_TRUE(f.sdata);
        EXPECT_EQ(f.data[0], f.sdata.get());
        EXPECT_TRUE(isAligned(f.data[0], c.alignment));
        if (c.step0)
        {
            EXPECT_EQ(f.steps[0], c.step0);
        }
        // Checked in both directions: planes the format uses must be set, and those beyond must be
        // null with a zero step.
        for (int i = 0; i < 8; i++)
        {
            EXPECT_EQ(f.data[i] != nullptr, i < c.planes) << "plane " << i;
            if (i >= c.planes)
            {
                EXPECT_EQ(f.steps[i], 0) << "step " << i;
            }
        }
        // The whole block is writable (AddressSanitizer checks the bounds).
        if (c.planes == 1)
            f.data[0][static_cast<size_t>(f.steps[0]) * f.height - 1] = 1;
    }
}

TEST(AudioVideoFrame, NV12AndYUV420PPlanesFollowEachOther)
{
    AudioVideoFrame f;
    ASSERT_TRUE(f.create(avp::PixelTypeNV12, 64, 32));
    EXPECT_EQ(f.data[1], f.data[0] + f.steps[0] * 32);
    EXPECT_GE(f.steps[1], 64);
    ASSERT_TRUE(f.create(avp::PixelTypeYUV420P, 64, 32));
    EXPECT_EQ(f.data[1], f.data[0] + f.steps[0] * 32);
    // Chroma has half the rows in 4:2:0, so the second plane spans 32 / 2 = 16 rows before the
    // third begins.
    EXPECT_EQ(f.data[2], f.data[1] + f.steps[1] * 16);
}

TEST(AudioVideoFrame, RecreateKeepsOrReplacesTheBlock)
{
    AudioVideoFrame f;
    ASSERT_TRUE(f.create(avp::PixelTypeBGR24, 40, 30));
    unsigned char* first = f.data[0];
    f.data[0][0] = 77;
    f.timeStamp = 1000;
    f.frameIndex = 3;
    // This second owner keeps the first block alive, so the address comparisons below cannot be
    // fooled by a freed block being handed out again.
    AudioVideoFrame copy = f;

    // The same format and size reuse the block and reset only the stamp and index. As the block is
    // still shared, pixels written through `f` now would show in `copy` too.
    ASSERT_TRUE(f.create(avp::PixelTypeBGR24, 40, 30));
    EXPECT_EQ(f.data[0], first);
    EXPECT_EQ(f.timeStamp, -1);
    EXPECT_EQ(f.frameIndex, -1);
    EXPECT_EQ(f.sdata.use_count(), 2); // kept although shared

    // One more pixel of width replaces the block although the byte size stays equal: 40 * 3 = 120
    // and 41 * 3 = 123 both round up to a step of 128. The dimensions decide, not the space
    // needed.
    ASSERT_TRUE(f.create(avp::PixelTypeBGR24, 41, 30));
    EXPECT_NE(f.sdata.get(), copy.sdata.get());
    EXPECT_EQ(copy.sdata.use_count(), 1);
    EXPECT_EQ(copy.data[0], first);
    EXPECT_EQ(copy.data[0][0], 77); // the old block lives on in the copy
}

// A render's pools hold dozens of panorama-sized frames, each touched first by the render: they
// live on huge pages of their own, one fault per 2 MB instead of one per 4 kB.
TEST(AudioVideoFrame, PanoramaSizedFramesLiveOnHugePagesOfTheirOwn)
{
    if (!kLargeBlocksMapped)
        GTEST_SKIP() << "under the sanitizers frames come from the heap";
    struct Case
    {
        int pixelType, width, height;
    };
    // The last row is 1024 * 4 * 1024 = 4194304 bytes, so it pins the boundary itself as belonging
    // to the large side.
    const Case cases[] = {
        {avp::PixelTypeBGR24, 3840, 1920}, // a panorama
        {avp::PixelTypeBGR24, 1440, 1440}, // a camera's frame
        {avp::PixelTypeBGR0, 1024, 1024},  // exactly the threshold
    };
    for (const Case& c : cases)
    {
        AudioVideoFrame f;
        ASSERT_TRUE(f.create(c.pixelType, c.width, c.height)) << c.width;
        EXPECT_TRUE(isAligned(f.data[0], 2 << 20)) << c.width;
        const size_t size = size_t(f.steps[0]) * c.height;
        // Writes to every page of the block, padding included, so a mapping shorter than step
        // times height would fail here.
        std::memset(f.data[0], 0x5a, size);
        const AudioVideoFrame copy = f;
        f = AudioVideoFrame();
        EXPECT_EQ(copy.data[0][size - 1], 0x5a) << c.width; // the copy keeps the block
        // Without transparent huge pages only the eligibility check is left out; alignment and
        // shared ownership have been tested by now.
        if (transparentHugePagesOff())
            continue;
        const int eligible = hugePageEligible(copy.data[0]);
        // A negative answer is no verdict and passes; only 0 or above is held to 1.
        if (eligible >= 0)
        {
            EXPECT_EQ(eligible, 1) << c.width;
        }
    }
}

TEST(AudioVideoFrame, CopiesShareTheOwner)
{
    AudioVideoFrame f;
    ASSERT_TRUE(f.create(avp::PixelTypeBGR0, 8, 8));
    EXPECT_EQ(f.sdata.use_count(), 1);
    {
        // The inner scope destroys `copy` and `assigned`, so the count read after it shows that
        // destructors give back their share.
        AudioVideoFrame copy(f);
        EXPECT_EQ(f.sdata.use_count(), 2);
        EXPECT_EQ(copy.data[0], f.data[0]);
        EXPECT_EQ(copy.steps[0], f.steps[0]);
        AudioVideoFrame assigned;
        assigned = copy;
        EXPECT_EQ(f.sdata.use_count(), 3);
        // Gives up only this frame's share: the count falls from 3 to 2 and the other two keep
        // their planes.
        assigned.release();
        expectEmpty(assigned);
        EXPECT_EQ(f.sdata.use_count(), 2);
    }
    EXPECT_EQ(f.sdata.use_count(), 1);
}

TEST(AudioVideoFrame, AudioCreatePlanarAndPacked)
{
    AudioVideoFrame planar;
    ASSERT_TRUE(planar.create(AV_SAMPLE_FMT_FLTP, 2, 3, 1024));
    EXPECT_EQ(planar.mediaType, 0);
    EXPECT_EQ(planar.pixelType, -1);
    EXPECT_EQ(planar.numSamples, 1024);
    EXPECT_EQ(planar.channelLayout, 3);
    // 1024 float samples take 4096 bytes per channel. The step may be larger because of padding,
    // so the next plane is located by the step, not by the sample count.
    EXPECT_GE(planar.steps[0], 4096);
    EXPECT_EQ(planar.data[1], planar.data[0] + planar.steps[0]);
    EXPECT_EQ(planar.data[2], nullptr);
    // One step serves all audio planes; code walking planar audio must use `steps[0]` for each
    // channel.
    for (int i = 1; i < 8; i++)
        EXPECT_EQ(planar.steps[i], 0);
    planar.data[1][planar.steps[0] - 1] = 1; // last byte of the last plane is inside the block

    // Same format, another layout: the block stays, the layout follows.
    unsigned char* block = planar.data[0];
    ASSERT_TRUE(planar.create(AV_SAMPLE_FMT_FLTP, 2, 4, 1024));
    EXPECT_EQ(planar.data[0], block);
    EXPECT_EQ(planar.channelLayout, 4);

    AudioVideoFrame packed;
    ASSERT_TRUE(packed.create(AV_SAMPLE_FMT_S16, 2, 3, 1024));
    // Packed samples are interleaved in one plane: 1024 samples * 2 channels * 2 bytes = 4096.
    EXPECT_EQ(packed.steps[0], 4096);
    EXPECT_NE(packed.data[0], nullptr);
    EXPECT_EQ(packed.data[1], nullptr);
}

TEST(AudioVideoFrame, AudioCreateRefusals)
{
    struct Case
    {
        int sampleType, channels, samples;
    } cases[] = {
        {AV_SAMPLE_FMT_S16P, 9, 1024}, // planar beyond 8 planes
        {-1, 2, 1024},
        {1000, 2, 1024},
        {AV_SAMPLE_FMT_S16, 0, 1024},
        {AV_SAMPLE_FMT_S16, 2, 0},
    };
    for (const Case& c : cases)
    {
        AudioVideoFrame f;
        // The layout of 0 is not what causes these refusals: the 9-channel packed frame below is
        // accepted with it.
        EXPECT_FALSE(f.create(c.sampleType, c.channels, 0, c.samples))
            << c.sampleType << " " << c.channels << " " << c.samples;
        expectEmpty(f);
    }
    AudioVideoFrame packed;
    EXPECT_TRUE(packed.create(AV_SAMPLE_FMT_S16, 9, 0, 16)); // packed audio has no plane limit
}

TEST(AudioVideoFrame, ViewConstructorsCopyOnlyTheirPlanes)
{
    unsigned char bytes[8][4];
    unsigned char* planes[8];
    int steps[8];
    // Each plane and step gets a distinct value, so an entry copied to the wrong slot is noticed.
    // The bytes stay uninitialized because only addresses are compared.
    for (int i = 0; i < 8; i++)
    {
        planes[i] = bytes[i];
        steps[i] = 10 + i;
    }

    AudioVideoFrame video(planes, steps, 1, avp::PixelTypeYUV420P, 4, 2, -1, 0, 0, 0, 40, 1);
    EXPECT_FALSE(video.sdata);
    for (int i = 0; i < 8; i++)
    {
        // A video view takes the first four planes and steps, even though this pixel format uses
        // three; the rest are cleared.
        EXPECT_EQ(video.data[i], i < 4 ? planes[i] : nullptr);
        EXPECT_EQ(video.steps[i], i < 4 ? steps[i] : 0);
    }

    AudioVideoFrame audio(planes, steps, 0, -1, 0, 0, AV_SAMPLE_FMT_S16P, 8, 0, 2, 40, 1);
    for (int i = 0; i < 8; i++)
    {
        EXPECT_EQ(audio.data[i], planes[i]);
        // An audio view takes all eight planes but only the first step, matching what `create`
        // sets up for audio.
        EXPECT_EQ(audio.steps[i], i == 0 ? steps[0] : 0);
    }

    // Media type 2 is neither audio (0) nor video (1): no plane or step is taken, yet the
    // descriptive fields are stored as given.
    AudioVideoFrame other(planes, steps, 2, 5, 4, 2, 1, 2, 3, 4, 40, 1);
    for (int i = 0; i < 8; i++)
    {
        EXPECT_EQ(other.data[i], nullptr);
        EXPECT_EQ(other.steps[i], 0);
    }
    EXPECT_EQ(other.mediaType, 2);
    EXPECT_EQ(other.pixelType, 5);
    EXPECT_EQ(other.numSamples, 4);
    EXPECT_EQ(other.timeStamp, 40);

    AudioVideoFrame audio2(planes, 64, AV_SAMPLE_FMT_FLT, 2, 3, 100, 7, 8);
    EXPECT_EQ(audio2.mediaType, 0);
    EXPECT_EQ(audio2.pixelType, -1);
    EXPECT_EQ(audio2.steps[0], 64);
    EXPECT_EQ(audio2.data[7], planes[7]);
    EXPECT_EQ(audio2.numSamples, 100);

    // Null planes do not stop the steps from being copied, so a nonzero step does not prove that
    // there is data.
    AudioVideoFrame video2(nullptr, steps, avp::PixelTypeBGR24, 4, 2, 9, 10);
    EXPECT_EQ(video2.mediaType, 1);
    EXPECT_EQ(video2.sampleType, -1);
    EXPECT_EQ(video2.data[0], nullptr);
    EXPECT_EQ(video2.steps[3], steps[3]);
    EXPECT_EQ(video2.frameIndex, 10);

    // A view with an owner's format is not an owner: create allocates its own block.
    ASSERT_TRUE(video2.create(avp::PixelTypeBGR24, 4, 2));
    // Format and size already match here, so a reuse test based on them alone would leave the
    // frame without memory; the missing owner has to force an allocation.
    EXPECT_TRUE(video2.sdata);
}
