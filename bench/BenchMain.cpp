// Benchmark main: connections get the preview's graphs, as in the programs.
#include <benchmark/benchmark.h>

#include "preview/CaptureGraphFactory.h"

int main(int argc, char** argv) {
  tarvix::preview::InstallCaptureGraphs();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
