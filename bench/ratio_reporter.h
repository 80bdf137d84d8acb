#pragma once
// A console reporter that also keeps the time of every run by name, so that
// a benchmark can print how our code compares with a reference after the
// runs; with --benchmark_repetitions the median stands for the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        times[run.run_name.str()] = run.GetAdjustedRealTime();
  }

  // Prints "label: ours vs theirs, ratio" when both runs took place.
  void printRatio(const std::string& label, const std::string& ours, const std::string& theirs,
                  const char* unit) const {
    const auto a = times.find(ours), b = times.find(theirs);
    if (a != times.end() && b != times.end())
      std::printf("  %s: %8.2f %s vs %8.2f %s, ratio %.2f\n", label.c_str(), a->second, unit, b->second, unit,
                  a->second / b->second);
  }

  std::map<std::string, double> times;
};
