#pragma once

// For tests that compare the instruction sets of the per-frame loops (reprojectInstructions()):
// the programs that include this link the reprojection.

#include "ZReproject.h"

#include <gtest/gtest.h>

#include <functional>

// Restores the instruction set chosen before the test.
struct InstructionSetGuard
{
    ReprojectInstructions saved = reprojectInstructions();
    ~InstructionSetGuard() { setReprojectInstructions(saved); }
};

inline const char* instructionSetName(ReprojectInstructions set)
{
    return set == ReprojectInstructions::Sse2   ? "SSE2"
           : set == ReprojectInstructions::Avx2 ? "AVX2"
                                                : "AVX-512";
}

// check(name) under each instruction set the processor has (SSE2 always), the choice restored
// afterwards.
inline void forEachInstructionSet(const std::function<void(const char* name)>& check)
{
    InstructionSetGuard guard;
    for (ReprojectInstructions set :
         {ReprojectInstructions::Sse2, ReprojectInstructions::Avx2, ReprojectInstructions::Avx512})
    {
        if (!setReprojectInstructions(set))
        {
            EXPECT_FALSE(reprojectInstructionsSupported(set));
            continue;
        }
        check(instructionSetName(set));
    }
}
