// The module's interfaces as a client compiled elsewhere sees them: plain tables of
// function pointers in slot order, object pointer first, with the COM method convention. The
// scenario client drives the host and implements its sinks through these tables only, so a
// slot, argument or convention that differs from the published order shows up as a failure.
#pragma once

#include <ZRInternet.h>

struct ClientHost;
struct ClientSink;

struct ClientHostTable {
    DWORD(STDMETHODCALLTYPE* GetVersion)(ClientHost*);
    bool(STDMETHODCALLTYPE* StartWithWindow)(ClientHost*, const wchar_t* url, HWND hwnd, const wchar_t* savePath,
                                             DWORD rangeStart, DWORD rangeLength, const SYSTEMTIME* ims);
    bool(STDMETHODCALLTYPE* StartWithNotify)(ClientHost*, const wchar_t* url, ClientSink* sink,
                                             const wchar_t* savePath, DWORD rangeStart, DWORD rangeLength,
                                             const SYSTEMTIME* ims);
    void(STDMETHODCALLTYPE* RemoveByWindow)(ClientHost*, HWND hwnd);
    void(STDMETHODCALLTYPE* RemoveByNotify)(ClientHost*, ClientSink* sink);
    void(STDMETHODCALLTYPE* RemoveByUrl)(ClientHost*, const wchar_t* url);
    void(STDMETHODCALLTYPE* FreeMessageData)(ClientHost*, InternetNotifyData* data);
    void(STDMETHODCALLTYPE* PauseByUrl)(ClientHost*, const wchar_t* url);
    void(STDMETHODCALLTYPE* ResumeByUrl)(ClientHost*, const wchar_t* url);
};

struct ClientHost {
    const ClientHostTable* table;
};

struct ClientSinkTable {
    void(STDMETHODCALLTYPE* OnBegin)(ClientSink*, BSTR url);
    void(STDMETHODCALLTYPE* OnContentLength)(ClientSink*, BSTR url, DWORD length);
    void(STDMETHODCALLTYPE* OnProgress)(ClientSink*, BSTR url, DWORD received, DWORD total);
    void(STDMETHODCALLTYPE* OnData)(ClientSink*, BSTR url, const BYTE* data, DWORD size);
    void(STDMETHODCALLTYPE* OnComplete)(ClientSink*, BSTR url, DWORD result);
};

// A sink object: its table first, then whatever the client keeps with it.
struct ClientSink {
    const ClientSinkTable* table;
    void* owner;
};

using GetInterfaceFn = ClientHost* (*)();
