// A plain reader of the genotype format, written from its description and
// sharing no code with the fast reader, kept as an oracle for it.
#pragma once

#include <istream>
#include <string>

#include "hapfreq/errors.hpp"
#include "io/genotype_reader.hpp"

namespace hapfreq::literal {

GenotypeData readGenotypesLiterally(std::istream& in, const std::string& fileName,
                                    MissingAlleles missing = MissingAlleles::Drop);

// What a reader made of a text: its data, or its message.
struct ReadOutcome {
  GenotypeData data;
  std::string error;
};

template <typename Read>
ReadOutcome outcomeOf(Read read) {
  ReadOutcome out;
  try {
    out.data = read();
  } catch (const InputError& e) {
    out.error = e.what();
  }
  return out;
}

inline bool sameOutcome(const ReadOutcome& a, const ReadOutcome& b) {
  return a.error == b.error && a.data.nAllele == b.data.nAllele && a.data.classes == b.data.classes &&
         a.data.classCount == b.data.classCount && a.data.classOfSample == b.data.classOfSample &&
         a.data.totalCount == b.data.totalCount && a.data.completeCount == b.data.completeCount;
}

}  // namespace hapfreq::literal
