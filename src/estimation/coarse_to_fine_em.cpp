#include "estimation/coarse_to_fine_em.hpp"

#include "base/thread_pool.hpp"
#include "estimation/candidate_em.hpp"

namespace hapfreq {

namespace {

// One level's EM. Its input is let go as soon as the outcome is known.
LevelOutcome runLevel(const CoarseToFine& ladder, ClassEntries classes, const EmSettings& settings,
                      const EmContext& context) {
  const CandidateSpace space{ladder.candidateCount(), [&ladder](Candidate c) { return ladder.startOf(c); },
                             ladder.uniformStart()};
  EmResult result = runEm(space, classes, settings, context);
  classes = ClassEntries();
  HapIndex index = 0;
  LevelOutcome outcome{prunedTable(1, result, settings.minFrequency,
                                   [&](Candidate c) {
                                     index = ladder.indexOf(c);
                                     return KeyView(&index, 1);
                                   }),
                       survivorOfEntries(result, settings.minFrequency)};
  if (context.workspace != nullptr) keepEntryIndex(result, *context.workspace);
  return outcome;
}

}  // namespace

LevelOutcome estimateCoarseToFine(CoarseToFine ladder, const LevelEntries& entriesOf, const EmSettings& settings,
                                  const EmContext& context) {
  // The levels' EMs run one after another over the same classes: on
  // several threads each finds the arrays of the one before, and spreads
  // its updates at once. On one thread there is nothing to spread, and
  // keeping the arrays measured slower (1.11x the wall time on a million
  // donors at 5 loci, more time in the system): the memory a level frees
  // is faulted in faster than a larger peak.
  EmWorkspace workspace;
  EmContext levels = context;
  if (context.threads != nullptr && context.threads->threads() > 1) levels.workspace = &workspace;
  LevelOutcome outcome;
  while (true) {
    outcome = runLevel(ladder, entriesOf(ladder, outcome), settings, levels);
    if (ladder.finest()) return outcome;
    ladder.refine(outcome.survivors);
  }
}

}  // namespace hapfreq
