/*
 * Queues samples in a pooled FastList, appending at the end and taking fixed-size chunks from the
 * front.
 */
#include "voice/ChunkBuffer.h"

#include <algorithm>

namespace Brindlecove::VoIP {

ChunkBuffer::ChunkBuffer() : samples_(FastList<float>::Obtain()) {}

// Gives the list back to its pool, where a later Obtain can reuse its storage.
ChunkBuffer::~ChunkBuffer() { samples_->Release(); }

void ChunkBuffer::AddSamples(const BigArray<float>& incomingSamples) {
    samples_->AddRange(incomingSamples.data(), incomingSamples.Length());
}

void ChunkBuffer::AddSamples(std::span<const float> incomingSamples) {
    samples_->AddRange(incomingSamples.data(), static_cast<int>(incomingSamples.size()));
}

bool ChunkBuffer::RetrieveChunk(std::span<float> destination) {
    const int n = static_cast<int>(destination.size());
    if (samples_->Count() < n) return false;
    std::copy_n(samples_->data(), n, destination.begin());
    // Shifts the remaining samples to the front, so the next chunk starts at index 0 again.
    samples_->RemoveRange(0, n);
    return true;
}

}  // namespace Brindlecove::VoIP
