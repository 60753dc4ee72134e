// libFuzzer target: the genotype reader on arbitrary bytes. It must either
// read the file or refuse it with an InputError, and agree with the literal
// character-at-a-time reader on which, and on what it read or said;
// anything else is a fault.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "hapfreq/errors.hpp"
#include "base/thread_pool.hpp"
#include "io/genotype_reader.hpp"
#include "literal_reader.hpp"

namespace literal = hapfreq::literal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const hapfreq::ThreadPool pool(2);
  for (const auto missing : {hapfreq::MissingAlleles::Drop, hapfreq::MissingAlleles::Use}) {
    const literal::ReadOutcome fast =
        literal::outcomeOf([&] { return hapfreq::readGenotypes(text, "fuzz.geno", missing, &pool); });
    const literal::ReadOutcome slow = literal::outcomeOf([&] {
      std::istringstream in(text);
      return literal::readGenotypesLiterally(in, "fuzz.geno", missing);
    });
    if (!literal::sameOutcome(fast, slow)) __builtin_trap();
    if (!fast.error.empty()) continue;
    // What was read must hold together.
    if (static_cast<int>(fast.data.classOfSample.size()) != fast.data.nSample) __builtin_trap();
    int total = 0;
    for (const int c : fast.data.classCount) total += c;
    if (total != fast.data.totalCount) __builtin_trap();
  }
  return 0;
}
