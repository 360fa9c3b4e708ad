// zrbench: the benchmark driver. It uses the library only through its public header.
//   zrbench download --url U --count N --expect-bytes B [--save-dir D] [--warmup U0] [--timeout-s T]
//   zrbench latency --big-url U [--starts K] [--removals R] [--pauses P]
// Results go to stdout as one JSON object; problems are listed in its "errors" and make the
// exit code 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_modes.h"

namespace zrbench {

std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string WithQuery(const std::string& url, const std::string& key, int value) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + key + "=" + std::to_string(value);
}

long OptionLong(const Options& options, const std::string& key, long fallback) {
  auto it = options.find(key);
  return it == options.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
}

std::string OptionString(const Options& options, const std::string& key) {
  auto it = options.find(key);
  return it == options.end() ? std::string() : it->second;
}

}  // namespace zrbench

int main(int argc, char** argv) {
  if (argc < 2 || (argc - 2) % 2 != 0) {
    std::fprintf(stderr, "usage: zrbench download|latency [--option value]...\n");
    return 2;
  }
  zrbench::Options options;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key.rfind("--", 0) != 0) {
      std::fprintf(stderr, "zrbench: expected an option, got %s\n", argv[i]);
      return 2;
    }
    options[key.substr(2)] = argv[i + 1];
  }
  std::string mode = argv[1];
  if (mode == "download") return zrbench::RunDownloads(options);
  if (mode == "latency") return zrbench::RunLatencies(options);
  std::fprintf(stderr, "zrbench: unknown mode %s\n", mode.c_str());
  return 2;
}
