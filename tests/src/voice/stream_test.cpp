// The message stream: the record bytes, the reader's stops and failures, and the playback path
// (repeats dropped, mute and debug switches, gaps, bounded concealment while playing).

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/GameObject.h"
#include "support/LogCapture.h"
#include "support/VoiceFixture.h"
#include "voice/VoiceErrors.h"

namespace {

using namespace Brindlecove::VoIP;
using Bytes = std::vector<std::uint8_t>;

// Real Speex frames of a sine at 16 kHz.
std::vector<VoicePacketWrapper> Frames(int count, int rate = 16000) {
    // The whole sine goes into the codec in one call and the frames are then drawn out one at a
    // time. The block is exactly count frame sizes long, so each draw finds a full frame.
    SpeexCodec codec(false, 4);
    const int n = SpeexCodec::FrameSize(rate);
    BigArray<float> block(n * count, n * count);
    // A step of 0.1 radian per sample is about 255 Hz at 16 kHz and half that at 8 kHz. The peak
    // of 0.4 stays well inside the -1 to 1 range.
    for (int i = 0; i < n * count; ++i) block[i] = 0.4f * static_cast<float>(std::sin(i * 0.1));
    codec.OnAudioAvailable(block);
    std::vector<VoicePacketWrapper> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(*codec.GetNextEncodedFrame(rate));
        // The index is overwritten so that each batch counts 0, 1, 2 and so on, whatever the codec
        // assigned. Tests about gaps and repeats build on this numbering.
        frames.back().Index = static_cast<std::uint64_t>(i);
    }
    return frames;
}

Bytes Stream(const std::vector<VoicePacketWrapper>& frames) {
    auto list = FastList<std::uint8_t>::Obtain();
    for (const auto& f : frames) f.AppendRecord(*list);
    // The bytes are copied out before the list is released, since a released list may no longer be
    // used here.
    Bytes b = list->ToArray();
    list->Release();
    return b;
}

TEST(VoicePacketWrapperTest, RecordsAreWrittenByteForByte) {
    VoicePacketWrapper frame = VoicePacketWrapper::FromHz(5, 16000, Bytes(32, 0xAB));
    Bytes record = frame.GetSampleData();
    ASSERT_EQ(record.size(), 42u);
    // The first byte is the length of the whole record, 10 header bytes plus 32 of sound, which is
    // 42. The index 5 follows in eight bytes, lowest first, and then the rate in kHz: 16000 Hz is
    // written as 16.
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 10), (Bytes{42, 5, 0, 0, 0, 0, 0, 0, 0, 16}));
    EXPECT_EQ(Bytes(record.begin() + 10, record.end()), Bytes(32, 0xAB));
    frame.ReleaseHeaders();
    frame.ReleaseSampleData();

    // This constructor takes the rate in kHz, unlike FromHz. A frame without sound is still a full
    // header, so its length byte is 10.
    VoicePacketWrapper empty(0x0102030405060708ull, 8, {});
    Bytes e = empty.GetSampleData();
    EXPECT_EQ(e, (Bytes{10, 8, 7, 6, 5, 4, 3, 2, 1, 8}));
    // Header parsing begins at the index, so the length byte in front has to be skipped. Passing
    // e.data() would shift each field by one byte.
    VoicePacketWrapper back(e.data() + 1, {});
    EXPECT_EQ(back.Index, 0x0102030405060708ull);
    EXPECT_EQ(back.Frequency, 8);
    empty.ReleaseHeaders();
    empty.ReleaseSampleData();

    nettest::LogCapture log;
    VoicePacketWrapper none;
    none.ReleaseHeaders();
    EXPECT_TRUE(log.Contains("[VoicePacketWrapper.ReleaseHeaders]tempHeaderData is null!"));
    // The length has to fit in one byte. 246 bytes of sound plus 10 of header make 256, one too
    // many, so 245 is the longest payload a record can carry.
    EXPECT_THROW(VoicePacketWrapper(0, 16, Bytes(246)).GetSampleData(), VoiceFormatError);
}

class StreamTest : public voicetest::VoiceEngineTest {
protected:
    void SetUp() override {
        // The base fixture starts the engine, so it has to run before any object or component is
        // created.
        VoiceEngineTest::SetUp();
        object_ = engine::GameObject::Create("Voice");
        object_->AddComponent<MicrophoneInputDevice>();
        player = object_->AddComponent<EngineAudioPlayer>().get();
        controller = object_->AddComponent<LocalVoiceController>().get();
    }
    // Non-silent samples of the clip.
    static int Sound(const engine::AudioClip& clip) {
        int n = 0;
        for (float v : clip.data()) n += v != 0.0f;
        return n;
    }
    std::shared_ptr<engine::GameObject> object_;
    EngineAudioPlayer* player = nullptr;
    LocalVoiceController* controller = nullptr;
};

TEST_F(StreamTest, NFramesFillNFrameSizesOfTheClip) {
    const Bytes stream = Stream(Frames(10));
    // The second argument is the clip's length in seconds, not a frame count: 3 gives 48000
    // samples at 16 kHz. Ten frames of 320 samples fill the first 3200, and the rest must stay
    // exactly zero.
    auto clip = controller->Decode(&stream, 3);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->frequency(), 16000);
    EXPECT_EQ(clip->samples(), 3 * 16000);
    EXPECT_EQ(player->writeHead(), 10 * 320);
    EXPECT_GT(Sound(*clip), 0);
    for (int i = 10 * 320; i < clip->samples(); ++i) ASSERT_EQ(clip->data()[static_cast<size_t>(i)], 0.0f);

    const Bytes one = Stream(Frames(1));
    auto single = controller->Decode(&one, 1);
    EXPECT_EQ(player->writeHead(), 320);
    EXPECT_TRUE(clip->IsDestroyed()) << "a new decode destroys the previous clip";
    EXPECT_FALSE(single->IsDestroyed());
}

TEST_F(StreamTest, TheReaderStopsFailsOrIgnoresAsTheStreamSays) {
    const auto frames = Frames(3);
    const Bytes good = Stream(frames);
    // This is the length of the first record, header included, and so the offset of the second
    // record's length byte. Cases that alter b[first] damage the second record and leave the first
    // intact.
    const std::size_t first = frames[0].RawData.size() + 10;
    struct Case {
        const char* what;
        Bytes stream;
        int written;  // samples written, -1: the current clip comes back untouched
        bool throws;
    };
    auto with = [&](std::function<void(Bytes&)> change) {
        Bytes b = good;
        change(b);
        return b;
    };
    // A length byte of 0 or one that reaches past the end stops the reader quietly, and the frames
    // before it are kept: cutting the last of three records leaves 640 samples. A record that is
    // all there but shorter than its 10-byte header throws, as does an unsupported rate in byte 9.
    // A failure after a good record keeps what was written.
    const std::vector<Case> cases = {
        {"empty", {}, -1, false},
        {"first byte 0", with([](Bytes& b) { b[0] = 0; }), -1, false},
        {"0 after the first record", with([&](Bytes& b) { b[first] = 0; }), 320, false},
        {"cut last record", with([](Bytes& b) { b.pop_back(); }), 2 * 320, false},
        {"a whole record of 5 after the first", with([&](Bytes& b) { b[first] = 5; }), 320, true},
        {"a whole record of 9 first", Bytes{9, 0, 0, 0, 0, 0, 0, 0, 0}, -1, true},
        {"rate 12", with([](Bytes& b) { b[9] = 12; }), -1, true},
        {"length 255 past the end", with([](Bytes& b) { b[0] = 255; }), -1, false},
    };
    for (const auto& c : cases) {
        // Holding the clip as a shared pointer keeps it alive through the decode, so a new clip
        // cannot reuse its address and pass for the old one in the comparison.
        auto before = player->GetAudioClip();
        const Bytes stream = c.stream;
        std::shared_ptr<engine::AudioClip> clip;
        if (c.throws) {
            EXPECT_THROW(controller->Decode(&stream, 2), std::exception) << c.what;
        } else {
            EXPECT_NO_THROW(clip = controller->Decode(&stream, 2)) << c.what;
        }
        // The current clip is replaced only when a first usable record has been read. Streams that
        // end or fail before that leave the player as it was.
        if (c.written < 0) {
            EXPECT_EQ(player->GetAudioClip(), before) << c.what;
        } else {
            EXPECT_EQ(player->writeHead(), c.written) << c.what;
        }
    }
    EXPECT_THROW(controller->Decode(nullptr, 2), ArgumentNullError);
    const auto before = player->GetAudioClip();
    EXPECT_THROW(controller->Decode(&good, 0), ArgumentOutOfRangeError);
    EXPECT_EQ(player->GetAudioClip(), before) << "a refused length changes nothing";
}

TEST_F(StreamTest, RepeatsAndStepsBackAreDropped) {
    auto frames = Frames(3);
    // Of the indices 0, 1, 1, 0, 2 the second 1 and the late 0 are below the next expected index
    // and are dropped. Three frames remain, and the next expected index is 3.
    std::vector<VoicePacketWrapper> order{frames[0], frames[1], frames[1], frames[0], frames[2]};
    const Bytes stream = Stream(order);
    controller->Decode(&stream, 2);
    EXPECT_EQ(player->writeHead(), 3 * 320);
    EXPECT_EQ(controller->nextExpectedIndex(), 3u);
}

TEST_F(StreamTest, MuteAndDebugAudioGiveSilentClipsOfTheAskedLength) {
    const Bytes stream = Stream(Frames(5, 8000));
    controller->Mute = true;
    auto muted = controller->Decode(&stream, 4);
    EXPECT_EQ(muted->frequency(), 8000);
    EXPECT_EQ(muted->samples(), 4 * 8000);
    EXPECT_EQ(Sound(*muted), 0);
    // Mute is switched off again first, so that the second silent clip can only come from
    // DebugAudio.
    controller->Mute = false;
    controller->DebugAudio = false;
    auto quiet = controller->Decode(&stream, 2);
    EXPECT_EQ(quiet->samples(), 2 * 8000);
    EXPECT_EQ(Sound(*quiet), 0);
}

TEST_F(StreamTest, GapsAreConcealedOnlyWhilePlayingAndBoundedByTheClip) {
    auto frames = Frames(4);
    // The indices become 0, 1, 7, 8, which leaves 2 to 6 missing. Since nothing is playing, no
    // filler is written, and the next expected index moves to 9.
    frames[2].Index = 7;
    frames[3].Index = 8;
    const Bytes stream = Stream(frames);
    controller->Decode(&stream, 2);
    EXPECT_EQ(player->writeHead(), 4 * 320) << "not playing: the clip holds only the kept frames";

    // Playing: a gap of 5 frames is filled with 5 generated ones.
    player->Play("");
    ASSERT_TRUE(player->PlayingSound());
    const int before = player->writeHead();
    // Index 14 arrives while 9 is expected, so 9 to 13 are missing. Five generated frames and the
    // received one advance the write head by 6 frames of 320 samples.
    controller->ReceiveAudioData(VoicePacketWrapper(14, 16, frames[0].RawData));
    EXPECT_EQ(player->writeHead(), before + 6 * 320);

    // An index far ahead conceals at most one clip of frames, not 2^31 of them.
    controller->ReceiveAudioData(VoicePacketWrapper(15ull + (1ull << 31) - 2, 16, frames[0].RawData));
    EXPECT_LE(controller->nextExpectedIndex(), (1ull << 32));
    // The expected index jumps to one past the received index even though far fewer frames were
    // generated than were missing. If it advanced only by the frames written, each later frame
    // would look like another huge gap.
    EXPECT_EQ(controller->nextExpectedIndex(), 15ull + (1ull << 31) - 1);
}

}  // namespace
