#pragma once
// One encoded 20 ms frame of a voice message, and the record it is written as in a message
// stream (docs/formats.md "Voice-message stream"):
//
//   byte 0        record length L = 10 + payload size (low 8 bits)
//   bytes 1..8    frame index, unsigned 64-bit little-endian
//   byte 9        sample rate in kHz (8, 16 or 32)
//   bytes 10..    the Speex payload (L - 10 bytes)
//
// A message is the records in index order, nothing else. Main thread only (the header and
// record scratch come from unlocked pools).

#include <cstdint>
#include <memory>
#include <vector>

#include "voice/FastList.h"

namespace Brindlecove::VoIP {

struct VoicePacketWrapper {
    static constexpr int kHeaderSize = 9;
    static constexpr int kMaxPayload = 255 - 10;

    std::uint64_t Index = 0;
    std::uint8_t Frequency = 0;  // kHz
    std::vector<std::uint8_t> RawData;
    // The record while it is being written; empty otherwise.
    std::shared_ptr<FastList<std::uint8_t>> temp;
    std::vector<std::uint8_t> tempHeaderData;

    VoicePacketWrapper() = default;
    // From a rate in Hz (stored / 1000).
    static VoicePacketWrapper FromHz(std::uint64_t index, int frequencyHz, std::vector<std::uint8_t> payload);
    // From a rate in kHz.
    VoicePacketWrapper(std::uint64_t index, std::uint8_t frequencyKHz, std::vector<std::uint8_t> payload);
    // From a 9-byte header (index little-endian, then the rate) and a payload.
    VoicePacketWrapper(const std::uint8_t* header9, std::vector<std::uint8_t> payload);

    // The 9-byte header, from the pool (kept as tempHeaderData until ReleaseHeaders).
    const std::vector<std::uint8_t>& ObtainHeaders();
    // The whole record as a new array. A payload above 245 bytes, which the length byte cannot
    // express, throws VoiceFormatError (the codec settings never produce one).
    std::vector<std::uint8_t> GetSampleData();
    // Appends the record to `out` without the intermediate array (the message assembler's path).
    void AppendRecord(FastList<std::uint8_t>& out) const;
    void ReleaseHeaders();
    void ReleaseSampleData();

    // Field by field, as the lists compare frames.
    bool operator==(const VoicePacketWrapper& other) const {
        return Index == other.Index && Frequency == other.Frequency && RawData == other.RawData;
    }
};

}  // namespace Brindlecove::VoIP
