#pragma once
// The error kinds of the voice package. Each carries the name of the argument it is about
// (empty when there is none), so a caller can tell a bad index from a bad length.

#include <stdexcept>
#include <string>

namespace Brindlecove::VoIP {

class VoiceError : public std::runtime_error {
public:
    VoiceError(const std::string& kind, std::string paramName, const std::string& message = {})
        : std::runtime_error(kind + (paramName.empty() ? "" : " (" + paramName + ")") +
                             (message.empty() ? "" : ": " + message)),
          paramName_(std::move(paramName)) {}
    const std::string& paramName() const { return paramName_; }

private:
    std::string paramName_;
};

// An index outside the items in use (indexer, Dequeue/Pop/First/Last of an empty list, copies).
struct IndexOutOfRangeError : VoiceError {
    explicit IndexOutOfRangeError(std::string paramName = {}) : VoiceError("Index was out of range", std::move(paramName)) {}
};
// An argument outside its allowed range (Insert, RemoveAt, RemoveRange, InsertRange).
struct ArgumentOutOfRangeError : VoiceError {
    explicit ArgumentOutOfRangeError(std::string paramName = {})
        : VoiceError("Argument was out of range", std::move(paramName)) {}
};
// A required argument that is missing.
struct ArgumentNullError : VoiceError {
    explicit ArgumentNullError(std::string paramName) : VoiceError("Value cannot be null", std::move(paramName)) {}
};
// An enumerator used after its end or after Dispose.
struct InvalidOperationError : VoiceError {
    explicit InvalidOperationError(const std::string& message) : VoiceError("Invalid operation", {}, message) {}
};
// An item that cannot be converted to the target element type.
struct InvalidCastError : VoiceError {
    InvalidCastError() : VoiceError("Invalid cast", {}) {}
};
// A key missing from a table (an unknown rate, a TempArray length never obtained).
struct KeyNotFoundError : VoiceError {
    explicit KeyNotFoundError(const std::string& key) : VoiceError("Key not found", {}, key) {}
};
// An operation the type does not offer.
struct NotImplementedError : VoiceError {
    explicit NotImplementedError(const std::string& what) : VoiceError("Not implemented", {}, what) {}
};
// A voice stream or payload that cannot be read.
struct VoiceFormatError : VoiceError {
    explicit VoiceFormatError(const std::string& message) : VoiceError("Bad voice data", {}, message) {}
};

}  // namespace Brindlecove::VoIP
