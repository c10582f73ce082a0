// gtest main for the window tests: one QApplication for the whole run, on Qt's offscreen
// platform unless the environment names another; the preview's graphs, as in the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "preview/CaptureGraphFactory.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  tarvix::preview::InstallCaptureGraphs();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
