// zr_scenarios: an application of the ZRInternet module that knows only the public header. It
// loads the module with LoadLibraryW, takes the host from the one export, runs the scenario
// table against the scripted test server through both channels (sink and window) and prints,
// per run, the notifications and its own actions in a canonical form. The same source builds
// for both targets; scenarios.py adds the server's request log and the bytes on disk and
// compares the transcripts.
//
//   zr_scenarios --module <path> --port <n> --dir <dir/> --token <prefix> [--jobs <n>]
//                [--only <name>,<name>...] [--cases <folder>]
//   zr_scenarios --list [--cases <folder>]
//                           the scenario names, each with "isolated", "shared" or "cases"
//   zr_scenarios --expect --cases <folder>
//                           the expected transcript block of every run of the case files
//
// With --cases the case files (tests/cases) that give a server script run too, as "case-<name>".
//
// Exit code 0 when every run ended (whatever it reported); 2 for bad arguments or a module that
// cannot be loaded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ZRInternet.h>

#include "case_scenarios.h"
#include "client_abi.h"
#include "scenarios.h"
#include "zr_platform.h"

namespace {

constexpr DWORD kRunDeadlineMs = 30000;
constexpr DWORD kResumeAfterMs = 1000;
// The mid-transfer pause comes this long after the first block is seen: the worker checks the
// pause flag right after reporting a block, so a pause made at once races that check (the
// window channel lost it under load); by now the worker sits in its 500 ms wait before the next
// read, which it makes, and the resume 1000 ms later finds that block arrived.
constexpr DWORD kPauseAfterBlockMs = 150;
constexpr DWORD kRemoveWhileWaitingAfterMs = 500;
// After progress 0 the first read is issued at 500 ms; the stalled body leaves a read waiting
// at 1300 ms on both builds. The next download starts once the stall is over.
constexpr DWORD kReadPendsAfterZeroMs = 1300;
constexpr DWORD kNextAfterRemovalMs = 2500;
constexpr DWORD kLoopTickMs = 5;

// UTF-8 to wide text (UTF-16 where wchar_t is 16 bits wide); the table's URLs may be non-ASCII.
std::wstring Widen(const std::string& s) {
    std::wstring out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
        for (++i; extra > 0 && i < s.size(); --extra, ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        if (sizeof(wchar_t) == 2 && c > 0xFFFF) {
            out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

std::string Narrow(const wchar_t* s) {
    std::string out;
    for (; s != nullptr && *s != 0; ++s) out += (*s < 0x80) ? static_cast<char>(*s) : '?';
    return out;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const char* ChannelName(Channel channel) {
    switch (channel) {
        case kSinkFile: return "sink-file";
        case kSinkData: return "sink-data";
        case kWindow: return "window";
    }
    return "?";
}

// A critical section owned by one run; the sink records on the worker thread, the main loop
// reads and records its own actions.
class CLock {
public:
    CLock() { InitializeCriticalSection(&m_cs); }
    ~CLock() { DeleteCriticalSection(&m_cs); }
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;
    CRITICAL_SECTION* Get() { return &m_cs; }

private:
    CRITICAL_SECTION m_cs;
};

class [[nodiscard]] CHold {
public:
    explicit CHold(CLock& lock) : m_lock(lock) { EnterCriticalSection(m_lock.Get()); }
    ~CHold() { LeaveCriticalSection(m_lock.Get()); }
    CHold(const CHold&) = delete;
    CHold& operator=(const CHold&) = delete;

private:
    CLock& m_lock;
};

struct Options {
    std::string module;
    int port = 0;
    std::string dir;
    std::string token;
    std::string only;
    std::string cases;
    std::size_t jobs = 8;
};

// One scenario on one channel.
struct Run {
    const Scenario* scenario = nullptr;
    Channel channel = kSinkFile;
    std::string token;
    std::wstring url;
    std::wstring nextUrl;  // the follow-up download of kRemoveWhileReadPendsThenNext
    std::string fileRel;  // the save file, relative to --dir; empty without one
    std::wstring savePath;
    ClientSink sink{};

    CLock lock;
    std::vector<std::string> events;  // under lock
    bool blockSeen = false;           // under lock: a progress report with received > 0
    bool zeroSeen = false;            // under lock: the progress report (0, length)
    bool complete = false;            // under lock
    bool nextComplete = false;        // under lock
    unsigned long long dataOffset = 0;  // worker thread only

    enum class Phase { kPending, kRunning, kDone } phase = Phase::kPending;
    DWORD startTick = 0;
    DWORD pauseTick = 0;  // kPauseAfterBlock: when to pause (0: no block seen yet)
    DWORD resumeTick = 0;
    bool acted = false;
    bool resumed = false;

    void Record(const std::string& event) {
        CHold hold(lock);
        events.push_back(event);
    }
    // Checks a notification's URL; events of the follow-up download are marked "next".
    std::string Tag(const wchar_t* got) {
        if (got != nullptr && url == got) return "";
        if (got != nullptr && !nextUrl.empty() && nextUrl == got) return "next ";
        Record("url-mismatch '" + Narrow(got) + "'");
        return "";
    }
    void RecordComplete(const std::string& tag, DWORD result) {
        CHold hold(lock);
        events.push_back(tag + "complete " + std::to_string(result));
        (tag.empty() ? complete : nextComplete) = true;
    }
    void RecordProgress(const std::string& tag, DWORD received, DWORD total) {
        CHold hold(lock);
        events.push_back(tag + "progress " + std::to_string(received) + "/" + std::to_string(total));
        if (!tag.empty()) return;
        if (received == 0) zeroSeen = true;
        if (received > 0) blockSeen = true;
    }
};

Run* OwnerOf(ClientSink* sink) { return static_cast<Run*>(sink->owner); }

// The sink, through the client's own table.
void STDMETHODCALLTYPE SinkBegin(ClientSink* sink, BSTR url) {
    Run* run = OwnerOf(sink);
    run->Record(run->Tag(url) + "begin");
}
void STDMETHODCALLTYPE SinkContentLength(ClientSink* sink, BSTR url, DWORD length) {
    Run* run = OwnerOf(sink);
    run->Record(run->Tag(url) + "length " + std::to_string(length));
}
void STDMETHODCALLTYPE SinkProgress(ClientSink* sink, BSTR url, DWORD received, DWORD total) {
    Run* run = OwnerOf(sink);
    run->RecordProgress(run->Tag(url), received, total);
}
void STDMETHODCALLTYPE SinkData(ClientSink* sink, BSTR url, const BYTE* data, DWORD size) {
    Run* run = OwnerOf(sink);
    // The body generator's pattern: byte i of the resource is i mod 251.
    std::string event = run->Tag(url) + "data " + std::to_string(size);
    unsigned long long first = run->scenario->rangeStart + run->dataOffset;
    for (DWORD i = 0; i < size; ++i) {
        if (data[i] != static_cast<BYTE>((first + i) % 251)) {
            event += " mismatch@" + std::to_string(i);
            break;
        }
    }
    run->dataOffset += size;
    run->Record(event);
}
void STDMETHODCALLTYPE SinkComplete(ClientSink* sink, BSTR url, DWORD result) {
    Run* run = OwnerOf(sink);
    run->RecordComplete(run->Tag(url), result);
}

const ClientSinkTable kSinkTable = {SinkBegin, SinkContentLength, SinkProgress, SinkData, SinkComplete};

void RecordWindowNotify(Run& run, WPARAM kind, const InternetNotifyData& block) {
    const std::string tag = run.Tag(block.url);
    switch (kind) {
        case NOTIFY_BEGIN: run.Record(tag + "begin"); break;
        case NOTIFY_CONTENT_LENGTH: run.Record(tag + "length " + std::to_string(block.param1)); break;
        case NOTIFY_PROGRESS: run.RecordProgress(tag, block.param1, block.param2); break;
        case NOTIFY_COMPLETE: run.RecordComplete(tag, block.param1); break;
        default: run.Record(tag + "unknown-kind " + std::to_string(kind)); break;
    }
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--module") options.module = value;
        else if (key == "--port") options.port = std::atoi(value.c_str());
        else if (key == "--dir") options.dir = value;
        else if (key == "--token") options.token = value;
        else if (key == "--only") options.only = value;
        else if (key == "--cases") options.cases = value;
        else if (key == "--jobs") options.jobs = static_cast<std::size_t>(std::atoi(value.c_str()));
        else return false;
    }
    return argc % 2 == 1 && !options.module.empty() && options.port > 0 && !options.dir.empty() &&
           !options.token.empty() && options.jobs > 0;
}

class CScenarioClient {
public:
    CScenarioClient(ClientHost* host, const Options& options)
        : m_host(host), m_options(options), m_sep(options.dir.find('\\') != std::string::npos ? '\\' : '/') {}

    bool CreateWindowForNotifications() {
        m_hwnd = CreateWindowExW(0, L"STATIC", L"zr_scenarios", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 nullptr, nullptr);
        return m_hwnd != nullptr;
    }
    ~CScenarioClient() {
        if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
    }
    CScenarioClient(const CScenarioClient&) = delete;
    CScenarioClient& operator=(const CScenarioClient&) = delete;

    void Plan() {
        std::vector<const Scenario*> table;
        for (std::size_t i = 0; i < kScenarioCount; ++i) table.push_back(&kScenarios[i]);
        for (const Scenario& scenario : CaseScenarios()) table.push_back(&scenario);
        for (const Scenario* entry : table) {
            const Scenario& scenario = *entry;
            if (!m_options.only.empty() && ("," + m_options.only + ",").find(std::string(",") + scenario.name + ",") ==
                                               std::string::npos)
                continue;
            for (Channel channel : {kSinkFile, kSinkData, kWindow}) {
                if ((scenario.channels & channel) == 0) continue;
                auto run = std::make_unique<Run>();
                run->scenario = &scenario;
                run->channel = channel;
                run->token = m_options.token + "-" + scenario.name + "-" + ChannelName(channel);
                std::string target = Replace(scenario.target, "{port}", std::to_string(m_options.port));
                target = Replace(target, "{token}", run->token);
                if (target[0] == '/')
                    target = "http://127.0.0.1:" + std::to_string(m_options.port) + "/t/" + run->token + target;
                run->url = Widen(target);
                if (scenario.action == Action::kRemoveWhileReadPendsThenNext) {
                    run->nextUrl = Widen("http://127.0.0.1:" + std::to_string(m_options.port) + "/t/" + run->token +
                                         "/next?size=1000");
                    m_byUrl[run->nextUrl] = run.get();
                }
                if (channel != kSinkData) {
                    // Two directory levels that do not exist yet: the start creates them.
                    run->fileRel = std::string(scenario.name) + "/" + ChannelName(channel) + "/body.bin";
                    run->savePath = Widen(m_options.dir + Replace(run->fileRel, "/", std::string(1, m_sep)));
                }
                run->sink.table = &kSinkTable;
                run->sink.owner = run.get();
                m_byUrl[run->url] = run.get();
                m_runs.push_back(std::move(run));
            }
        }
    }

    void RunAll() {
        for (;;) {
            PumpMessages();
            std::size_t active = 0, done = 0;
            for (auto& run : m_runs) {
                if (run->phase == Run::Phase::kRunning) Step(*run);
                if (run->phase == Run::Phase::kRunning) ++active;
                if (run->phase == Run::Phase::kDone) ++done;
            }
            for (auto& run : m_runs) {
                if (active >= m_options.jobs) break;
                if (run->phase != Run::Phase::kPending) continue;
                Start(*run);
                if (run->phase == Run::Phase::kRunning) ++active;
            }
            if (done == m_runs.size()) break;
            Sleep(kLoopTickMs);
        }
        // Anything posted after a completion would be a fault; give it a moment to show up.
        DWORD until = GetTickCount() + 200;
        while (static_cast<LONG>(until - GetTickCount()) > 0) {
            PumpMessages();
            Sleep(kLoopTickMs);
        }
    }

    void Print() const {
        for (const auto& run : m_runs) {
            std::printf("== %s %s\n", run->scenario->name, ChannelName(run->channel));
            std::printf("token %s\n", run->token.c_str());
            if (!run->fileRel.empty()) std::printf("file %s\n", run->fileRel.c_str());
            for (const std::string& event : run->events) std::printf("  %s\n", event.c_str());
        }
        for (const std::string& stray : m_strays) std::printf("stray %s\n", stray.c_str());
    }

private:
    void Prefill(const Run& run) {
        if (run.scenario->prefill == 0 || run.savePath.empty()) return;
        // Create the directories up to the file, then the file with its prefill bytes.
        for (std::size_t at = run.savePath.find(m_sep, 1); at != std::wstring::npos;
             at = run.savePath.find(m_sep, at + 1))
            CreateDirectoryW(run.savePath.substr(0, at).c_str(), nullptr);
        HANDLE file = CreateFileW(run.savePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        std::vector<BYTE> bytes(run.scenario->prefill, 0xEE);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }

    void Start(Run& run) {
        Prefill(run);
        const Scenario::Since& since = run.scenario->since;
        const SYSTEMTIME ims = {since.year, since.month, since.dayOfWeek, since.day,
                                since.hour, since.minute, since.second, 0};
        const SYSTEMTIME* imsArg = since.year != 0 ? &ims : nullptr;
        bool started = StartDownload(run, run.url, run.scenario->rangeStart, run.scenario->rangeLength, imsArg);
        run.startTick = GetTickCount();
        if (!started) {
            run.Record("start refused");
            run.phase = Run::Phase::kDone;
            return;
        }
        run.phase = Run::Phase::kRunning;
        Trace(run, "started");
        // Not recorded: the worker's first notification may come before or after it.
        if (run.scenario->action == Action::kPauseAtStart) m_host->table->PauseByUrl(m_host, run.url.c_str());
    }

    bool StartDownload(Run& run, const std::wstring& url, DWORD rangeStart, DWORD rangeLength,
                       const SYSTEMTIME* ims) {
        const wchar_t* save = run.savePath.empty() ? nullptr : run.savePath.c_str();
        return run.channel == kWindow
            ? m_host->table->StartWithWindow(m_host, url.c_str(), m_hwnd, save, rangeStart, rangeLength, ims)
            : m_host->table->StartWithNotify(m_host, url.c_str(), &run.sink, save, rangeStart, rangeLength, ims);
    }

    // Progress on stderr as it happens, so that a run that hangs the client can be named.
    static void Trace(const Run& run, const char* what) {
        std::fprintf(stderr, "%lu %s %s: %s\n", static_cast<unsigned long>(GetTickCount()), run.scenario->name,
                     ChannelName(run.channel), what);
        std::fflush(stderr);
    }

    void Act(Run& run, const char* what) {
        Trace(run, what);
        run.Record(std::string("client ") + what);
        std::string name = what;
        if (name == "pause") m_host->table->PauseByUrl(m_host, run.url.c_str());
        else if (name == "resume") m_host->table->ResumeByUrl(m_host, run.url.c_str());
        else if (name == "remove") {
            m_host->table->RemoveByUrl(m_host, run.url.c_str());
            run.Record("client removed");
        }
    }

    void Step(Run& run) {
        bool complete, nextComplete, blockSeen, zeroSeen;
        {
            CHold hold(run.lock);
            complete = run.complete, nextComplete = run.nextComplete;
            blockSeen = run.blockSeen, zeroSeen = run.zeroSeen;
        }
        const DWORD now = GetTickCount();
        const DWORD elapsed = now - run.startTick;
        switch (run.scenario->action) {
            case Action::kNone: break;
            case Action::kRemoveAfterBlock:
                if (!run.acted && blockSeen && !complete) Act(run, "remove"), run.acted = true;
                break;
            case Action::kRemoveWhileWaiting:
                if (!run.acted && elapsed >= kRemoveWhileWaitingAfterMs && !complete)
                    Act(run, "remove"), run.acted = true;
                break;
            case Action::kRemoveWhileReadPendsThenNext:
                if (!run.acted && zeroSeen && !complete && run.resumeTick == 0) run.resumeTick = now;
                if (!run.acted && run.resumeTick != 0 && now - run.resumeTick >= kReadPendsAfterZeroMs) {
                    Act(run, "remove");
                    run.acted = true;
                    run.resumeTick = GetTickCount();
                    FillProbe();
                }
                if (run.acted && !run.resumed && GetTickCount() - run.resumeTick >= kNextAfterRemovalMs) {
                    run.resumed = true;
                    run.Record(ProbeIntact() ? "client memory intact" : "client memory overwritten");
                    run.Record("client next");
                    if (!StartDownload(run, run.nextUrl, 0, 0, nullptr)) run.Record("next start refused");
                }
                break;
            case Action::kPauseAfterBlock:
                if (!run.acted && blockSeen && run.pauseTick == 0) run.pauseTick = now + kPauseAfterBlockMs;
                if (!run.acted && run.pauseTick != 0 && static_cast<LONG>(now - run.pauseTick) >= 0 && !complete) {
                    Act(run, "pause");
                    run.acted = true;
                    run.resumeTick = now + kResumeAfterMs;
                }
                [[fallthrough]];
            case Action::kPauseAtStart:
                if (run.scenario->action == Action::kPauseAtStart && !run.acted && zeroSeen) {
                    run.acted = true;
                    run.resumeTick = now + kResumeAfterMs;
                }
                if (run.acted && !run.resumed && static_cast<LONG>(now - run.resumeTick) >= 0) {
                    Act(run, "resume");
                    run.resumed = true;
                }
                break;
        }
        // A run ends with its completion report; a paused one also waits for its resume, so a
        // download that went on while paused still shows it.
        bool waitingForResume = run.acted && !run.resumed && !complete;
        bool waitingForNext = !run.nextUrl.empty() && !nextComplete;
        if (complete && !waitingForResume && !waitingForNext) {
            m_host->table->RemoveByUrl(m_host, run.url.c_str());
            if (!run.nextUrl.empty()) m_host->table->RemoveByUrl(m_host, run.nextUrl.c_str());
            run.phase = Run::Phase::kDone;
            Trace(run, "done");
        } else if (elapsed > kRunDeadlineMs) {
            run.Record("timeout");
            m_host->table->RemoveByUrl(m_host, run.url.c_str());
            if (!run.nextUrl.empty()) m_host->table->RemoveByUrl(m_host, run.nextUrl.c_str());
            run.phase = Run::Phase::kDone;
        }
    }

    // Memory of the size of a receive block, taken right after a removal. Once the removed
    // task is gone nothing may write there; a pending read that the client still completes into
    // the freed buffer would, when the heap hands that buffer out again.
    void FillProbe() {
        m_probe.clear();
        for (int i = 0; i < kProbeBlocks; ++i) m_probe.emplace_back(kProbeBlockSize, kProbeByte);
    }
    bool ProbeIntact() const {
        for (const auto& block : m_probe)
            for (BYTE b : block)
                if (b != kProbeByte) return false;
        return true;
    }
    static constexpr int kProbeBlocks = 8;
    static constexpr std::size_t kProbeBlockSize = 131072;
    static constexpr BYTE kProbeByte = 0xA5;

    void PumpMessages() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message != WM_INTERNETHTTP_NOTIFY) continue;
            auto* block = reinterpret_cast<InternetNotifyData*>(msg.lParam);
            if (block == nullptr) {
                m_strays.push_back("null block, kind " + std::to_string(msg.wParam));
                continue;
            }
            auto found = block->url != nullptr ? m_byUrl.find(block->url) : m_byUrl.end();
            if (found == m_byUrl.end() || msg.hwnd != m_hwnd) {
                m_strays.push_back("kind " + std::to_string(msg.wParam) + " for '" + Narrow(block->url) + "'");
            } else {
                if (found->second->phase == Run::Phase::kDone) found->second->Record("after-end");
                RecordWindowNotify(*found->second, msg.wParam, *block);
            }
            m_host->table->FreeMessageData(m_host, block);
        }
    }

    ClientHost* m_host;
    const Options& m_options;
    HWND m_hwnd = nullptr;
    const char m_sep;  // the separator of --dir's paths
    std::vector<std::unique_ptr<Run>> m_runs;
    std::map<std::wstring, Run*> m_byUrl;
    std::vector<std::string> m_strays;
    std::vector<std::vector<BYTE>> m_probe;
};

}  // namespace

// The case files of --cases <folder> at argv[at]; false (with the reasons printed) when they do
// not all parse.
bool LoadCases(int argc, char** argv, int at) {
    if (at + 1 >= argc || std::strcmp(argv[at], "--cases") != 0) return true;
    std::string errors;
    if (LoadCaseScenarios(argv[at + 1], &errors)) return true;
    std::fprintf(stderr, "zr_scenarios: bad case files:\n%s", errors.c_str());
    return false;
}

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
        if (!LoadCases(argc, argv, 2)) return 2;
        for (std::size_t i = 0; i < kScenarioCount; ++i)
            std::printf("%s %s\n", kScenarios[i].name, kScenarios[i].isolated ? "isolated" : "shared");
        for (const Scenario& scenario : CaseScenarios()) std::printf("%s cases\n", scenario.name);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--expect") == 0) {
        if (!LoadCases(argc, argv, 2)) return 2;
        PrintCaseExpectations();
        return 0;
    }
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: zr_scenarios --module <path> --port <n> --dir <dir/> --token <prefix> "
                     "[--jobs <n>] [--only <name>]\n");
        return 2;
    }
    if (!options.cases.empty()) {
        std::string errors;
        if (!LoadCaseScenarios(options.cases, &errors)) {
            std::fprintf(stderr, "zr_scenarios: bad case files:\n%s", errors.c_str());
            return 2;
        }
    }
    HMODULE module = LoadLibraryW(Widen(options.module).c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "zr_scenarios: cannot load %s (error %lu)\n", options.module.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    FARPROC proc = GetProcAddress(module, "ZRInternet_GetInterface");
    if (proc == nullptr) {
        std::fprintf(stderr, "zr_scenarios: no export ZRInternet_GetInterface\n");
        return 2;
    }
    auto getInterface = reinterpret_cast<GetInterfaceFn>(reinterpret_cast<void (*)()>(proc));
    ClientHost* host = getInterface();
    if (host == nullptr || getInterface() != host) {
        std::fprintf(stderr, "zr_scenarios: the export gave no host, or not the same one twice\n");
        return 2;
    }
    std::printf("version 0x%08lx\n", static_cast<unsigned long>(host->table->GetVersion(host)));
    {
        CScenarioClient client(host, options);
        if (!client.CreateWindowForNotifications()) {
            std::fprintf(stderr, "zr_scenarios: no message window (error %lu)\n",
                         static_cast<unsigned long>(GetLastError()));
            return 2;
        }
        client.Plan();
        client.RunAll();
        client.Print();
    }
    std::printf("unload %s\n", FreeLibrary(module) ? "ok" : "failed");
    std::fflush(stdout);
    return 0;
}
