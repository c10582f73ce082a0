#pragma once
// The video preview graph. (Skeleton: the media layer fills this in.)

#include <cstdint>

#include "common/types.h"
#include "preview/CGraph.h"

class CAnalogDeviceVideoGraph : public CGraph {
 public:
  CAnalogDeviceVideoGraph() = default;
  ~CAnalogDeviceVideoGraph() override;

  // deviceName: in and out, room for 256 wide characters.
  int Create(wchar_t* deviceName, int index, PreviewWindow owner, SampleCallback callback,
             void* context);
  int GetFormat(uint32_t* fourcc, int* width, int* height, int* bits, double* frameRate);
  int SetFormat(uint32_t fourcc, int width, int height, int bits, PreviewWindow owner,
                double frameRate);
  int GetCapabilityFormat(uint32_t* fourcc, int* width, int* height, int* bits,
                          double* frameRate, uint32_t* interlaceFlags);
  int RefreshDisplayWindow();
  void SetVideoProcAmpProperty(int property, long value);
  void Close(bool writeLog);
};
