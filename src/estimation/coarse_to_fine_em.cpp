#include "estimation/coarse_to_fine_em.hpp"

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
  // The levels' EMs run one after another over the same classes: each
  // finds the arrays of the one before.
  EmWorkspace workspace;
  EmContext levels = context;
  levels.workspace = &workspace;
  LevelOutcome outcome;
  while (true) {
    outcome = runLevel(ladder, entriesOf(ladder, outcome), settings, levels);
    if (ladder.finest()) return outcome;
    ladder.refine(outcome.survivors);
  }
}

}  // namespace hapfreq
