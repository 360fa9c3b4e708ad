// The peers' command line: "--key value" pairs, and the indexed URL each download asks for.
#pragma once

#include <cstdint>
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

// What every peer's run is told: the URL, how many downloads, where their bodies go, the body
// length each must have, the warm-up URL and the run's bound.
struct PeerRun {
  explicit PeerRun(const PeerOptions& options)
      : url(options.Text("url")),
        saveDir(options.Text("save-dir")),
        warmup(options.Text("warmup")),
        count(static_cast<int>(options.Number("count", 1))),
        expectBytes(options.Number("expect-bytes", -1)),
        timeoutS(options.Number("timeout-s", 120)) {}

  // Download i's file, or "" to keep no body.
  std::string SavePath(int i) const {
    return saveDir.empty() ? std::string() : saveDir + "/" + std::to_string(i) + ".bin";
  }
  bool HasExpectedLength(std::uint64_t bytes) const {
    return expectBytes < 0 || bytes == static_cast<std::uint64_t>(expectBytes);
  }

  std::string url;
  std::string saveDir;
  std::string warmup;
  int count;
  long expectBytes;
  long timeoutS;
};
