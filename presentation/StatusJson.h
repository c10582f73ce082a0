#pragma once
// The machine-readable face of the status: a one-line JSON object writer and the names the
// signal and audio-input values go by, shared by every command that prints them.

#include <cstdint>
#include <string>

#include "control/MyUVCControl.h"

// Builds {"key": value, ...} on one line.
class JsonObject {
 public:
  JsonObject& add(const std::string& key, const std::string& value);
  JsonObject& add(const std::string& key, const char* value);
  JsonObject& add(const std::string& key, int64_t value);
  JsonObject& add(const std::string& key, bool value);
  // `json` is already JSON (an object or array built elsewhere) and goes in as it is.
  JsonObject& addJson(const std::string& key, const std::string& json);
  std::string str() const;

 private:
  std::string body_;
  void key(const std::string& k);
};
std::string jsonString(const std::string& text);

// The signal keys shared by status and watch: signal_locked, hdcp, width, height (the frame
// height, twice the field height when interlaced), interlaced, frame_rate, fractional_rate,
// active_input (1 or 2, as 'set video-input' takes it).
void addSignalJson(JsonObject& json, const VideoStatus& status);

// The audio input values 0 to 4 by the names 'set audio-input' takes ("hdmi+line-in").
extern const char* const kAudioInputTokens[5];
