#pragma once

// libpano13's optimiser for the model's own sources. Its headers define function-like min/max
// macros, so they come after the standard headers and the macros are dropped.

#include <algorithm>
#include <clocale>
#include <string>

#include "Pano13.h"

extern "C" {
// Exported by libpano13 2.9.21 but declared in none of its headers (the declared
// EvaluateControlPointError is not exported): distance of control point `num` after a run.
int EvaluateControlPointErrorAndComponents(int num, double* errptr, double errComponent[2]);
}

#undef min
#undef max

// Keeps the process's C locale across code that switches it to "C".
class ScopedLocaleRestore
{
public:
    ScopedLocaleRestore()
    {
        const char* current = std::setlocale(LC_ALL, nullptr);
        saved = current ? current : "C";
    }
    ~ScopedLocaleRestore() { std::setlocale(LC_ALL, saved.c_str()); }
    ScopedLocaleRestore(const ScopedLocaleRestore&) = delete;
    ScopedLocaleRestore& operator=(const ScopedLocaleRestore&) = delete;

private:
    std::string saved;
};
