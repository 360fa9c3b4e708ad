// One run of the exit and unload matrix: loads the module at run time, brings its downloads to
// one stage, then ends the process (return from main or exit()) or unloads the module, so that
// the driver (exit_matrix.py) can check that every way out is quick and clean.
//
//   zr_exit_probe <module> <stage> <mode> [rounds]
// stage: none | status | body | paused | readpending | closing | reaped | chain
// mode:  return | exit | unload (unload with the stage's downloads still listed, then return)
//        | cycle (rounds x: load, stage, remove every download, unload; then return)
//        | calls (exit() while two threads of the application keep calling the host)
// Before it ends the process the probe prints "ending <ms since main began>"; the driver times
// the end from there. Any failure prints a line starting with "FAIL" and gives exit code 2.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZRInternet.h"
#include "zr_platform.h"
#include "zr_test_server.h"

namespace {

constexpr DWORD kStageTimeoutMs = 20000;

[[noreturn]] void Fail(const char* what) {
    std::printf("FAIL %s\n", what);
    std::fflush(stdout);
    std::exit(2);
}

// Counts notifications; the stage's action runs on the first block.
class ProbeSink : public IInternetHttpNotify {
public:
    void STDMETHODCALLTYPE OnBegin(BSTR) override {}
    void STDMETHODCALLTYPE OnContentLength(BSTR, DWORD) override {}
    void STDMETHODCALLTYPE OnProgress(BSTR, DWORD, DWORD) override {}
    void STDMETHODCALLTYPE OnData(BSTR, const BYTE*, DWORD) override {
        if (blocks.fetch_add(1) == 0 && onFirstBlock != nullptr) onFirstBlock(this);
        blockSeen = true;
    }
    void STDMETHODCALLTYPE OnComplete(BSTR, DWORD result) override {
        lastResult = result;
        ++completes;
    }

    std::atomic<int> blocks{0};
    std::atomic<bool> blockSeen{false};
    std::atomic<int> completes{0};
    std::atomic<DWORD> lastResult{0xFFFFFFFF};
    void (*onFirstBlock)(ProbeSink*) = nullptr;
    IZRInternet* host = nullptr;
    std::atomic<bool> acted{false};
};

// Sinks live for the whole process: a download may still report while the process ends.
ProbeSink g_sinks[3];
std::wstring g_urls[3];

bool WaitUntil(const std::atomic<bool>& flag) {
    DWORD start = GetTickCount();
    while (!flag.load()) {
        if (GetTickCount() - start > kStageTimeoutMs) return false;
        Sleep(5);
    }
    return true;
}

void RemoveSelf(ProbeSink* sink) {
    sink->host->RemoveByNotify(sink);
    sink->acted = true;
}

void StartNext(ProbeSink* sink) {
    if (!sink->host->StartWithNotify(g_urls[2].c_str(), &g_sinks[2], nullptr, 0, 0, nullptr)) Fail("chained start");
    sink->acted = true;
}

bool Start(IZRInternet* host, int i, const std::string& query) {
    g_urls[i] = ZrServerUrl("/t/" + ZrUniqueToken() + "/d" + std::to_string(i) + "?" + query);
    g_sinks[i].host = host;
    return host->StartWithNotify(g_urls[i].c_str(), &g_sinks[i], nullptr, 0, 0, nullptr);
}

// Brings the downloads to the stage; false when the stage is unknown.
bool Stage(IZRInternet* host, const std::string& stage) {
    for (ProbeSink& sink : g_sinks) {
        sink.blocks = 0;
        sink.blockSeen = false;
        sink.completes = 0;
        sink.acted = false;
        sink.onFirstBlock = nullptr;
    }
    if (stage == "none") return true;
    if (stage == "status") {
        // Two downloads whose status lines are held by the server.
        if (!Start(host, 0, "stall_before=8000") || !Start(host, 1, "stall_before=8000")) Fail("start");
        Sleep(200);
        return true;
    }
    if (stage == "body" || stage == "paused") {
        if (!Start(host, 0, "size=3000000")) Fail("start");
        if (!WaitUntil(g_sinks[0].blockSeen)) Fail("first block");
        if (stage == "paused") host->PauseByUrl(g_urls[0].c_str());
        return true;
    }
    if (stage == "readpending") {
        if (!Start(host, 0, "size=300000&stall_at=1000&stall_ms=8000")) Fail("start");
        if (!WaitUntil(g_sinks[0].blockSeen)) Fail("first block");
        Sleep(100);
        return true;
    }
    if (stage == "closing") {
        // Removed inside a long body: its handles are still being closed behind the removal.
        if (!Start(host, 0, "size=50000000")) Fail("start");
        if (!WaitUntil(g_sinks[0].blockSeen)) Fail("first block");
        host->RemoveByNotify(&g_sinks[0]);
        if (g_sinks[0].completes.load() != 1) Fail("stopped before the removal returned");
        return true;
    }
    if (stage == "reaped" || stage == "chain") {
        g_sinks[0].onFirstBlock = stage == "reaped" ? &RemoveSelf : &StartNext;
        if (stage == "chain") g_urls[2] = ZrServerUrl("/t/" + ZrUniqueToken() + "/next?size=300000");
        g_sinks[2].host = host;
        if (!Start(host, 0, "size=300000")) Fail("start");
        if (!WaitUntil(g_sinks[0].acted)) Fail("callback action");
        return true;
    }
    return false;
}

// What the sinks have been given so far, to tell that nothing more came.
int Calls() {
    int calls = 0;
    for (const ProbeSink& sink : g_sinks) calls += sink.blocks.load() + sink.completes.load();
    return calls;
}

// Once a removal has returned, its download's last report has returned too (also for a task
// that removed itself and is destroyed by the reaper) and nothing more of it reaches the sink.
void RemoveAll(IZRInternet* host) {
    for (int i = 0; i < 3; ++i) {
        if (!g_urls[i].empty()) host->RemoveByNotify(&g_sinks[i]);
    }
    for (int i = 0; i < 3; ++i) {
        if (g_urls[i].empty()) continue;
        if (g_sinks[i].completes.load() != 1) Fail("one completion per download before its removal returned");
        g_urls[i].clear();
    }
}

IZRInternet* Load(const wchar_t* path, HMODULE& module) {
    module = LoadLibraryW(path);
    if (module == nullptr) Fail("LoadLibraryW");
    using GetInterface = IZRInternet*(WINAPI*)();
    auto get = reinterpret_cast<GetInterface>(reinterpret_cast<void (*)()>(GetProcAddress(module, "ZRInternet_GetInterface")));
    if (get == nullptr) Fail("GetProcAddress");
    IZRInternet* host = get();
    if (host == nullptr) Fail("no host");
    return host;
}

DWORD g_startTick = 0;

// One application thread's calls, until the process ends: its own starts (each removed again
// when it was listed), duplicates of a listed download's sink, pauses and removals.
ProbeSink g_callerSinks[2];

unsigned __stdcall KeepCalling(void* argument) {
    const int index = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    IZRInternet* host = g_sinks[0].host;
    ProbeSink* own = &g_callerSinks[index];
    const std::wstring url = ZrServerUrl("/t/" + ZrUniqueToken() + "/c" + std::to_string(index) + "?stall_before=8000");
    // Copied: exit() destroys the probe's statics while this thread still runs.
    const std::wstring listed = g_urls[0];
    bool refused = false;
    for (;;) {
        // Its own start is refused only once the teardown has begun; from then on every one is.
        if (host->StartWithNotify(url.c_str(), own, nullptr, 0, 0, nullptr)) {
            if (refused) {
                std::printf("FAIL a start was listed after one was refused at exit\n");
                std::fflush(stdout);
                std::_Exit(2);
            }
            host->RemoveByNotify(own);
        } else {
            refused = true;
        }
        host->StartWithNotify(url.c_str(), &g_sinks[0], nullptr, 0, 0, nullptr);
        host->PauseByUrl(listed.c_str());
        host->ResumeByUrl(listed.c_str());
        host->RemoveByUrl(url.c_str());
    }
}

void StartCallers(IZRInternet* host) {
    g_sinks[0].host = host;
    for (int i = 0; i < 2; ++i) {
        std::uintptr_t thread = _beginthreadex(nullptr, 0, &KeepCalling, reinterpret_cast<void*>(static_cast<std::intptr_t>(i)), 0, nullptr);
        if (thread == 0) Fail("_beginthreadex");
        CloseHandle(reinterpret_cast<HANDLE>(thread));
    }
    // Under way before the exit.
    Sleep(100);
}

void Ending() {
    // The time spent before the way out, so that the driver can tell how long the end took even
    // where the output arrives only when the process has ended.
    std::printf("ending %lu\n", static_cast<unsigned long>(GetTickCount() - g_startTick));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    g_startTick = GetTickCount();
    if (argc < 4) {
        std::printf("FAIL usage\n");
        return 2;
    }
    std::wstring module(argv[1], argv[1] + std::strlen(argv[1]));
    const std::string stage = argv[2];
    const std::string mode = argv[3];
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 1;

    HMODULE handle = nullptr;
    if (mode == "cycle") {
        for (int round = 0; round < rounds; ++round) {
            IZRInternet* host = Load(module.c_str(), handle);
            if (!Stage(host, stage)) Fail("unknown stage");
            RemoveAll(host);
            const int calls = Calls();
            if (!FreeLibrary(handle)) Fail("FreeLibrary");
            Sleep(100);
            if (Calls() != calls) Fail("a sink was called after the removals had returned");
        }
        Ending();
        return 0;
    }
    IZRInternet* host = Load(module.c_str(), handle);
    if (!Stage(host, stage)) Fail("unknown stage");
    if (mode == "unload") {
        const int blocks = g_sinks[0].blocks.load();
        if (!FreeLibrary(handle)) Fail("FreeLibrary");
        // The release stops nothing: a running download goes on reporting (its worker keeps the
        // module loaded on POSIX; a module that has downloaded stays loaded on Windows).
        if (stage == "body") {
            DWORD start = GetTickCount();
            while (g_sinks[0].blocks.load() == blocks && GetTickCount() - start < kStageTimeoutMs) Sleep(5);
            if (g_sinks[0].blocks.load() == blocks) Fail("the download stopped reporting at the release");
        }
        Ending();
        return 0;
    }
    if (mode == "calls") StartCallers(host);
    Ending();
    if (mode == "exit" || mode == "calls") std::exit(0);
    if (mode != "return") Fail("unknown mode");
    return 0;
}
