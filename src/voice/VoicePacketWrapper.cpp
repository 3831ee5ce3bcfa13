/*
 * Converts a voice frame to and from its bytes. The same 9-byte header is read by one constructor
 * and written by ObtainHeaders, and a record puts a length byte before it. AppendRecord builds a
 * record on the stack, while GetSampleData uses pooled buffers that stay with the frame until the
 * two release calls return them.
 */
#include "voice/VoicePacketWrapper.h"

#include "engine/Debug.h"
#include "voice/TempArray.h"

namespace Brindlecove::VoIP {

VoicePacketWrapper VoicePacketWrapper::FromHz(std::uint64_t index, int frequencyHz, std::vector<std::uint8_t> payload) {
    return VoicePacketWrapper(index, static_cast<std::uint8_t>(frequencyHz / 1000), std::move(payload));
}

VoicePacketWrapper::VoicePacketWrapper(std::uint64_t index, std::uint8_t frequencyKHz, std::vector<std::uint8_t> payload)
    : Index(index), Frequency(frequencyKHz), RawData(std::move(payload)) {}

VoicePacketWrapper::VoicePacketWrapper(const std::uint8_t* header9, std::vector<std::uint8_t> payload)
    : Frequency(header9[8]), RawData(std::move(payload)) {
    // Going from the highest byte down rebuilds the little-endian index: bytes 2C 01 followed by
    // six zeros give 0x012C, or 300. Index must start at 0, which its member initializer ensures.
    for (int i = 7; i >= 0; --i) Index = (Index << 8) | header9[i];
}

const std::vector<std::uint8_t>& VoicePacketWrapper::ObtainHeaders() {
    // A header buffer already held is reused, but its bytes are rewritten each time, so changes to
    // Index or Frequency show up.
    if (tempHeaderData.size() != kHeaderSize) tempHeaderData = TempArray<std::uint8_t>::Obtain(kHeaderSize);
    for (int i = 0; i < 8; ++i) tempHeaderData[static_cast<size_t>(i)] = static_cast<std::uint8_t>(Index >> (8 * i));
    tempHeaderData[8] = Frequency;
    return tempHeaderData;
}

void VoicePacketWrapper::AppendRecord(FastList<std::uint8_t>& out) const {
    if (RawData.size() > static_cast<size_t>(kMaxPayload))
        throw VoiceFormatError("a frame payload of " + std::to_string(RawData.size()) + " bytes does not fit a record");
    std::uint8_t header[10];
    // The length counts itself and the header: a 38-byte payload gives 48, and the largest, 245,
    // gives 255.
    header[0] = static_cast<std::uint8_t>(RawData.size() + 10);
    for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<std::uint8_t>(Index >> (8 * i));
    header[9] = Frequency;
    out.AddRange(header, 10);
    out.AddRange(RawData);
}

std::vector<std::uint8_t> VoicePacketWrapper::GetSampleData() {
    if (RawData.size() > static_cast<size_t>(kMaxPayload))
        throw VoiceFormatError("a frame payload of " + std::to_string(RawData.size()) + " bytes does not fit a record");
    const auto& header = ObtainHeaders();
    if (!temp) temp = FastList<std::uint8_t>::Obtain();
    temp->Clear();
    temp->Add(static_cast<std::uint8_t>(kHeaderSize + RawData.size() + 1));
    temp->AddRange(header);
    temp->AddRange(RawData);
    return temp->ToArray();
}

void VoicePacketWrapper::ReleaseHeaders() {
    if (tempHeaderData.size() != kHeaderSize) {
        engine::Debug::LogWarning("[VoicePacketWrapper.ReleaseHeaders]tempHeaderData is null!");
        return;
    }
    TempArray<std::uint8_t>::Release(std::move(tempHeaderData));
    // A moved-from vector has no guaranteed size; emptying it makes a second release take the
    // warning path and the next ObtainHeaders fetch a new buffer.
    tempHeaderData = {};
}

void VoicePacketWrapper::ReleaseSampleData() {
    if (!temp) return;
    temp->Release();
    temp.reset();
}

}  // namespace Brindlecove::VoIP
