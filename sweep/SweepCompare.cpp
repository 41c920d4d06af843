// sweep_compare BEFORE.tsv AFTER.tsv: the outcomes of two sweeps of the same runs, family by family,
// and every run that changed.
#include "SweepTable.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: sweep_compare BEFORE.tsv AFTER.tsv\n";
        return 2;
    }
    std::vector<sweep::SweepRow> before, after;
    std::string error;
    if (!sweep::readTable(argv[1], before, error) || !sweep::readTable(argv[2], after, error)) {
        std::cerr << error << '\n';
        return 2;
    }
    sweep::compareTables(before, after, std::cout);
    return 0;
}
