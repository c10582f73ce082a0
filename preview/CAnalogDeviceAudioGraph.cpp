#include "preview/CAnalogDeviceAudioGraph.h"

CAnalogDeviceAudioGraph::~CAnalogDeviceAudioGraph() { Close(false); }
int CAnalogDeviceAudioGraph::Create(wchar_t*, int, PreviewWindow, SampleCallback, void*) { return 0; }
int CAnalogDeviceAudioGraph::GetFormat(int*, int*, int*) { return 0; }
int CAnalogDeviceAudioGraph::SetFormat(int, int, int) { return 0; }
void CAnalogDeviceAudioGraph::Close(bool) {}
