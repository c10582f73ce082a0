#pragma once
// An in-memory emulated device installed under the platform seams, and a connection bound to
// it as the open leaves one, for benchmarks of the host's own overhead.

#include "control/MyUVCControl.h"
#include "emulator/Emulator.h"

namespace tarvix::bench {

struct EmulatedConnection {
  EmulatedConnection() {
    emulator.install();
    connection.SetOpen(true);
    bound = connection.FindHidInterface(0x2E4C, 0x0151, 0) != 0;
  }
  ~EmulatedConnection() {
    connection.CloseDeviceHandles();
    emulator.uninstall();
  }

  emu::Emulator emulator;
  MyUVCControl connection;
  bool bound = false;
};

}  // namespace tarvix::bench
