#pragma once
// Byte streams under the transport: the blocking socket stream of a connection and a stream
// over a byte buffer (so that the frame reader also runs without a socket), with the two read
// helpers the transport's threads use.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace Corlanix::TCP {

// An input/output failure of a stream (the text says which).
class StreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IByteStream {
public:
    virtual ~IByteStream() = default;
    // Reads up to size bytes into buffer, blocking until at least one is there: the count read,
    // 0 at the end of the stream. Throws StreamError on a failure.
    virtual int Read(std::uint8_t* buffer, int size) = 0;
};

// Reads from a byte buffer, at most chunk bytes per call (0: as many as asked), so that tests and
// the fuzzer can cut the input anywhere. The buffer must outlive the stream.
class BufferStream : public IByteStream {
public:
    explicit BufferStream(std::span<const std::uint8_t> data, int chunk = 0) : data_(data), chunk_(chunk) {}
    int Read(std::uint8_t* buffer, int size) override;
    std::size_t Position() const { return position_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
    int chunk_;
};

// Blocking reads from a connected socket through a read-ahead buffer, so that a run of small
// frames costs few system calls. Does not own the socket.
class SocketStream : public IByteStream {
public:
    explicit SocketStream(int fd, std::size_t readAhead = 64 * 1024) : fd_(fd), buffer_(readAhead) {}
    int Read(std::uint8_t* buffer, int size) override;
    // The bytes read ahead and not yet handed out: what the next reads give without waiting.
    std::span<const std::uint8_t> Buffered() const {
        return std::span<const std::uint8_t>(buffer_.data() + begin_, end_ - begin_);
    }
    // Drops the first count bytes read ahead (at most Buffered().size()), as a read of them would.
    void Consume(std::size_t count) { begin_ += count < end_ - begin_ ? count : end_ - begin_; }

    // Writes all of data (never raising SIGPIPE), waiting while the socket's buffer is full,
    // and within timeoutMs of the call as a whole (0: no limit). Throws StreamError on a
    // failure or when the time is up ("send timed out").
    static void WriteAll(int fd, std::span<const std::uint8_t> data, int timeoutMs = 0);

private:
    int fd_;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

namespace NetworkStreamExtensions {

// Reads once: the count read, or 0 when the stream ends or reports a failure.
int ReadSafely(IByteStream& stream, std::uint8_t* buffer, int offset, int size);
// Reads until amount bytes are in buffer; false as soon as a read gives 0.
bool ReadExactly(IByteStream& stream, std::uint8_t* buffer, int amount);

}  // namespace NetworkStreamExtensions

}  // namespace Corlanix::TCP
