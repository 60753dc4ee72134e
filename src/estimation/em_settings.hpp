// What a user sets for every EM of a run: plain values, copied freely.
#pragma once

namespace hapfreq {

struct EmSettings {
  int maxIterations = 20;         // the last update is made at this iteration
  double tolerance = 0.0001;      // stop once sqrt(summed squared change) <= tolerance
  double minFrequency = 0.00001;  // only frequencies strictly above survive
};

}  // namespace hapfreq
