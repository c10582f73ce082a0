/*
 * Writes JSON text by hand: jsonString() quotes and escapes a string, JsonObject appends key and
 * value pairs to a body that str() wraps in braces, and addSignalJson() puts a VideoStatus's
 * signal fields into such an object.
 */
#include "presentation/StatusJson.h"

#include <cstdio>

#include "presentation/StatusText.h"

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  auto escape = [&out](unsigned code) {
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\u%04x", code);
    out += esc;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      escape(u);
    } else if (u == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // C1 controls too, so that the output is safe to show on a terminal as it stands.
      escape(next);
      ++i;
    } else {
      out += c;
    }
  }
  return out + '"';
}

void JsonObject::key(const std::string& k) {
  // Every pair after the first is preceded by ", "; an empty body marks the first.
  if (!body_.empty()) body_ += ", ";
  body_ += jsonString(k) + ": ";
}
JsonObject& JsonObject::add(const std::string& k, const std::string& v) {
  key(k);
  body_ += jsonString(v);
  return *this;
}
JsonObject& JsonObject::add(const std::string& k, const char* v) { return add(k, std::string(v)); }
JsonObject& JsonObject::add(const std::string& k, int64_t v) {
  key(k);
  body_ += std::to_string(v);
  return *this;
}
JsonObject& JsonObject::add(const std::string& k, bool v) {
  key(k);
  body_ += v ? "true" : "false";
  return *this;
}
// The value is inserted as it stands, so it must already be JSON, such as another object's str().
JsonObject& JsonObject::addJson(const std::string& k, const std::string& json) {
  key(k);
  body_ += json;
  return *this;
}
std::string JsonObject::str() const { return "{" + body_ + "}"; }

const char* const kAudioInputTokens[5] = {"hdmi", "line-in", "mic", "hdmi+line-in",
                                          "hdmi+mic"};

void addSignalJson(JsonObject& json, const VideoStatus& s) {
  // An interlaced height is doubled: 1920 by 540 interlaced is reported with height 1080.
  json.add("signal_locked", s.signalLocked != 0)
      .add("hdcp", s.hdcp != 0)
      .add("width", static_cast<int64_t>(s.width))
      .add("height", static_cast<int64_t>(s.interlaced ? s.height * 2 : s.height))
      .add("interlaced", s.interlaced != 0)
      .add("frame_rate", static_cast<int64_t>(s.frameRate))
      .add("fractional_rate", s.fractionalRate != 0)
      .add("active_input", static_cast<int64_t>(presentsFirstInput(s) ? 1 : 2));
}
