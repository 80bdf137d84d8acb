// The script bridge's costs as the editor pays them: a script that finds a
// widget with `$` and sets a property (each reflow does this for every
// widget), reading a colour property (four host calls), and generating the
// "widgets" text (on every machine start).
#include <benchmark/benchmark.h>

#include "widget_tree.h"

namespace {

// 1000 lookups and writes in one script run; the time is per 1000.
void dollarAndWrite(benchmark::State& state) {
  zorvane::ScriptWidgetTree tree;
  tree.host().interpret("main", "import \"widgets\" for UIEQView\n"
                                "class Loop {\n"
                                "  static run() {\n"
                                "    for (i in 0...1000) ($(\"_eqView\")).eqLineWidth = i / 1000\n"
                                "  }\n"
                                "}\n");
  for (auto _ : state)
    tree.host().interpret("main", "Loop.run()");
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(dollarAndWrite)->Unit(benchmark::kMicrosecond);

void readColor(benchmark::State& state) {
  zorvane::ScriptWidgetTree tree;
  tree.host().interpret("main", "import \"widgets\" for UIEQView\n"
                                "var eq = $(\"_eqView\")\n"
                                "class Loop {\n"
                                "  static run(eq) {\n"
                                "    for (i in 0...1000) eq.colorEQLine\n"
                                "  }\n"
                                "}\n");
  for (auto _ : state)
    tree.host().interpret("main", "Loop.run(eq)");
  state.SetItemsProcessed(state.iterations() * 1000);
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
