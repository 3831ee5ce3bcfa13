#pragma once
// A number from this process's /proc/self/status ("Threads", "VmRSS" in kB, ...), for tests
// that check what a run leaves behind.

#include <fstream>
#include <string>
#include <string_view>

namespace test_support {

// The number after "field:", or -1 when the line is missing.
inline long ProcessStatusNumber(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':') {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

}  // namespace test_support
