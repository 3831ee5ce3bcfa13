#pragma once
// The start-up failure dialog.
// Completed by the UI views work: only the members used so far.

#include <exception>
#include <string>

class InitErrorTipsHelper {
public:
    static void Show(const std::string& tipsId, const std::string& errorCode, const std::string& logMessage);
    // Show with the error's message as code (without an error: "Unknown error").
    static void ShowFromException(const std::string& tipsId, std::exception_ptr error);
};
