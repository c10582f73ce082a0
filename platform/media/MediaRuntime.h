#pragma once
// Start-up of the media framework. Safe from any thread, any number of times.

namespace tarvix::media {

void ensureMediaRuntime();

}  // namespace tarvix::media
