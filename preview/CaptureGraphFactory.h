#pragma once
// Gives new connections this layer's device graphs. Programs and tests that preview call it once
// before they open a connection with its media.

namespace tarvix::preview {

void InstallCaptureGraphs();

}  // namespace tarvix::preview
