// CInternetHttp notifications: the sink is called on the worker thread; a window gets a posted
// WM_INTERNETHTTP_NOTIFY whose InternetNotifyData block (and its url) FreeMessageData releases.
//
// Every sink call on the worker goes through CallApplication and is the last use of the task in
// its function: a worker abandoned inside the call unwinds through the locals here (the BSTR
// owner, the buffer share), none of which touches the task. The one completion is claimed
// through m_bCompleted, by the worker or, for a worker abandoned in a file call, by the stopping
// thread. A worker abandoned inside a callback gets no completion at all: the sink is called by
// one thread at a time, and that thread is still inside it.
#include <memory>
#include <new>

#include "helper/owners.h"
#include "http/internet_http.h"

using ZRHelper::CUniqueBstr;

namespace {
// A failed allocation gives an empty owner (a null BSTR).
CUniqueBstr CopyToBstr(const std::wstring& text) { return CUniqueBstr(SysAllocString(text.c_str())); }
}  // namespace

void CInternetHttp::PostToWindow(WPARAM kind, BSTR url, DWORD param1, DWORD param2) {
    CUniqueBstr text(url);
    // The block comes from the library's allocator; FreeMessageData is its counterpart.
    std::unique_ptr<InternetNotifyData> block(new (std::nothrow) InternetNotifyData{url, param1, param2});
    if (!block) return;
    // Nobody receives a block that was not posted: string and block are freed here.
    if (!PostMessageW(m_hNotifyWnd, WM_INTERNETHTTP_NOTIFY, kind, reinterpret_cast<LPARAM>(block.get()))) return;
    block.release();
    text.release();
}

bool CInternetHttp::ReserveCompleteBlock() {
    FreeCompleteBlock();
    CUniqueBstr url = CopyToBstr(m_strUrl);
    if (!url) return false;
    m_pCompleteBlock = new (std::nothrow) InternetNotifyData{url.get(), 0, 0};
    if (m_pCompleteBlock == nullptr) return false;
    url.release();
    return true;
}

void CInternetHttp::FreeCompleteBlock() noexcept {
    if (m_pCompleteBlock == nullptr) return;
    if (m_pCompleteBlock->url != nullptr) SysFreeString(m_pCompleteBlock->url);
    delete m_pCompleteBlock;
    m_pCompleteBlock = nullptr;
}

void CInternetHttp::NotifyBegin() {
    CUniqueBstr url = CopyToBstr(m_strUrl);
    if (IInternetHttpNotify* sink = m_pNotify) {
        CallApplication([&] { sink->OnBegin(url.get()); });
    } else if (m_hNotifyWnd != nullptr) {
        PostToWindow(NOTIFY_BEGIN, url.release(), 0, 0);
    }
}

void CInternetHttp::NotifyContentLength(DWORD length) {
    CUniqueBstr url = CopyToBstr(m_strUrl);
    if (IInternetHttpNotify* sink = m_pNotify) {
        CallApplication([&] { sink->OnContentLength(url.get(), length); });
    } else if (m_hNotifyWnd != nullptr) {
        PostToWindow(NOTIFY_CONTENT_LENGTH, url.release(), length, 0);
    }
}

void CInternetHttp::NotifyProgress(DWORD received, DWORD total) {
    CUniqueBstr url = CopyToBstr(m_strUrl);
    if (IInternetHttpNotify* sink = m_pNotify) {
        CallApplication([&] { sink->OnProgress(url.get(), received, total); });
    } else if (m_hNotifyWnd != nullptr) {
        PostToWindow(NOTIFY_PROGRESS, url.release(), received, total);
    }
}

void CInternetHttp::NotifyData(const BYTE* data, DWORD size) {
    IInternetHttpNotify* sink = m_pNotify;
    if (sink == nullptr) return;
    CUniqueBstr url = CopyToBstr(m_strUrl);
    // Keeps the receive buffer alive for the call even if the task is destroyed meanwhile.
    std::shared_ptr<CReadBlock> block = m_pReadBlock;
    CallApplication([&] { sink->OnData(url.get(), data, size); });
}

void CInternetHttp::NotifyComplete(HttpStep result) {
    switch (result) {
        case HttpStep::Ok: ReportComplete(HTTP_RESULT_OK); break;
        case HttpStep::Stopped: ReportComplete(HTTP_RESULT_STOPPED); break;
        case HttpStep::Failed: ReportComplete(HTTP_RESULT_FAILED); break;
        case HttpStep::Status: ReportComplete(m_dwStatus == 304 ? HTTP_RESULT_NOT_MODIFIED : m_dwStatus); break;
    }
}

void CInternetHttp::ReportComplete(DWORD code) {
    if (m_bCompleted.exchange(true)) return;
    ZR_TRACE(m_dwTraceId, L"complete ", code, L" ", TraceResultName(code));
    m_pEnd->bReported.store(true);
    if (IInternetHttpNotify* sink = m_pNotify) {
        CUniqueBstr url = CopyToBstr(m_strUrl);
        CallApplication([&] { sink->OnComplete(url.get(), code); });
    } else if (m_hNotifyWnd != nullptr) {
        PostComplete(code);
    }
}

// A window's completion goes in the block reserved at the start, so that no allocation can
// lose it; only the one that claimed the completion gets here.
void CInternetHttp::PostComplete(DWORD code) {
    InternetNotifyData* block = m_pCompleteBlock;
    m_pCompleteBlock = nullptr;
    if (block == nullptr) return;
    block->param1 = code;
    if (!PostMessageW(m_hNotifyWnd, WM_INTERNETHTTP_NOTIFY, NOTIFY_COMPLETE, reinterpret_cast<LPARAM>(block))) {
        if (block->url != nullptr) SysFreeString(block->url);
        delete block;
    }
}

void CInternetHttp::OnAbandoned(bool inApplication) noexcept {
    ZR_TRACE(m_dwTraceId, L"worker abandoned: it overran the stop bound");
    // Inside a callback: the sink gets nothing more, no completion either, since a call from
    // here would run beside the one still in progress. The worker signals the end itself once
    // that callback has returned, so a start of the key does not call the client beside it.
    if (inApplication) {
        m_bAbandonedInApplication = true;
        return;
    }
    // Inside a file call: the worker calls the client no more, so its one completion is given
    // here, before the removal returns, unless it had already claimed it.
    if (m_bCompleted.exchange(true)) {
        m_pEnd->Signal();
        return;
    }
    ZR_TRACE(m_dwTraceId, L"complete ", HTTP_RESULT_STOPPED, L" ", TraceResultName(HTTP_RESULT_STOPPED));
    m_pEnd->bReported.store(true);
    const DWORD code = HTTP_RESULT_STOPPED;
    if (IInternetHttpNotify* sink = m_pNotify) {
        CUniqueBstr url = CopyToBstr(m_strUrl);
        // This thread acts for the task during the report: a start or removal of the task's own
        // key made from it sees its own task in its final report, as on the worker.
        CActingForTask acting(m_pEnd);
        sink->OnComplete(url.get(), code);
    } else if (m_hNotifyWnd != nullptr) {
        PostComplete(code);
    }
    m_pEnd->Signal();
}
