#pragma once

// The peak resident memory of a stretch of work, read from /proc/self/status (Linux).

#include <fstream>
#include <string>

#include <malloc.h>

namespace tavix::bench {

// A field of /proc/self/status ("VmRSS:", "VmHWM:") in MiB; 0 when it cannot be read.
inline double statusMiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::char_traits<char>::length(field))) / 1024.0;
    }
    return 0;
}

// The resident memory a run starts from: heap freed by earlier runs is returned first, or a run
// that reuses it would seem to need nothing. The peak is reset to it.
inline double resetPeakMemory()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusMiB("VmRSS:");
}

} // namespace tavix::bench
