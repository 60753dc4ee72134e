// libFuzzer target: the readers of HLA typings (GL lines and HLA tables) on
// arbitrary bytes, under each way of handling untyped loci and at several
// resolutions, with a small table of multiple-allele codes. Each must
// either read the text or refuse it with one of the library's errors, and
// what it read must hold together: classes counted, every allele and every
// ambiguous typing's pair within its locus. Anything else is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hapfreq/errors.hpp"
#include "io/hla_input.hpp"
#include "io/hla_names.hpp"

namespace {

bool holdsTogether(const hapfreq::LoadedInput& in) {
  const hapfreq::GenotypeData& d = in.data;
  if (static_cast<int>(d.classOfSample.size()) != d.nSample) return false;
  if (d.nAllele.size() != static_cast<std::size_t>(d.nloci)) return false;
  if (in.alleleLabels.size() != static_cast<std::size_t>(d.nloci)) return false;
  int total = 0;
  for (const int c : d.classCount) total += c;
  if (total != d.totalCount) return false;
  const auto allele = [&](std::size_t l, int a) { return a >= 0 && a <= d.nAllele[l]; };
  for (const hapfreq::GenotypeClass& g : d.classes) {
    if (g.size() != static_cast<std::size_t>(d.nloci)) return false;
    for (std::size_t l = 0; l < g.size(); ++l) {
      if (!hapfreq::AmbiguousTypings::isCode(g[l])) {
        if (!allele(l, g[l].first) || !allele(l, g[l].second)) return false;
        continue;
      }
      if (!d.typings || d.typings->locusOf(g[l]) != static_cast<int>(l)) return false;
      const auto pairs = d.typings->pairsOf(g[l]);
      if (pairs.size() < 2) return false;
      for (const hapfreq::AllelePair& p : pairs) {
        if (p.first < 1 || p.first > p.second || !allele(l, p.second)) return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const hapfreq::MacTable codes = hapfreq::readMacTable("AB\t01/02\nAC\t01:01/03:01\n");
  for (const auto missing : {hapfreq::MissingAlleles::Drop, hapfreq::MissingAlleles::Use}) {
    for (const int resolution : {0, 2}) {
      hapfreq::TypingOptions options;
      options.resolution = resolution;
      options.macFile = "codes.txt";
      options.maxGenotypes = 1000;
      for (const bool table : {false, true}) {
        try {
          const hapfreq::LoadedInput read =
              table ? hapfreq::readHlaTable(text, "fuzz.tsv", missing, {}, options, &codes)
                    : hapfreq::readGlTypings(text, "fuzz.gl", missing, {}, options, &codes);
          if (!holdsTogether(read)) __builtin_trap();
        } catch (const hapfreq::Error&) {
          // A refusal with the file's name and line is an answer.
        }
      }
    }
  }
  return 0;
}
