// What the in-process benchmarks share for their closing tables: a reporter that prints as the
// console does and keeps every run's time, and the median of those times.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace quorvex::bench {

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
        const auto iterations = static_cast<double>(run.iterations);
        seconds[run.run_name.function_name].push_back(run.cpu_accumulated_time / iterations);
        wallSeconds[run.run_name.function_name].push_back(run.real_accumulated_time / iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Processor seconds per iteration of every run (round), by benchmark name; and the time that
  // passed, which is what counts for a whole program timed by hand.
  std::map<std::string, std::vector<double>> seconds;
  std::map<std::string, std::vector<double>> wallSeconds;
};

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The median over the rounds of numerators[i] / denominators[i]: two benchmarks timed next to each
// other in every round, compared round by round, so that a slow stretch of a busy machine, which
// lands on both of a round's runs, moves their ratio far less than it moves either time.
inline double MedianRatio(const std::vector<double>& numerators,
                          const std::vector<double>& denominators) {
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(numerators.size(), denominators.size()); ++i) {
    ratios.push_back(numerators[i] / denominators[i]);
  }
  return ratios.empty() ? 0.0 : Median(ratios);
}

}  // namespace quorvex::bench
