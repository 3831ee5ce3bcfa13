/*
 * Turns the engine's run-time platform value into a fixed text. The editor case alone is settled
 * by preprocessor macros, because that single value does not tell which desktop it runs on; a
 * platform without a case ends in "unknown".
 */
#include "core/PlatformLabel.h"

#include "engine/Application.h"

std::string PlatformLabel() {
    switch (engine::Application::platform()) {
        case engine::RuntimePlatform::Android: return "Android";
        case engine::RuntimePlatform::IPhonePlayer: return "iOS";
        case engine::RuntimePlatform::OSXPlayer: return "Mac OS";
        case engine::RuntimePlatform::WindowsPlayer: return "Windows";
        case engine::RuntimePlatform::LinuxPlayer: return "Linux";
        case engine::RuntimePlatform::WebGLPlayer: return "WebGL";
        case engine::RuntimePlatform::Editor:
#if defined(__APPLE__)
            return "Mac OS";
#elif defined(_WIN32)
            return "Windows";
#elif defined(__linux__)
            return "Linux";
#else
            return "unknown";
#endif
        default: return "unknown";
    }
}
