#pragma once
// Microphone samples waiting to be cut into codec frames, oldest first. Main thread only.

#include <memory>
#include <span>

#include "voice/BigArray.h"
#include "voice/FastList.h"

namespace Brindlecove::VoIP {

class ChunkBuffer {
public:
    ChunkBuffer();
    ~ChunkBuffer();
    ChunkBuffer(const ChunkBuffer&) = delete;
    ChunkBuffer& operator=(const ChunkBuffer&) = delete;

    void AddSamples(const BigArray<float>& incomingSamples);
    void AddSamples(std::span<const float> incomingSamples);
    // When at least destination.size() samples are held, moves the oldest of them into
    // destination and answers true; otherwise keeps everything and answers false.
    bool RetrieveChunk(std::span<float> destination);
    int Count() const { return samples_->Count(); }

private:
    std::shared_ptr<FastList<float>> samples_;
};

}  // namespace Brindlecove::VoIP
