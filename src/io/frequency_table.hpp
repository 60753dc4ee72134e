// A haplotype table read back as frequencies to fix: the columns an
// earlier run's --haplotypes table holds, found by their names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hapfreq {

// One haplotype line of the table: its line number, its frequency and its
// allele labels as written (unescaped), one a locus in the order of
// `locusNames` given to the reader.
struct FrequencyTableLine {
  long line = 0;
  double frequency = 0.0;
  std::vector<std::string> labels;
};

// The haplotype lines of a table's text (the file named `source` in
// messages). The header names the columns: `frequency`, and one column per
// locus of `locusNames`; the other columns a written table has are skipped.
// Throws InputError naming the source and line for a column that is
// neither, a missing or repeated column, a line with another number of
// fields than the header, or a frequency that is not a number from 0 to 1;
// a table without a haplotype line is refused too.
std::vector<FrequencyTableLine> parseFrequencyTable(std::string_view text, const std::string& source,
                                                    const std::vector<std::string>& locusNames);

// A field as putTsvField wrote it, its escapes undone: "\\", "\t", "\n",
// "\r" and "\x" with two hex digits. False for a backslash that starts none
// of them.
bool unescapeTsvField(std::string_view field, std::string& out);

}  // namespace hapfreq
