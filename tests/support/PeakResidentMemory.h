#pragma once

// How much the resident memory of this process rose at its highest during a stretch of work
// (Linux: /proc/self/status and /proc/self/clear_refs). The whole process counts, threads and
// peers included, so a bound checked with it leaves room for what runs beside the work.

#include <QtGlobal>

#include <fstream>
#include <optional>
#include <string>

#include <malloc.h>

namespace tavix::test {

class PeakResidentMemory {
public:
    // Starts the stretch: the heap freed by earlier work goes back first, so the rise is measured
    // from what is really held, and the peak is reset to the present size.
    PeakResidentMemory()
    {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        m_start = kibibytes("VmRSS:");
    }

    // The highest rise since the start, in bytes; nothing when the system does not tell.
    std::optional<qint64> rise() const
    {
        const std::optional<qint64> peak = kibibytes("VmHWM:");
        if (!peak || !m_start)
            return std::nullopt;
        return (*peak - *m_start) * 1024;
    }

private:
    static std::optional<qint64> kibibytes(const char *field)
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(field, 0) == 0)
                return std::stoll(line.substr(std::char_traits<char>::length(field)));
        }
        return std::nullopt;
    }

    std::optional<qint64> m_start;
};

} // namespace tavix::test
