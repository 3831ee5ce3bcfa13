// The frame reader and batch packing on byte buffers, without sockets.

#include <gtest/gtest.h>

#include <string>

#include "net/Common.h"
#include "net/ConcurrentQueue.h"
#include "net/NetworkStream.h"
#include "net/SafeQueue.h"
#include "support/LogCapture.h"
#include "support/TestGameServer.h"

using namespace Corlanix::TCP;
using nettest::Bytes;

namespace {

// Feeds hand-made byte buffers to the frame reader and checks both the frames that come out and
// the result that ends the reading. ReadFrames wraps a buffer in a stream that is cut into pieces
// of a chosen size, then calls the reader until it reports something other than Ok. A frame is a
// four-byte length followed by that many bytes. Further tests cover streams that fail, batches
// packed into a reused buffer, and the order kept by the two queue types.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Reads frames until the reader stops; the results and the frames read.
struct ReadAll {
    std::vector<Bytes> frames;
    Common::FrameResult last = Common::FrameResult::Ok;
};

// The header array serves every call, while content is new for each frame because its bytes are
// moved into the result. The caller gets the frames read before the stop together with the reason
// for it.
ReadAll ReadFrames(const Bytes& input, int chunk, int max = 65536) {
    BufferStream stream(input, chunk);
    std::array<std::uint8_t, 4> header{};
    ReadAll out;
    for (;;) {
        Bytes content;
        out.last = Common::ReadMessageBlocking(stream, max, header, content);
        if (out.last != Common::FrameResult::Ok) return out;
        out.frames.push_back(std::move(content));
    }
}

class ThrowingStream : public IByteStream {
public:
    int Read(std::uint8_t*, int) override { throw StreamError("recv: Connection reset by peer"); }
};

}  // namespace

TEST(FrameReaderTest, ReadsFramesWhereverTheBytesAreCut) {
    const Bytes a = {1, 2, 3};
    const Bytes b(300, 7);
    const Bytes input = Concat({nettest::Prefixed(a), nettest::Prefixed({}), nettest::Prefixed(b)});
    // Pieces of 1 to 3 bytes cannot hold the four-byte header, and even 64 is less than the
    // 300-byte body, so the reader has to join several reads into one frame.
    for (int chunk : {0, 1, 2, 3, 5, 64}) {
        ReadAll r = ReadFrames(input, chunk);
        ASSERT_EQ(r.frames.size(), 3u) << "chunk " << chunk;
        EXPECT_EQ(r.frames[0], a);
        EXPECT_TRUE(r.frames[1].empty()) << "a length of 0 is an empty frame";
        EXPECT_EQ(r.frames[2], b);
        EXPECT_EQ(r.last, Common::FrameResult::EndOfStream);
    }
}

TEST(FrameReaderTest, LengthLimitsAndTruncation) {
    nettest::LogCapture logs;
    struct Case {
        std::string name;
        Bytes input;
        std::size_t frames;
        Common::FrameResult last;
    };
    const Bytes max(65536, 1);
    // The 65537 and negative rows hold only a prefix, so the length alone must decide the refusal.
    // The cut rows stop one byte short: three of four header bytes, and 19 of 20 body bytes.
    const std::vector<Case> cases = {
        {"65536 accepted", nettest::Prefixed(max), 1, Common::FrameResult::EndOfStream},
        {"65537 refused", nettest::LengthPrefix(65537), 0, Common::FrameResult::TooLarge},
        {"negative", nettest::LengthPrefix(-1), 0, Common::FrameResult::NegativeLength},
        {"most negative", nettest::LengthPrefix(INT32_MIN), 0, Common::FrameResult::NegativeLength},
        {"header cut", Bytes{5, 0, 0}, 0, Common::FrameResult::EndOfStream},
        {"body cut", Concat({nettest::LengthPrefix(20), Bytes(19, 0)}), 0, Common::FrameResult::EndOfStream},
        {"empty", Bytes{}, 0, Common::FrameResult::EndOfStream},
    };
    for (const auto& c : cases) {
        for (int chunk : {0, 1}) {
            ReadAll r = ReadFrames(c.input, chunk);
            EXPECT_EQ(r.frames.size(), c.frames) << c.name;
            EXPECT_EQ(r.last, c.last) << c.name;
        }
    }
    // One refused length, read once for each of the two chunk sizes, gives two log entries.
    EXPECT_EQ(logs.Count(engine::LogType::Error,
                         "ReadMessageBlocking: possible allocation attack with a header of: 65537 bytes."),
              2);
}

TEST(FrameReaderTest, StreamFailuresReadAsTheEnd) {
    ThrowingStream broken;
    std::uint8_t buf[4];
    EXPECT_EQ(NetworkStreamExtensions::ReadSafely(broken, buf, 0, 4), 0);
    EXPECT_FALSE(NetworkStreamExtensions::ReadExactly(broken, buf, 4));
    std::array<std::uint8_t, 4> header{};
    Bytes content;
    // The exception does not reach the caller: a reset connection looks the same as an orderly
    // end.
    EXPECT_EQ(Common::ReadMessageBlocking(broken, 65536, header, content), Common::FrameResult::EndOfStream);

    const Bytes three = {1, 2, 3};
    BufferStream s(three, 1);
    std::uint8_t out[4] = {};
    // The failed read has used up all three bytes, so the next one finds nothing and returns 0.
    EXPECT_FALSE(NetworkStreamExtensions::ReadExactly(s, out, 4));
    EXPECT_EQ(NetworkStreamExtensions::ReadSafely(s, out, 0, 4), 0);
}

TEST(FrameReaderTest, BatchesAreFramesBackToBackInOrder) {
    std::vector<Bytes> frames = {{1, 2}, {}, {3, 4, 5}};
    Bytes payload;
    EXPECT_EQ(Common::PackBatch(frames, payload), 5u);
    EXPECT_EQ(payload, (Bytes{1, 2, 3, 4, 5})) << "a new buffer of exactly the batch's size";
    // A smaller batch reuses the buffer; only the first bytes count.
    std::vector<Bytes> small = {{9}};
    // The address shows whether the vector allocated again; one byte fits in the five already
    // there.
    const auto* before = payload.data();
    EXPECT_EQ(Common::PackBatch(small, payload), 1u);
    EXPECT_EQ(payload.data(), before);
    EXPECT_EQ(payload[0], 9);
    // Ten bytes exceed the buffer's five, so here it has to grow.
    std::vector<Bytes> bigger = {Bytes(10, 6)};
    EXPECT_EQ(Common::PackBatch(bigger, payload), 10u);
    EXPECT_EQ(payload, Bytes(10, 6));
}

TEST(FrameReaderTest, QueuesKeepOrder) {
    SafeQueue<int> q;
    std::vector<int> all;
    EXPECT_FALSE(q.TryDequeueAll(all));
    for (int i = 0; i < 5; ++i) q.Enqueue(i);
    int first = -1;
    EXPECT_TRUE(q.TryDequeue(first));
    EXPECT_EQ(first, 0);
    EXPECT_TRUE(q.TryDequeueAll(all));
    EXPECT_EQ(all, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(q.Count(), 0);
    q.Enqueue(7);
    q.Clear();
    EXPECT_FALSE(q.TryDequeue(first));

    ConcurrentQueue<std::string> c;
    std::string s;
    EXPECT_FALSE(c.TryDequeue(s));
    c.Enqueue("a");
    c.Enqueue("b");
    EXPECT_EQ(c.Count(), 2);
    EXPECT_TRUE(c.TryDequeue(s));
    EXPECT_EQ(s, "a");
    c.Enqueue("c");
    EXPECT_TRUE(c.TryDequeue(s));
    EXPECT_EQ(s, "b");
    EXPECT_TRUE(c.TryDequeue(s));
    EXPECT_EQ(s, "c");
    EXPECT_FALSE(c.TryDequeue(s));
    EXPECT_EQ(c.Count(), 0);
    // The queue goes out of scope with an element still in it, so its destructor runs on a queue
    // that is not empty.
    c.Enqueue("left for the destructor");
}
