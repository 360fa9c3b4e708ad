// CInternetHttp lifecycle: construction and the registry of live tasks, the two starts, the
// save path's directories, pausing, closing the internet handles, destruction.
#include <cstring>

#include "helper/crit_sec_lock.h"
#include "helper/directory_tree.h"
#include "http/internet_http.h"

namespace {
std::atomic<bool> g_callbackStaticsKept{false};
// Made at load in this order (list, then lock); see CCallbackStatic for their end.
CCallbackStatic<std::unordered_set<CInternetHttp*>> g_liveTasksStatic;
CCallbackStatic<CCriticalSection> g_liveTasksLockStatic;
}  // namespace

std::unordered_set<CInternetHttp*>& g_liveTasks = g_liveTasksStatic.Get();
CCriticalSection& g_liveTasksLock = g_liveTasksLockStatic.Get();

void KeepCallbackStatics() { g_callbackStaticsKept.store(true); }
bool CallbackStaticsKept() { return g_callbackStaticsKept.load() || ZRProcessExiting(); }

namespace {
constexpr DWORD kStopTimeout = 3000;

// Asks for the directory part of a save path to exist (nothing to do without a separator).
bool CreateSavePathDirectory(const std::wstring& savePath) {
    std::size_t last = savePath.find_last_of(L"\\/");
    if (last == std::wstring::npos) return true;
    return CreateDirectoryTree(savePath.substr(0, last + 1));
}
}  // namespace

CInternetHttp::CInternetHttp()
    : m_dwRangeStart(0), m_dwRangeLength(0), m_stIfModifiedSince{}, m_byNotFoundRetries(3),
      m_byRedirectsLeft(3), m_hSession(nullptr), m_hConnect(nullptr), m_hRequest(nullptr),
      m_pNotify(nullptr), m_hNotifyWnd(nullptr), m_dwAsyncError(0),
      m_pReadBlock(std::make_shared<CReadBlock>()), m_ReadBuffers(m_pReadBlock->buffers), m_bPaused(0),
      m_bReadOutstanding(false), m_closedReadSlot(1), m_passSlot(1), m_bCompleted(false), m_pEnd(std::make_shared<CTaskEnd>()),
      m_endSlot(1, m_pEnd) {
    m_ReadBuffers.dwStructSize = sizeof(INTERNET_BUFFERSA);
    m_ReadBuffers.lpvBuffer = m_pReadBlock->data;
    CCritSecLock lock(&g_liveTasksLock);
    g_liveTasks.insert(this);
}

CInternetHttp::~CInternetHttp() {
    ZR_TRACE(m_dwTraceId, L"removed: stop request");
    {
        // From here on the status callback ignores this task (but for a late-created handle).
        CCritSecLock lock(&g_liveTasksLock);
        m_bDestroying = true;
    }
    Stop(kStopTimeout);
    // Handles are left only by a worker abandoned in a callback or a file call, with the body
    // possibly unread.
    if (CPassHandles left = TakeHandles(); !HandOver(left)) ClosePassHandles(left);
    {
        CCritSecLock lock(&g_liveTasksLock);
        g_liveTasks.erase(this);
    }
    // A handle whose creation was reported between the close above and the removal from the
    // registry.
    CloseHandles();
    FreeCompleteBlock();
    m_pReadBlock.reset();
    m_hCompleteEvent.reset();
    // For a worker that never signalled it itself (it never ran). One abandoned inside a
    // callback signals it on its way out of that callback.
    if (!m_bAbandonedInApplication) m_pEnd->Signal();
    // Nothing of this task reaches the client any more.
    m_pEnd->SignalReleased();
}

bool CInternetHttp::StartWithNotify(const wchar_t* url, IInternetHttpNotify* sink, const wchar_t* savePath,
                                    DWORD rangeStart, DWORD rangeLength, const SYSTEMTIME* ifModifiedSince) {
    if (url == nullptr) return false;
    if (m_hThread || m_hSession != nullptr) return false;
    m_dwTraceId = ZRTrace::Start(L"notify", url, savePath, rangeStart, rangeLength, ifModifiedSince);
    m_strUrl = url;
    if (m_strUrl.empty()) return false;
    m_pNotify = sink;
    if (savePath != nullptr) {
        m_strSavePath = savePath;
        if (m_strSavePath.empty()) return false;
        if (!CreateSavePathDirectory(m_strSavePath)) return false;
    }
    return StartWorker(rangeStart, rangeLength, ifModifiedSince);
}

bool CInternetHttp::StartWithWindow(const wchar_t* url, HWND hwnd, const wchar_t* savePath, DWORD rangeStart,
                                    DWORD rangeLength, const SYSTEMTIME* ifModifiedSince) {
    if (url == nullptr || hwnd == nullptr || savePath == nullptr) return false;
    if (m_hThread || m_hSession != nullptr) return false;
    m_dwTraceId = ZRTrace::Start(L"window", url, savePath, rangeStart, rangeLength, ifModifiedSince);
    m_strUrl = url;
    if (m_strUrl.empty()) return false;
    m_hNotifyWnd = hwnd;
    m_strSavePath = savePath;
    if (m_strSavePath.empty()) return false;
    if (!CreateSavePathDirectory(m_strSavePath)) return false;
    if (!ReserveCompleteBlock()) return false;
    return StartWorker(rangeStart, rangeLength, ifModifiedSince);
}

// The part both starts share: the range and the date, copied, then the worker.
bool CInternetHttp::StartWorker(DWORD rangeStart, DWORD rangeLength, const SYSTEMTIME* ifModifiedSince) {
    m_pEnd->strUrl = m_strUrl;
    m_pEnd->pNotify = m_pNotify;
    m_pEnd->hNotifyWnd = m_hNotifyWnd;
    m_dwRangeStart = rangeStart;
    m_dwRangeLength = rangeLength;
    if (ifModifiedSince != nullptr) m_stIfModifiedSince = *ifModifiedSince;
    return Start();
}

void CInternetHttp::SetPaused(bool paused) {
    ZR_TRACE(m_dwTraceId, paused ? L"pause" : L"resume");
    m_bPaused.store(paused ? 1u : 0u);
}

// The handles stay atomics, not owners: the status callback records a created connection or
// request in the same member from its own thread. A close first takes the handle out, so that
// only one side ever closes it.
void CInternetHttp::CloseRequest() {
    ZRHelper::CUniqueInternet request(m_hRequest.exchange(nullptr));
    if (!request) return;
    if (m_bReadOutstanding) {
        KeepReadBlockUntilClosed(request.get(), m_pReadBlock, m_closedReadSlot);
        m_bReadOutstanding = false;
    }
}

void CInternetHttp::CloseConnect() { ZRHelper::CUniqueInternet connect(m_hConnect.exchange(nullptr)); }

void CInternetHttp::CloseHandles() noexcept {
    CloseRequest();
    CloseConnect();
    if (ZRHelper::CUniqueInternet session{m_hSession.load()}) {
        InternetSetStatusCallbackW(session.get(), nullptr);
        // A handle whose creation was reported while the callback was being removed: closed
        // now, while its session still holds it (no notification follows the removal).
        CloseRequest();
        CloseConnect();
        session.reset();
        m_hSession.store(nullptr);
    }
}

CPassHandles CInternetHttp::EndPass() {
    const bool later = m_bBodyUnread || m_bPassHanded;
    m_bBodyUnread = false;
    m_bPassHanded = false;
    if (!later) {
        CloseHandles();
        return {};
    }
    CPassHandles pass = TakeHandles();
    if (HandOver(pass)) return {};
    return pass;
}

CPassHandles CInternetHttp::TakeHandles() {
    if (m_bCreateOutstanding) {
        // No notification follows the removal: what it may still announce is recorded by now.
        if (HINTERNET session = m_hSession.load()) InternetSetStatusCallbackW(session, nullptr);
    }
    CPassHandles pass;
    pass.request = m_hRequest.exchange(nullptr);
    // A read the client may still complete keeps its block until the request's HANDLE_CLOSING.
    if (pass.request != nullptr && m_bReadOutstanding) {
        KeepReadBlockUntilClosed(pass.request, m_pReadBlock, m_closedReadSlot);
        m_bReadOutstanding = false;
    }
    pass.connect = m_hConnect.exchange(nullptr);
    pass.session = m_hSession.exchange(nullptr);
    return pass;
}

bool CInternetHttp::HandOver(const CPassHandles& handles) {
    if (handles.Empty()) return true;
    if (m_passSlot.empty()) return false;
    m_passSlot.front() = handles;
    if (CPassCloser::Process().Hand(m_passSlot)) {
        ZR_TRACE(m_dwTraceId, L"handles handed to the background closer");
        return true;
    }
    m_passSlot.front() = CPassHandles{};
    return false;
}

void CInternetHttp::CloseOnWorker(CPassHandles handles) {
    if (handles.Empty()) return;
    ZR_TRACE(m_dwTraceId, L"background closer refused the handles: closed here");
    CallAbandonable([&handles] { ClosePassHandles(handles); });
}

thread_local CTaskEnd* CInternetHttp::s_pRunningEnd = nullptr;

// The host's stop of a task that stays listed no more (a removal's is traced by the destructor).
void CInternetHttp::RequestStop() noexcept {
    ZR_TRACE(m_dwTraceId, L"stop request");
    CZRThreadBase::RequestStop();
}

