/*
 * Reads the kernel's smaps and sysfs text files afresh on each call, keeping no state between
 * calls.
 */
#include "HugePages.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

int hugePageEligible(const void* address)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);)
    {
        uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream header(line);
        // Attribute lines such as "AnonHugePages" start with a hex digit too, so the dash decides.
        if (header >> std::hex >> begin >> dash >> end && dash == '-')
        {
            inside = begin <= a && a < end;
            continue;
        }
        if (inside && line.rfind("THPeligible:", 0) == 0)
            return std::stoi(line.substr(12));
    }
    return -1;
}

bool transparentHugePagesOff()
{
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(setting, text);
    // An unreadable file counts as off; brackets mark the active choice.
    return text.empty() || text.find("[never]") != std::string::npos;
}
