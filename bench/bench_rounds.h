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

}  // namespace quorvex::bench
