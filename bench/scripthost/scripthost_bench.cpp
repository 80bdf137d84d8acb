// The script bridge's costs as the editor pays them: a script that finds a
// widget with `$` and sets a property (each reflow does this for every
// widget), reading a colour property (four host calls), and generating the
// "widgets" text (on every machine start).
#include <benchmark/benchmark.h>

#include "widget_tree.h"

namespace {

// Runs `Loop.run()` of `setup`, 1000 steps a run; the time is per 1000.
void runLoop(benchmark::State& state, const char* setup) {
  zorvane::ScriptWidgetTree tree;
  tree.host().interpret("main", setup);
  for (auto _ : state)
    tree.host().interpret("main", "Loop.run()");
  state.SetItemsProcessed(state.iterations() * 1000);
}

void dollarAndWrite(benchmark::State& state) {
  runLoop(state, "import \"widgets\" for UIEQView\n"
                 "class Loop {\n"
                 "  static run() {\n"
                 "    for (i in 0...1000) ($(\"_eqView\")).eqLineWidth = i / 1000\n"
                 "  }\n"
                 "}\n");
}
BENCHMARK(dollarAndWrite)->Unit(benchmark::kMicrosecond);

void readColor(benchmark::State& state) {
  runLoop(state, "import \"widgets\" for UIEQView\n"
                 "class Loop {\n"
                 "  static run() {\n"
                 "    var eq = $(\"_eqView\")\n"
                 "    for (i in 0...1000) eq.colorEQLine\n"
                 "  }\n"
                 "}\n");
}
BENCHMARK(readColor)->Unit(benchmark::kMicrosecond);

void widgetsText(benchmark::State& state) {
  zorvane::ScriptWidgetTree tree;
  for (auto _ : state)
    benchmark::DoNotOptimize(tree.host().widgetModuleSource());
}
BENCHMARK(widgetsText);

} // namespace

BENCHMARK_MAIN();
