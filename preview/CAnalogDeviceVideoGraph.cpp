#include "preview/CAnalogDeviceVideoGraph.h"

CAnalogDeviceVideoGraph::~CAnalogDeviceVideoGraph() { Close(false); }
int CAnalogDeviceVideoGraph::Create(wchar_t*, int, PreviewWindow, SampleCallback, void*) { return 0; }
int CAnalogDeviceVideoGraph::GetFormat(uint32_t*, int*, int*, int*, double*) { return 0; }
int CAnalogDeviceVideoGraph::SetFormat(uint32_t, int, int, int, PreviewWindow, double) { return 0; }
int CAnalogDeviceVideoGraph::GetCapabilityFormat(uint32_t*, int*, int*, int*, double*, uint32_t*) {
  return 0;
}
int CAnalogDeviceVideoGraph::RefreshDisplayWindow() { return 0; }
void CAnalogDeviceVideoGraph::SetVideoProcAmpProperty(int, long) {}
void CAnalogDeviceVideoGraph::Close(bool) {}
