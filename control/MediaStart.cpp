// (Skeleton until the media layer lands: the connection starts no graphs.)
#include "control/MyUVCControl.h"

int MyUVCControl::StartGraphs(int) { return 0; }
int MyUVCControl::StopGraphs() { return 1; }
int MyUVCControl::GetVideoInterlaceInfo(uint32_t*) { return 0; }
void MyUVCControl::ApplyColourProfile(bool) {}
