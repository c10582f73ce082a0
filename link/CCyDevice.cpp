#include "link/CCyDevice.h"

void DestroyCyDevice(CCyDevice* device) { delete device; }
