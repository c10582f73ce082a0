// gtest main for the tests without windows: the preview's graphs are the ones connections get,
// as in the programs.
#include <gtest/gtest.h>

#include "preview/CaptureGraphFactory.h"

int main(int argc, char** argv) {
  tarvix::preview::InstallCaptureGraphs();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
