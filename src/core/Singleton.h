#pragma once
// A process-wide single instance of a plain class T (default-constructible), made on first use.
// Main thread only.

#include <memory>

namespace Corlanix {

template <class T>
class Singleton {
public:
    // Creates the instance when there is none, then returns it.
    static std::shared_ptr<T> Instance() {
        Create();
        return instance_;
    }
    // Makes the instance when there is none; nothing otherwise.
    static void Create() {
        if (!instance_) instance_ = std::make_shared<T>();
    }
    static bool IsValid() { return instance_ != nullptr; }
    // Drops the instance; the next Instance() makes a fresh one. Holders of the old one keep it.
    static void Destroy() { instance_.reset(); }

protected:
    Singleton() = default;
    ~Singleton() = default;

private:
    static inline std::shared_ptr<T> instance_;
};

}  // namespace Corlanix
