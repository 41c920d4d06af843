/*
 * Turns sweep rows into tab-separated text and back, and sets two tables of the same runs against
 * each other. Whether a row is right is worked out from its offsets each time it is needed:
 * writeRow prints the outcome as a last column, but readTable ignores that column, so editing it
 * changes nothing. compareTables pairs rows by family and run, sorts them into the four outcomes
 * and prints a Markdown summary followed by the runs that changed.
 */
#include "SweepTable.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iomanip>
#include <locale>
#include <ostream>
#include <sstream>

namespace sweep {

namespace {

// An empty list becomes "-", which splitOffsets can tell from a damaged cell. The classic locale
// keeps digit grouping out: 48000 written as "48,000" would read back as two offsets.
std::string joinOffsets(const std::vector<int64_t>& offsets)
{
    if (offsets.empty())
        return "-";
    std::ostringstream out;
    out.imbue(std::locale::classic());
    for (size_t i = 0; i < offsets.size(); ++i)
        out << (i ? "," : "") << offsets[i];
    return out.str();
}

// Reverses joinOffsets: "-" gives true and an empty list, an empty text gives false. On false,
// `offsets` may still hold the items read before the bad one.
bool splitOffsets(const std::string& text, std::vector<int64_t>& offsets)
{
    offsets.clear();
    if (text == "-")
        return true;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::string item;
    while (std::getline(in, item, ',')) {
        std::istringstream value(item);
        value.imbue(std::locale::classic());
        int64_t v = 0;
        // The number must reach the end of its item, so "12x" is refused instead of passing as 12.
        // An empty item, as in "1,,2", already fails the extraction.
        if (!(value >> v) || !value.eof())
            return false;
        offsets.push_back(v);
    }
    return !offsets.empty();
}

std::vector<int64_t> fromEarliest(std::vector<int64_t> offsets)
{
    if (offsets.empty())
        return offsets;
    const int64_t earliest = *std::min_element(offsets.begin(), offsets.end());
    for (int64_t& v : offsets)
        v -= earliest;
    return offsets;
}

// Ordered from best to worst. compareTables tests these indices (0 and 1 are right, 2 and 3 wrong)
// and prints its counts in this order, so the array, those tests and the table heading must change
// together.
const std::array<const char*, 4> Outcomes = {"RR", "RF", "WF", "WR"};

int outcomeIndex(const SweepRow& row)
{
    const std::string o = outcome(row);
    return static_cast<int>(std::find(Outcomes.begin(), Outcomes.end(), o) - Outcomes.begin());
}

std::string counts(const std::array<int, 4>& c)
{
    std::ostringstream out;
    out << c[0] << " / " << c[1] << " / " << c[2] << " / " << c[3];
    return out.str();
}

} // namespace

// The size check also keeps found[i] within bounds below. With tolerance 2, truth {0, 100} and
// found {50, 152} become {0, 100} and {0, 102}: a miss of 2, still right, whereas 153 would be
// wrong.
bool isRight(const SweepRow& row)
{
    if (row.found.size() != row.truth.size() || row.found.empty())
        return false;
    const std::vector<int64_t> truth = fromEarliest(row.truth);
    const std::vector<int64_t> found = fromEarliest(row.found);
    for (size_t i = 0; i < truth.size(); ++i)
        if (std::llabs(found[i] - truth[i]) > row.tolerance)
            return false;
    return true;
}

std::string outcome(const SweepRow& row)
{
    return std::string(isRight(row) ? "R" : "W") + (row.reliable ? "R" : "F");
}

void writeHeader(std::ostream& out)
{
    out << "family\trun\ttolerance\ttruth\tfound\treliable\toutcome\n";
}

void writeRow(std::ostream& out, const SweepRow& row)
{
    out << row.family << '\t' << row.run << '\t' << row.tolerance << '\t' << joinOffsets(row.truth) << '\t'
        << joinOffsets(row.found) << '\t' << (row.reliable ? 1 : 0) << '\t' << outcome(row) << '\n';
}

// Appends to `rows` without clearing it, and stops at the first bad line, leaving the rows read
// before that in place.
bool readTable(const std::string& path, std::vector<SweepRow>& rows, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Header lines are skipped wherever they stand, so tables joined end to end can be read as
        // one.
        if (line.empty() || line.rfind("family\t", 0) == 0)
            continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t'))
            fields.push_back(cell);
        SweepRow row;
        bool ok = fields.size() >= 6;
        if (ok) {
            row.family = fields[0];
            row.run = fields[1];
            std::istringstream tolerance(fields[2]);
            tolerance.imbue(std::locale::classic());
            // The truth must hold at least one offset, while `found` may be "-" for a sync that
            // returned nothing.
            ok = static_cast<bool>(tolerance >> row.tolerance) && splitOffsets(fields[3], row.truth) &&
                 !row.truth.empty() && splitOffsets(fields[4], row.found) && (fields[5] == "0" || fields[5] == "1");
            row.reliable = fields[5] == "1";
        }
        if (!ok) {
            error = path + ":" + std::to_string(number) + ": not a sweep row";
            return false;
        }
        rows.push_back(row);
    }
    return true;
}

void compareTables(const std::vector<SweepRow>& before, const std::vector<SweepRow>& after, std::ostream& out)
{
    // The pointers refer into `before`, which stays unchanged during the call. If a family and run
    // occur twice there, the last row counts.
    std::map<std::string, const SweepRow*> earlier;
    for (const SweepRow& row : before)
        earlier[row.family + '\t' + row.run] = &row;

    struct Family
    {
        int runs = 0;
        std::array<int, 4> before{}, after{};
        std::vector<std::string> worse, better;
    };
    std::map<std::string, Family> families;
    int unmatched = 0;
    for (const SweepRow& row : after) {
        const auto found = earlier.find(row.family + '\t' + row.run);
        // Such runs are counted for the closing line and kept out of all totals. Runs present in
        // `before` alone are not reported.
        if (found == earlier.end()) {
            ++unmatched;
            continue;
        }
        const SweepRow& old = *found->second;
        Family& family = families[row.family];
        ++family.runs;
        const int was = outcomeIndex(old), is = outcomeIndex(row);
        ++family.before[was];
        ++family.after[is];
        const std::string change = row.run + " " + Outcomes[was] + "->" + Outcomes[is];
        // Together the three conditions cover every move to a higher index, RR->RF included. Any
        // other change, such as WR->WF, moves to a lower one and is listed as better.
        const bool rightToWrong = was <= 1 && is >= 2;
        const bool newlyTrusted = was == 2 && is == 3;
        const bool newlyFlagged = was == 0 && is == 1;
        if (rightToWrong || newlyTrusted || newlyFlagged)
            family.worse.push_back(change);
        else if (was != is)
            family.better.push_back(change);
    }

    out << "| family | runs | before RR / RF / WF / WR | after RR / RF / WF / WR |\n|---|---|---|---|\n";
    Family total;
    for (const auto& [name, family] : families) {
        out << "| " << name << " | " << family.runs << " | " << counts(family.before) << " | " << counts(family.after)
            << " |\n";
        total.runs += family.runs;
        for (int i = 0; i < 4; ++i) {
            total.before[i] += family.before[i];
            total.after[i] += family.after[i];
        }
    }
    out << "| all | " << total.runs << " | " << counts(total.before) << " | " << counts(total.after) << " |\n";
    for (const auto& [name, family] : families) {
        for (const std::string& change : family.worse)
            out << "worse\t" << name << '\t' << change << '\n';
        for (const std::string& change : family.better)
            out << "better\t" << name << '\t' << change << '\n';
    }
    if (unmatched)
        out << unmatched << " runs of the second table are not in the first\n";
}

} // namespace sweep
