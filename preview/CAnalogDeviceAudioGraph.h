#pragma once
// The audio capture graph. (Skeleton: the media layer fills this in.)

#include <cstdint>

#include "common/types.h"
#include "preview/CGraph.h"

class CAnalogDeviceAudioGraph : public CGraph {
 public:
  CAnalogDeviceAudioGraph() = default;
  ~CAnalogDeviceAudioGraph() override;

  // deviceName: in and out, room for 256 wide characters.
  int Create(wchar_t* deviceName, int index, PreviewWindow owner, SampleCallback callback,
             void* context);
  int GetFormat(int* channels, int* bitsPerSample, int* samplesPerSecond);
  int SetFormat(int channels, int bitsPerSample, int samplesPerSecond);
  void Close(bool writeLog);
};
