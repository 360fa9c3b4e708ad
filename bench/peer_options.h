// The peers' command line: "--key value" pairs, and the indexed URL each download asks for.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

class PeerOptions {
public:
  PeerOptions(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
      std::string key = argv[i];
      if (key.rfind("--", 0) == 0) m_values[key.substr(2)] = argv[i + 1];
    }
  }
  std::string Text(const char* key) const {
    auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
  }
  long Number(const char* key, long fallback) const {
    auto it = m_values.find(key);
    return it == m_values.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
  }

private:
  std::map<std::string, std::string> m_values;
};

inline std::string WithIndex(const std::string& url, int i) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "i=" + std::to_string(i);
}
