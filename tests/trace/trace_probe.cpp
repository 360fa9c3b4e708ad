// Runs downloads for the trace's driver (trace_tests.py), which sets ZRINTERNET_TRACE (or not)
// for each run and reads the trace it leaves. Prints the URLs it used and each download's
// notifications on standard output; exit code 0 once every download has completed.
//
//   trace_probe scenario TOKEN   a redirect, a 404 resend, a range and a pause: one download to
//                                scenario.bin in the current directory
//   trace_probe plain TOKEN      one small download to its sink
//   trace_probe many TOKEN N     N downloads at once
//   trace_probe failures TOKEN   a save path whose directory cannot be made (under the file
//                                "afile"), a save file that cannot be opened (the directory
//                                "adir"), and a download removed inside its body
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ZRInternet.h"
#include "zr_platform.h"
#include "zr_test_server.h"

namespace {

constexpr DWORD kTimeoutMs = 60000;

// Records B, L<n>, P<r>/<t>, D<n>, C<code>; pauses its download at its first progress report
// when asked (from the worker, inside the call), and tells when that has happened.
struct Sink final : IInternetHttpNotify {
    void STDMETHODCALLTYPE OnBegin(BSTR) override { Add("B"); }
    void STDMETHODCALLTYPE OnContentLength(BSTR, DWORD length) override { Add("L" + std::to_string(length)); }
    void STDMETHODCALLTYPE OnProgress(BSTR url, DWORD received, DWORD total) override {
        Add("P" + std::to_string(received) + "/" + std::to_string(total));
        if (pauseAtStart && received == 0) {
            ZRInternet_GetInterface()->PauseByUrl(url);
            paused.store(true);
        }
    }
    void STDMETHODCALLTYPE OnData(BSTR, const BYTE*, DWORD size) override {
        Add("D" + std::to_string(size));
        data.store(true);
    }
    void STDMETHODCALLTYPE OnComplete(BSTR, DWORD result) override {
        Add("C" + std::to_string(result));
        done.store(true);
    }
    // Calls of one sink come from its worker, one after the other; read after `done`.
    void Add(const std::string& event) { events += (events.empty() ? "" : " ") + event; }

    bool pauseAtStart = false;
    std::atomic<bool> paused{false};
    std::atomic<bool> data{false};
    std::atomic<bool> done{false};
    std::string events;
};

bool WaitFor(const std::atomic<bool>& flag) {
    const DWORD begun = GetTickCount();
    while (!flag.load()) {
        if (GetTickCount() - begun > kTimeoutMs) return false;
        Sleep(5);
    }
    return true;
}

// The 302 names the second URL; that one answers 404 first, then the asked part.
int Scenario(const std::string& token) {
    const std::string second = ZrServerUrlA("/t/" + token + "/b?seq=404,200&size=3000");
    std::string encoded;
    for (char c : second) {
        if (c == '?' || c == '&' || c == '=' || c == ',' || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", static_cast<unsigned char>(c));
            encoded += hex;
        } else {
            encoded += c;
        }
    }
    const std::wstring first = ZrServerUrl("/t/" + token + "/a?status=302&location=" + encoded);
    std::printf("url1 %s\nurl2 %s\n", ZrServerUrlA("/t/" + token + "/a?status=302&location=" + encoded).c_str(),
                second.c_str());
    SYSTEMTIME since = {1994, 11, 0, 6, 8, 49, 37, 0};
    Sink sink;
    sink.pauseAtStart = true;
    IZRInternet* host = ZRInternet_GetInterface();
    if (!host->StartWithNotify(first.c_str(), &sink, L"scenario.bin", 1000, 1000, &since)) return 10;
    if (!WaitFor(sink.paused)) return 11;
    Sleep(300);
    host->ResumeByUrl(first.c_str());
    if (!WaitFor(sink.done)) return 12;
    host->RemoveByNotify(&sink);
    std::printf("events %s\n", sink.events.c_str());
    return 0;
}

int Many(const std::string& token, int count) {
    IZRInternet* host = ZRInternet_GetInterface();
    std::vector<std::unique_ptr<Sink>> sinks;
    for (int i = 0; i < count; ++i) {
        sinks.push_back(std::make_unique<Sink>());
        const std::wstring url = ZrServerUrl("/t/" + token + "/d" + std::to_string(i) + "?size=300000");
        if (!host->StartWithNotify(url.c_str(), sinks.back().get(), nullptr, 0, 0, nullptr)) return 10;
    }
    int failed = 0;
    for (const auto& sink : sinks) {
        if (!WaitFor(sink->done)) return 12;
        host->RemoveByNotify(sink.get());
        if (sink->events.substr(sink->events.size() - 3) != " C0") ++failed;
    }
    std::printf("failed %d\n", failed);
    return failed == 0 ? 0 : 13;
}

int Failures(const std::string& token) {
    IZRInternet* host = ZRInternet_GetInterface();
    const std::wstring small = ZrServerUrl("/t/" + token + "/f?size=1000");
    Sink refused;
    if (host->StartWithNotify(small.c_str(), &refused, L"afile/sub/x.bin", 0, 0, nullptr)) return 10;
    Sink unopened;
    if (!host->StartWithNotify(small.c_str(), &unopened, L"adir", 0, 0, nullptr)) return 10;
    if (!WaitFor(unopened.done)) return 12;
    host->RemoveByNotify(&unopened);
    const std::wstring big = ZrServerUrl("/t/" + token + "/g?size=3000000");
    Sink removed;
    if (!host->StartWithNotify(big.c_str(), &removed, nullptr, 0, 0, nullptr)) return 10;
    if (!WaitFor(removed.data)) return 12;
    host->RemoveByNotify(&removed);
    std::printf("unopened %s\nremoved %s\n", unopened.events.c_str(), removed.events.c_str());
    return 0;
}

int Plain(const std::string& token) {
    IZRInternet* host = ZRInternet_GetInterface();
    const std::wstring url = ZrServerUrl("/t/" + token + "/p?size=1000");
    Sink sink;
    if (!host->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr)) return 10;
    if (!WaitFor(sink.done)) return 12;
    host->RemoveByNotify(&sink);
    std::printf("events %s\n", sink.events.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: trace_probe scenario|plain|many|failures TOKEN [N]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::string token = argv[2];
    int code = 2;
    if (mode == "scenario") code = Scenario(token);
    if (mode == "plain") code = Plain(token);
    if (mode == "failures") code = Failures(token);
    if (mode == "many" && argc > 3) code = Many(token, std::atoi(argv[3]));
    std::fflush(stdout);
    return code;
}
