// Just enough JSON writing for the driver's one result object.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zrbench {

// Collects members in m_body in call order; Print adds the outer braces. Keys are not checked for
// duplicates.
class JsonObject {
 public:
  void Number(const char* key, double value) {
    char text[64];
    // Nine significant digits: 262144 is printed in full, 1234567890 as 1.23456789e+09.
    std::snprintf(text, sizeof text, "%.9g", value);
    Raw(key, text);
  }
  void Numbers(const char* key, const std::vector<double>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
      char item[64];
      // The comma goes before every item but the first, so an empty vector gives [].
      std::snprintf(item, sizeof item, "%s%.9g", i ? "," : "", values[i]);
      text += item;
    }
    Raw(key, text + "]");
  }
  void Strings(const char* key, const std::vector<std::string>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + Quoted(values[i]);
    Raw(key, text + "]");
  }
  void String(const char* key, const std::string& value) { Raw(key, Quoted(value)); }
  void Print() const { std::printf("{%s}\n", m_body.c_str()); }

 private:
  static std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      // Quotes and backslashes are escaped, while control characters such as newlines are dropped,
      // since JSON forbids them raw in a string.
      if (c == '"' || c == '\\') out += '\\';
      if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out + "\"";
  }
  void Raw(const char* key, const std::string& value) {
    // An empty body marks the first member, the only one without a leading separator.
    if (!m_body.empty()) m_body += ",\n";
    m_body += Quoted(key) + ":" + value;
  }
  std::string m_body;
};

}  // namespace zrbench
