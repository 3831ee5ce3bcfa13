#include "net/NetworkStream.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace Corlanix::TCP {

int BufferStream::Read(std::uint8_t* buffer, int size) {
    if (size <= 0 || position_ >= data_.size()) return 0;
    std::size_t n = std::min(static_cast<std::size_t>(size), data_.size() - position_);
    if (chunk_ > 0) n = std::min(n, static_cast<std::size_t>(chunk_));
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return static_cast<int>(n);
}

namespace {

std::string ErrnoText(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

}  // namespace

int SocketStream::Read(std::uint8_t* buffer, int size) {
    if (size <= 0) return 0;
    const auto wanted = static_cast<std::size_t>(size);
    if (begin_ == end_) {
        // Large reads go straight to the caller's buffer; small ones fill the read-ahead.
        const bool direct = wanted >= buffer_.size();
        for (;;) {
            const ssize_t got = direct ? ::recv(fd_, buffer, wanted, 0) : ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (got > 0) {
                if (direct) return static_cast<int>(got);
                begin_ = 0;
                end_ = static_cast<std::size_t>(got);
                break;
            }
            if (got == 0) return 0;
            if (errno == EINTR) continue;
            throw StreamError(ErrnoText("recv", errno));
        }
    }
    const std::size_t n = std::min(wanted, end_ - begin_);
    std::memcpy(buffer, buffer_.data() + begin_, n);
    begin_ += n;
    return static_cast<int>(n);
}

void SocketStream::WriteAll(int fd, std::span<const std::uint8_t> data, int timeoutMs) {
    // One deadline for the whole of data: a peer that takes a little at a time cannot stretch
    // the write past the time-out by letting each partial send through just in time.
    using Clock = std::chrono::steady_clock;
    const bool bounded = timeoutMs > 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket's buffer is full: wait until it takes more, or the deadline.
            int wait = -1;
            if (bounded) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) throw StreamError("send timed out");
                wait = static_cast<int>(left);
            }
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, wait);
            // The time is up even when a few bytes would fit by now: a peer that lets a trickle
            // through at the deadline must not open a fresh time-out for the next batch.
            if (ready == 0) throw StreamError("send timed out");
            if (ready < 0 && errno != EINTR) throw StreamError(ErrnoText("poll", errno));
            continue;  // ready, hung up (the next send says why) or interrupted
        }
        throw StreamError(n == 0 ? std::string("send: connection closed") : ErrnoText("send", errno));
    }
}

namespace NetworkStreamExtensions {

int ReadSafely(IByteStream& stream, std::uint8_t* buffer, int offset, int size) {
    try {
        return stream.Read(buffer + offset, size);
    } catch (const StreamError&) {
        return 0;
    }
}

bool ReadExactly(IByteStream& stream, std::uint8_t* buffer, int amount) {
    int have = 0;
    while (have < amount) {
        const int got = ReadSafely(stream, buffer, have, amount - have);
        if (got <= 0) return false;
        have += got;
    }
    return true;
}

}  // namespace NetworkStreamExtensions

}  // namespace Corlanix::TCP
