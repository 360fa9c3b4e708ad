// CInternetHttp: one download, from its start to its one completion report, on its own worker.
//
// Sources by concern: http_lifecycle.cpp (construction, registry, starts, directories, pause,
// handles, destruction), http_notify.cpp (reports to the client), http_session.cpp (session,
// URL, connection), http_call_wait.cpp (the wait for a call that pends, the status callback),
// http_request.cpp (request and its headers), http_run_loop.cpp (run loop, send, status
// dispatch, redirect, resend, completion), http_body.cpp (body transfer; its framing in
// body_framing.*, its range window in range_window.*, Content-Range in content_range.*),
// url_text.* (request target, redirect resolution), pass_closer.* (the process's closer of a
// pass's handles), http_closed_reads.cpp (read blocks kept for closed requests), task_end.h (the
// task's end signal). The run loop: http_run_loop.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_set>

#include "ZRInternet.h"
#include "helper/crit_sec_lock.h"
#include "helper/owners.h"
#include "helper/zr_thread_base.h"
#include "http/http_step.h"
#include "http/http_trace.h"
#include "http/pass_closer.h"
#include "http/task_end.h"
#include "zr_platform.h"

class CZRInternetHost;
class CLocalFile;
struct CBodyTransfer;

// The receive buffer and the read structure of a task. Shared: a read that is still pending when
// its request is closed may be completed into them later (the system's client does so after
// InternetCloseHandle returns), so such a block lives on until that request's HANDLE_CLOSING;
// and a worker abandoned inside OnData still reads valid memory after the task is gone.
struct CReadBlock {
    static constexpr DWORD kSize = 131072;
    INTERNET_BUFFERSA buffers{};
    BYTE data[kSize];
};

// A request closed with a read pending, and the read block the client may still fill.
struct CClosedRead {
    HINTERNET request = nullptr;
    std::shared_ptr<CReadBlock> block;
};
using CClosedReadSlot = std::list<CClosedRead>;

// Keeps a closed request's read block until the client reports the request's HANDLE_CLOSING.
// `slot` holds one preallocated entry, which moves over without any allocation.
void KeepReadBlockUntilClosed(HINTERNET request, const std::shared_ptr<CReadBlock>& block, CClosedReadSlot& slot);
void ReleaseReadBlockOf(HINTERNET request);

class CInternetHttp : public ZRHelper::CZRThreadBase {
public:
    CInternetHttp();
    ~CInternetHttp() override;

    // True when the worker runs. A null sink is accepted (nothing is reported); a null save
    // path hands the body to the sink's OnData.
    bool StartWithNotify(const wchar_t* url, IInternetHttpNotify* sink, const wchar_t* savePath,
                         DWORD rangeStart, DWORD rangeLength, const SYSTEMTIME* ifModifiedSince);
    // As StartWithNotify, reporting to a window; window and save path are required.
    bool StartWithWindow(const wchar_t* url, HWND hwnd, const wchar_t* savePath, DWORD rangeStart,
                         DWORD rangeLength, const SYSTEMTIME* ifModifiedSince);
    void SetPaused(bool paused);
    // Closes request, connection and session (the session's callback removed first); repeatable.
    void CloseHandles() noexcept;

    // Asks the worker to stop without waiting for it (traced); the destructor still waits, bounded.
    void RequestStop() noexcept;
    // The end of the task whose worker is the calling thread; null on every other thread.
    static CTaskEnd* CurrentEnd() { return s_pRunningEnd; }

    static void CALLBACK StatusCallback(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                        LPVOID lpvStatusInformation, DWORD dwStatusInformationLength);

protected:
    DWORD Run() override;
    void OnAbandoned(bool inApplication) noexcept override;

private:
    friend class CZRInternetHost;

    // Marks the calling thread as this task's worker while Run executes, and signals the task's
    // end when Run returns or unwinds. It holds its own share of the end and touches nothing else
    // of the task, so it is safe when an abandoned worker unwinds.
    class CRunningTaskMark {
    public:
        explicit CRunningTaskMark(const std::shared_ptr<CTaskEnd>& end) : m_pEnd(end), m_pPrevious(s_pRunningEnd) {
            s_pRunningEnd = m_pEnd.get();
        }
        ~CRunningTaskMark() {
            s_pRunningEnd = m_pPrevious;
            m_pEnd->Signal();
        }
        CRunningTaskMark(const CRunningTaskMark&) = delete;
        CRunningTaskMark& operator=(const CRunningTaskMark&) = delete;

    private:
        std::shared_ptr<CTaskEnd> m_pEnd;
        CTaskEnd* m_pPrevious;
    };
    // Marks the calling thread, which is not the worker, as acting for the task while it gives the
    // completion of an abandoned worker: the host then treats its calls as the worker's.
    class CActingForTask {
    public:
        explicit CActingForTask(const std::shared_ptr<CTaskEnd>& end) : m_pPrevious(s_pRunningEnd) {
            s_pRunningEnd = end.get();
        }
        ~CActingForTask() { s_pRunningEnd = m_pPrevious; }
        CActingForTask(const CActingForTask&) = delete;
        CActingForTask& operator=(const CActingForTask&) = delete;

    private:
        CTaskEnd* m_pPrevious;
    };
    // The end of the task whose Run executes on this thread; null on every other thread.
    static thread_local CTaskEnd* s_pRunningEnd;

    bool StartWorker(DWORD rangeStart, DWORD rangeLength, const SYSTEMTIME* ifModifiedSince);
    // Worker side, before the first report: waits for m_pPredecessor's end. True when a stop was
    // seen meanwhile.
    bool AwaitPredecessor();

    // The run loop (http_run_loop.cpp): the only place that decides which step follows. Each
    // Do... step runs on the worker, sets m_nextState when it succeeds and gives back its result.
    // Runs the steps from m_nextState; `result` is what the first step is given.
    void DoLoop(HttpStep result);
    HttpStep DoStep(HttpState state, HttpStep last);
    HttpStep DoOpenSession();     // http_session.cpp
    bool MakeCompleteEvent();
    HttpStep DoConnect();         // http_session.cpp
    HttpStep DoOpenRequest();     // http_request.cpp
    // The connect time-out and the optional Range and If-Modified-Since headers.
    bool PrepareRequest(HINTERNET request);
    HttpStep DoSend();
    HttpStep DoDispatchStatus();
    HttpStep DoReceiveBody();     // http_body.cpp
    HttpStep DoRedirect();
    HttpStep DoResend();
    void DoComplete(HttpStep result);
    // A step's success, with the state that follows it.
    HttpStep Then(HttpState next) {
        m_nextState = next;
        return HttpStep::Ok;
    }
    bool ReadStatus();
    HttpStep ReadOutShortBody();
    bool ConsumeRedirect();
    bool ConsumeNotFoundRetry();

    // A call that may pend (http_call_wait.cpp). `call` issues it and returns true when it
    // completed at once; otherwise the wait for its completion or a stop follows. Ok once it has
    // completed with no asynchronous error. `leftPending`, when given, is set when the wait
    // ended before the completion (the client may still complete the call later).
    template <class Call>
    HttpStep AwaitCall(Call&& call, bool* leftPending = nullptr) {
        PrepareCall();
        return call() ? HttpStep::Ok : AwaitPending(leftPending);
    }
    void PrepareCall();
    HttpStep AwaitPending(bool* leftPending);

    // Status callback (http_call_wait.cpp).
    bool OnHandleCreated(const INTERNET_ASYNC_RESULT* info);
    bool OnRequestComplete(const INTERNET_ASYNC_RESULT* info);
    // True when the handle is one of this task's open session, connection or request.
    bool OwnsHandle(HINTERNET handle) const;

    // Body (http_body.cpp): the answer's length and part, the save file, the paced reads.
    bool BeginBody(CBodyTransfer& body);
    bool ReadFraming(CBodyTransfer& body);
    bool CheckPartialAnswer(DWORD rangeStart, bool hasLength, std::uint64_t contentLength, std::uint64_t& partLength);
    bool OpenSaveFile(CLocalFile& file, bool cutTail);
    HttpStep TransferBody(CBodyTransfer& body, CLocalFile* file);
    HttpStep ReadPaced(DWORD size);
    HttpStep ReadBlock(DWORD size);
    HttpStep DeliverBlock(CBodyTransfer& body, CLocalFile* file, DWORD size);
    // Closes m_hRequest (if open), keeping the read block alive when a read of it is pending.
    void CloseRequest();
    // Closes m_hConnect (if open).
    void CloseConnect();
    // Ends the pass (redirect or completion): its handles are closed here when none of them can
    // have a body left to read out, otherwise handed to the process's closer. Returns what the
    // closer refused, for the caller to close (CloseOnWorker), empty otherwise.
    CPassHandles EndPass();
    // Takes the open handles out of the task for a close elsewhere. A connect or open left pending
    // has its session's callback removed first, so that a handle announced late is among them.
    CPassHandles TakeHandles();
    // Hands `handles` to the process's closer in the task's next slot entry; false when it
    // refuses them (they stay the caller's). Nothing to hand counts as handed.
    bool HandOver(const CPassHandles& handles);
    // Closes on the worker what the closer refused, abandonably and with only this frame's copy,
    // so that a removal's bound holds for that close too.
    void CloseOnWorker(CPassHandles handles);

    // Reports (http_notify.cpp).
    void NotifyBegin();
    void NotifyContentLength(DWORD length);
    void NotifyProgress(DWORD received, DWORD total);
    void NotifyData(const BYTE* data, DWORD size);
    // The one completion report, from the result that ended the run: Ok, Stopped, Failed, or
    // the HTTP status in m_dwStatus (100 to 999; 304 reads as not modified).
    void NotifyComplete(HttpStep result);
    void ReportComplete(DWORD code);
    void PostToWindow(WPARAM kind, BSTR url, DWORD param1, DWORD param2);
    bool ReserveCompleteBlock();
    void FreeCompleteBlock() noexcept;
    void PostComplete(DWORD code);

    std::wstring m_strUrl;
    std::wstring m_strSavePath;
    DWORD m_dwRangeStart;
    DWORD m_dwRangeLength;
    SYSTEMTIME m_stIfModifiedSince;
    std::wstring m_strObjectPath;
    BYTE m_byNotFoundRetries;
    std::wstring m_strRedirectUrl;
    BYTE m_byRedirectsLeft;
    // Worker only: the state the run loop enters next.
    HttpState m_nextState = HttpState::OpenSession;
    // Worker only: the status of the answer being handled; the one reported when a status ends
    // the download (a spent redirect budget reports 404). 0 before an answer is read.
    DWORD m_dwStatus = 0;
    // The download's id in the trace (helper/trace.h), given by its start; 0 while tracing is off.
    DWORD m_dwTraceId = 0;
    // Worker only, while tracing: the error of the last call that did not complete at once.
    DWORD m_dwTraceCallError = 0;
    // Written by the worker; read by the status callback to tell this task's handles.
    std::atomic<HINTERNET> m_hSession;
    // Written by the worker and, from another thread, by the status callback (same value).
    std::atomic<HINTERNET> m_hConnect;
    std::atomic<HINTERNET> m_hRequest;
    IInternetHttpNotify* m_pNotify;
    HWND m_hNotifyWnd;
    // A window task's NOTIFY_COMPLETE block and its url, made when the task starts, so that the
    // completion is not lost to a failed allocation at the end; null once posted or freed.
    InternetNotifyData* m_pCompleteBlock = nullptr;
    // Auto-reset; set by the status callback, waited for by the worker. Made by the worker before
    // its first call that can pend (stored under g_liveTasksLock, under which the callback reads
    // it) and closed with the task.
    ZRHelper::CUniqueEvent m_hCompleteEvent;
    std::atomic<DWORD> m_dwAsyncError;
    std::shared_ptr<CReadBlock> m_pReadBlock;
    // The read structure inside m_pReadBlock; its lpvBuffer is the block's data.
    INTERNET_BUFFERSA& m_ReadBuffers;
    std::atomic<std::uint32_t> m_bPaused;

    // Worker only: a read pended and the worker left it before its completion (stop or failed
    // wait), so the client may still write into the read block.
    bool m_bReadOutstanding;
    // One entry, made with the task, for KeepReadBlockUntilClosed (which may run in the destructor).
    CClosedReadSlot m_closedReadSlot;
    // Worker only: a connect or open pended and the worker left it before its completion.
    bool m_bCreateOutstanding = false;
    // Worker only: the answer to the pass's request has arrived and its body is not read to its
    // end (a read of 0 bytes), so the request's close may have the rest to read out.
    bool m_bBodyUnread = false;
    // Worker only: an earlier request of the pass (a 404 resent) went to the closer; the rest of
    // the pass follows it there, so that nothing of the pass is closed before that request.
    bool m_bPassHanded = false;
    // The entries that hand-overs move into the closer's queue: one, made with the task and again
    // by each pass before it opens anything, and a second one that a resend makes before it hands
    // its request over, so that the end of an open pass never lacks one.
    CPassSlot m_passSlot;
    // Claimed by the one completion report: the worker's, or the stopping thread's for a worker
    // abandoned in a file call.
    std::atomic<bool> m_bCompleted;
    // The worker was abandoned inside a callback: its end is signalled by the worker itself once
    // the callback has returned. Controlling side only.
    bool m_bAbandonedInApplication = false;
    // The task's end (task_end.h), and one preallocated list entry holding it that the host
    // moves into its list of stopping tasks when it takes the task out of its list.
    std::shared_ptr<CTaskEnd> m_pEnd;
    std::list<std::shared_ptr<CTaskEnd>> m_endSlot;
    // The task of the same key from whose final report this one was started, set by the host
    // before the start; null otherwise. Its report may still be running when this worker begins,
    // so the worker's first call waits for it to return: the client is called by one thread at a
    // time. Taken by the worker.
    std::shared_ptr<CTaskEnd> m_pPredecessor;
    // Set (under g_liveTasksLock) when the task's destruction begins: the status callback then
    // only records handles created too late for the worker to close them.
    bool m_bDestroying = false;
};

// A static that the status callback uses, made at load. It is destroyed with the module's
// statics only at an unload, where no thread of the module is left and the client has returned
// from every delivery of the closed handles. It is never destroyed where the internet client
// may deliver a closed handle's last notifications from its own threads after the close
// (KeepCallbackStatics; the module stays loaded), nor once the process exits: exit() runs the
// teardown while the client's threads and the module's closer still run, and a close the
// teardown's bounded drain left under way, or a pending call's completion, still calls in.
void KeepCallbackStatics();
// True when the statics above are to be left to the process's end.
bool CallbackStaticsKept();
template <class T>
class CCallbackStatic {
public:
    CCallbackStatic() : m_object(new T) {}
    ~CCallbackStatic() {
        if (!CallbackStaticsKept()) delete m_object;
    }
    CCallbackStatic(const CCallbackStatic&) = delete;
    CCallbackStatic& operator=(const CCallbackStatic&) = delete;
    T& Get() const { return *m_object; }

private:
    T* m_object;
};

// Process-wide registry of live tasks; serves only the status callback, which looks a context up
// in it for every notification (so a set, not a list: thousands of tasks may be live). Not owning.
extern std::unordered_set<CInternetHttp*>& g_liveTasks;
extern CCriticalSection& g_liveTasksLock;

bool CrackHttpUrl(const wchar_t* url, INTERNET_SCHEME& scheme, std::wstring& host, std::wstring& objectPath,
                  INTERNET_PORT& port);
bool AddRangeHeader(HINTERNET request, DWORD start, DWORD length);
bool AddIfModifiedSinceHeader(HINTERNET request, const SYSTEMTIME* time);
