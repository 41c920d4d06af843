// One row per synchronisation run of a generated sweep, written as tab-separated text, and the
// comparison of two such tables (one version of the sync against another on the same runs).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace sweep {

struct SweepRow
{
    std::string family;           // the kind of sound or motion, e.g. "birdsong"
    std::string run;              // unique within the family: what was drawn (seed, cameras, range)
    int tolerance = 0;            // frames a found offset may miss by and still be right
    std::vector<int64_t> truth;   // per camera, the earliest 0
    std::vector<int64_t> found;   // empty when the sync returned nothing
    bool reliable = false;
};

// Right when every camera's found offset lies within the tolerance of its true one, both counted
// from their own earliest camera.
bool isRight(const SweepRow& row);

// "RR", "RF", "WF" or "WR": right or wrong, and reliable or flagged.
std::string outcome(const SweepRow& row);

void writeHeader(std::ostream& out);
void writeRow(std::ostream& out, const SweepRow& row);
// Reads a table written by writeRow; false with a message on a line it cannot read.
bool readTable(const std::string& path, std::vector<SweepRow>& rows, std::string& error);

// Per family: counts of RR / RF / WF / WR in both tables over the runs they share, and the runs
// that got worse (right to wrong, or wrong and flagged to wrong and reliable).
void compareTables(const std::vector<SweepRow>& before, const std::vector<SweepRow>& after, std::ostream& out);

} // namespace sweep
