// SPDX-License-Identifier: MIT
// Side-by-side timing in rounds: in every round each contender of each
// contest runs once after the other, in an order shuffled anew, so that a
// ratio of two contenders' times in one round compares runs made seconds
// apart. The figures are the median, min and max of those per-round ratios.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Contender {
  std::string name;
  std::function<bool()> run;      // one load or save; false if it failed
  std::function<void()> prepare;  // untimed, before every run (a save's file removed, a switch set)
  std::vector<double> seconds;    // per run, one entry per round: the mean of that round's runs
  std::string error;              // set when a run failed; the contender then sits out
};

struct Contest {
  std::string row;   // "RLE 24-bit photo"
  std::string kind;  // "load" or "save"
  std::vector<Contender> contenders;
  Contender* find(const std::string& name);
  const Contender* find(const std::string& name) const;
};

struct RoundOptions {
  int rounds = 11;
  double secondsPerRun = 0.04;  // each contender runs often enough in a round to fill about this
};

void runRounds(std::vector<Contest>& contests, const RoundOptions& options);

// The per-round ratio of `reference` time over `ours` time, where `reference`
// is the fastest of the named contenders in that round (one name: that one).
struct RatioFigures {
  double median = 0, min = 0, max = 0;
  std::string bestMostOften;  // the reference that was fastest in most rounds
  bool measured() const { return median > 0; }
};
RatioFigures ratioFigures(const Contest& contest, const std::string& ours, const std::vector<std::string>& references);

}  // namespace bench
