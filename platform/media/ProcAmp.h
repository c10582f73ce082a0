#pragma once
// A video capture filter's processing amplifier. The thread that builds its graph.

namespace tarvix::media {

enum ProcAmpProperty : int {
  kProcAmpBrightness = 0,
  kProcAmpContrast = 1,
  kProcAmpHue = 2,
  kProcAmpSaturation = 3,
};

constexpr long kProcAmpFlagsManual = 2;

class ProcAmp {
 public:
  virtual ~ProcAmp() = default;
  // The value is the device's own scale; nothing is clamped here. False when the property
  // does not exist or the device refused it.
  virtual bool set(int property, long value, long flags) = 0;
  virtual bool get(int property, long& value, long& flags) = 0;
};

}  // namespace tarvix::media
