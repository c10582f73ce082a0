#pragma once
// Start-up of the media framework. Safe from any thread, any number of times.

namespace tarvix::media {

void ensureMediaRuntime();

// Loads the plugins of the preview and audio chains now, so that the first open does not pay
// for it on the user-interface thread. Optional; safe to call more than once.
void preloadPreviewPlugins();

}  // namespace tarvix::media
