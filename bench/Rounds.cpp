// SPDX-License-Identifier: MIT
#include "Rounds.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>

namespace bench {

// Returns the first match or null. The pointer goes into the contenders vector, so adding a
// contender can invalidate it.
Contender* Contest::find(const std::string& name) {
  for (Contender& c : contenders) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const Contender* Contest::find(const std::string& name) const {
  for (const Contender& c : contenders) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

namespace {

using Clock = std::chrono::steady_clock;

// One timed run; negative if it failed.
double timedRun(Contender& c) {
  // Runs before the clock starts, so emptying a folder costs the contender nothing.
  if (c.prepare) c.prepare();
  const auto start = Clock::now();
  const bool ok = c.run();
  const auto stop = Clock::now();
  return ok ? std::chrono::duration<double>(stop - start).count() : -1;
}

}  // namespace

void runRounds(std::vector<Contest>& contests, const RoundOptions& options) {
  // A first, untimed run of each: it warms the files and the code, and says
  // how many runs fill a round's share.
  std::map<Contender*, int> runsPerRound;
  for (Contest& contest : contests) {
    for (Contender& c : contest.contenders) {
      const double once = timedRun(c);
      if (once < 0) {
        c.error = "failed";
        continue;
      }
      // A first run of 0.003 s with a 0.04 s share gives 13 runs; one of 1 s rounds to 0 and is
      // lifted to 1. The floor of 1e-6 avoids dividing by zero. The map is keyed by address, so
      // the contenders must not move until the rounds are over.
      runsPerRound[&c] = std::max(1, static_cast<int>(std::lround(options.secondsPerRun / std::max(once, 1e-6))));
    }
  }
  // The fixed seed repeats the same shuffles every time the program runs.
  std::mt19937 random(12345);
  std::vector<std::size_t> contestOrder(contests.size());
  for (std::size_t i = 0; i < contestOrder.size(); ++i) contestOrder[i] = i;
  for (int round = 0; round < options.rounds; ++round) {
    std::shuffle(contestOrder.begin(), contestOrder.end(), random);
    for (std::size_t index : contestOrder) {
      Contest& contest = contests[index];
      std::vector<Contender*> order;
      for (Contender& c : contest.contenders) {
        if (c.error.empty()) order.push_back(&c);
      }
      std::shuffle(order.begin(), order.end(), random);
      for (Contender* c : order) {
        const int runs = runsPerRound[c];
        double total = 0;
        for (int i = 0; i < runs && c->error.empty(); ++i) {
          const double t = timedRun(*c);
          // Ends the loop through its condition. The -1 still enters total, but the check below
          // then drops the whole round.
          if (t < 0) c->error = "failed";
          total += t;
        }
        // One entry per round, so for contenders that never failed the same index means the same
        // round; ratioFigures depends on that.
        if (c->error.empty()) c->seconds.push_back(total / runs);
      }
    }
    std::fprintf(stderr, "round %d of %d done\n", round + 1, options.rounds);
  }
}

RatioFigures ratioFigures(const Contest& contest, const std::string& ours, const std::vector<std::string>& references) {
  RatioFigures f;
  const Contender* o = contest.find(ours);
  // The default figures have a median of 0, so measured() is false.
  if (o == nullptr || !o->error.empty()) return f;
  std::vector<const Contender*> refs;
  for (const std::string& name : references) {
    const Contender* r = contest.find(name);
    // Equal lengths make indexing by round valid for every reference kept.
    if (r != nullptr && r->error.empty() && r->seconds.size() == o->seconds.size()) refs.push_back(r);
  }
  if (refs.empty() || o->seconds.empty()) return f;
  std::vector<double> ratios;
  std::map<std::string, int> wins;
  for (std::size_t round = 0; round < o->seconds.size(); ++round) {
    const Contender* best = refs.front();
    for (const Contender* r : refs) {
      // On a tie the reference named earlier stays.
      if (r->seconds[round] < best->seconds[round]) best = r;
    }
    ++wins[best->name];
    // Above 1 means ours was faster: 0.006 s against 0.004 s gives 1.5.
    ratios.push_back(best->seconds[round] / o->seconds[round]);
  }
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  // With 11 rounds this is element 5 of the sorted ratios; with 4 it is the mean of elements 1 and
  // 2.
  f.median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  f.min = ratios.front();
  f.max = ratios.back();
  int most = -1;
  for (const auto& [name, count] : wins) {
    // The map is walked in name order, so a tie goes to the name that sorts first.
    if (count > most) most = count, f.bestMostOften = name;
  }
  return f;
}

}  // namespace bench
