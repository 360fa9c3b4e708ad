// ZRInternet: background HTTP downloads for desktop applications.
//
// An application includes this header only. ZRInternet_GetInterface hands out the process-wide
// download host; a download reports either to an IInternetHttpNotify sink (called on the
// download's worker thread) or to a window, which receives WM_INTERNETHTTP_NOTIFY with an
// InternetNotifyData block in lParam and frees every block with FreeMessageData.
#pragma once

#include "zrinternet/zr_platform_app.h"

#define WM_INTERNETHTTP_NOTIFY (WM_USER + 1000)

// wParam of WM_INTERNETHTTP_NOTIFY.
#define NOTIFY_BEGIN 0
#define NOTIFY_CONTENT_LENGTH 1
#define NOTIFY_PROGRESS 2
#define NOTIFY_COMPLETE 3

// Completion codes of OnComplete and NOTIFY_COMPLETE; any other value is the HTTP status
// that ended the download.
#define HTTP_RESULT_OK 0
#define HTTP_RESULT_NOT_MODIFIED 1
#define HTTP_RESULT_STOPPED 2
#define HTTP_RESULT_FAILED 3

// NOTIFY_BEGIN: only url. NOTIFY_CONTENT_LENGTH: param1 = length. NOTIFY_PROGRESS: param1 =
// bytes received, param2 = length. NOTIFY_COMPLETE: param1 = result code.
struct InternetNotifyData { BSTR url; DWORD param1; DWORD param2; };

struct IInternetHttpNotify {
  virtual void STDMETHODCALLTYPE OnBegin(BSTR url) = 0;
  virtual void STDMETHODCALLTYPE OnContentLength(BSTR url, DWORD length) = 0;
  virtual void STDMETHODCALLTYPE OnProgress(BSTR url, DWORD received, DWORD total) = 0;
  virtual void STDMETHODCALLTYPE OnData(BSTR url, const BYTE* data, DWORD size) = 0;
  virtual void STDMETHODCALLTYPE OnComplete(BSTR url, DWORD result) = 0;
};

struct IZRInternet {
  virtual DWORD STDMETHODCALLTYPE GetVersion() = 0;
  virtual bool STDMETHODCALLTYPE StartWithWindow(const wchar_t* url, HWND hwnd, const wchar_t* savePath,
                                                DWORD rangeStart, DWORD rangeLength, const SYSTEMTIME* ifModifiedSince) = 0;
  virtual bool STDMETHODCALLTYPE StartWithNotify(const wchar_t* url, IInternetHttpNotify* sink, const wchar_t* savePath,
                                                DWORD rangeStart, DWORD rangeLength, const SYSTEMTIME* ifModifiedSince) = 0;
  virtual void STDMETHODCALLTYPE RemoveByWindow(HWND hwnd) = 0;
  virtual void STDMETHODCALLTYPE RemoveByNotify(IInternetHttpNotify* sink) = 0;
  virtual void STDMETHODCALLTYPE RemoveByUrl(const wchar_t* url) = 0;
  virtual void STDMETHODCALLTYPE FreeMessageData(InternetNotifyData* data) = 0;
  virtual void STDMETHODCALLTYPE PauseByUrl(const wchar_t* url) = 0;
  virtual void STDMETHODCALLTYPE ResumeByUrl(const wchar_t* url) = 0;
};

extern "C" IZRInternet* ZRInternet_GetInterface(void);
