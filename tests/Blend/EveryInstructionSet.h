#pragma once

#include "ZReproject.h"

#include <utility>

// body(name) once under each instruction set of the reprojection and the blend's row loops that
// the processor has; the choice before is restored after, also when body throws.
template <typename Body> void forEveryInstructionSet(const Body& body)
{
    struct Restore
    {
        ReprojectInstructions saved = reprojectInstructions();
        ~Restore() { setReprojectInstructions(saved); }
    } restore;
    const std::pair<ReprojectInstructions, const char*> sets[] = {{ReprojectInstructions::Sse2, "SSE2"},
                                                                  {ReprojectInstructions::Avx2, "AVX2"},
                                                                  {ReprojectInstructions::Avx512, "AVX-512"}};
    for (const auto& [set, name] : sets)
        if (setReprojectInstructions(set))
            body(name);
}
