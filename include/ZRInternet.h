/**
 * @file ZRInternet.h
 * @brief ZRInternet: background HTTP downloads for desktop applications.
 *
 * An application includes this header only and links the library (`ZRInternet::zrinternet`
 * with CMake, `pkg-config --cflags --libs zrinternet`, or `ZRInternet.dll` through its import
 * library on Windows). On Windows the header includes `<windows.h>` and `<oleauto.h>` as the
 * application has configured them; elsewhere it declares the Win32 subset that the interface
 * and message-only windows need (`zrinternet/`), provided by `libzrplatform`.
 *
 * @par Downloads
 * ZRInternet_GetInterface() hands out the process-wide download host, IZRInternet. Each start
 * lists one download, which runs on a worker thread of its own and reports through one channel:
 * - a callback sink (IInternetHttpNotify), called on the download's worker thread; or
 * - a window, to which the library posts #WM_INTERNETHTTP_NOTIFY with an InternetNotifyData
 *   block; the window's thread handles it and frees every block with
 *   IZRInternet::FreeMessageData.
 *
 * A download is a plain HTTP/1.1 GET (`http://` URLs only; anything else completes with
 * #HTTP_RESULT_FAILED). It follows up to 3 redirects, sends a request answered with 404 up to
 * 3 more times, gives up connecting after 15 s, and reads the body in blocks of at most
 * 131072 bytes, one read every 500 ms. Every download ends with exactly one completion report
 * (the one exception: a callback that keeps its worker past a removal, see
 * IZRInternet::RemoveByNotify), and stays listed until the application removes it, finished or
 * not: its URL, sink or window stays taken until then.
 *
 * @par Order of notifications
 * For one download the client sees, in this order:
 * 1. `OnBegin` (#NOTIFY_BEGIN), once, first. Redirects and resends report nothing.
 * 2. Only for a 200 or 206 answer: `OnContentLength(length)`, then `OnProgress(0, length)`;
 *    then for each block read, `OnData(block)` (a sink download without save path only), then
 *    `OnProgress(received, length)`. The end of the body adds no further progress report.
 * 3. `OnComplete(result)` (#NOTIFY_COMPLETE), exactly once, last.
 *
 * `length` is the answer's Content-Length, or 0 when it is unknown (then every `total` is 0
 * too): when the answer has none, when chunks frame its body, or when it is 4 GiB (2^32 bytes)
 * or more, which 32 bits cannot carry. A body is read up to its Content-Length, never past it,
 * also beyond 4 GiB, and one that ends short of it fails. `received` counts the bytes of this
 * answer's body from 0, also for a range, and wraps modulo 2^32 for bodies of 4 GiB or more.
 *
 * @par Answers that fail
 * An answer that cannot be framed completes with #HTTP_RESULT_FAILED before any length is
 * reported: Content-Length values that are no number or disagree (identical repeats are one
 * value), a transfer coding other than chunked, or an interim status (1xx) with no answer after
 * it. A request or read that receives no byte for 30 s fails. On the Windows build the system's
 * client frames the body and alone sees its bytes: a chunked body that the server's close cuts
 * short ends there like a whole one (the client gives no error, notification or query that would
 * tell them apart) and completes with #HTTP_RESULT_OK with what arrived; bad chunk sizes and
 * answers that are no HTTP/1.x are read as that client reads them. The POSIX build fails all of
 * these.
 *
 * @anchor save_files
 * @par Save files
 * On both builds `\` and `/` separate the directories of a save path. A missing directory of
 * the save path is created when the download starts. The file is opened
 * only once the server has answered 200 or 206; a 304, an HTTP error or a failed connection
 * leaves an existing file untouched. An existing file is written in place from the range start
 * (byte 0 without a range). A download of the whole resource or of a range to its end (range
 * length 0) first cuts the file at the range start, so that one stopped part way leaves no
 * older tail behind; a bounded range leaves the bytes outside it as they were. A download that
 * fails or is stopped part way leaves what it had written. A 206 answer that is not exactly the
 * asked part fails before the file is touched. Other programs may read the file while it is
 * written, not write it.
 *
 * @par Threads
 * Every operation may be called from any thread. The callbacks of one download come one at a
 * time, in order, on its worker thread; the one exception is the #HTTP_RESULT_STOPPED of a
 * download whose worker is held up in a file call of the library past the removal's bound (a save
 * file that does not open), which comes from the thread that removed it (from a thread of the
 * library when the removal came from a callback), after the worker's last callback. The sinks of
 * different downloads are called concurrently. A callback may call any operation of the host, and
 * its download waits meanwhile; a removal of the callback's own download returns at once and the
 * download ends after the callback has returned.
 *
 * @par Unloading
 * Releasing the library (`FreeLibrary`, `dlclose`) does not stop the downloads still listed, on
 * either build; remove every download first. Once the removals have returned, nothing of the
 * library calls the application any more (a callback that a removal gave up on may still be
 * returning into the application, see IZRInternet::RemoveByNotify), and the library can be
 * released. What a release with downloads still listed does:
 * - POSIX: every download whose worker still runs keeps the module loaded. `dlclose` returns at
 *   once, those downloads go on and report to their sinks and windows as before (a paused one
 *   never ends), and the module is unloaded only after the last of their workers has left it;
 *   no code of the library runs after that.
 * - Windows: a library that has started a download stays loaded until the process ends (the
 *   system's internet client may still call into it after its handles are closed), so
 *   `FreeLibrary` neither unloads it nor stops its downloads. The unload itself could not stop
 *   them either: it runs under the system's loader lock, which a worker needs in order to end.
 *
 * @par Diagnosing a download
 * When the environment variable `ZRINTERNET_TRACE` names a file at the process's first start
 * of a download, the library appends a trace of every download to that file; the value
 * `stderr` writes it to standard error instead. The variable is read once, at that start: the
 * trace stays on (or off) for the rest of the process. Each event is one whole line, also while
 * many downloads run: milliseconds since that first start with the microseconds after a dot,
 * `t` and the thread id, `#` and the download's number (1, 2, ... in the order of the starts),
 * then the event: the start with its URL, save path, range and If-Modified-Since date; each
 * state of the download entered; each call of the internet client with its result, its error
 * code and the error of its completion; the answer's status, Content-Length and Content-Range;
 * a redirect's Location and the URL it resolved to; each resend after 404; each block read,
 * with its bytes and how long the read took; pause and resume; the stop request of a removal;
 * a worker abandoned after the stop bound; a hand-over of handles to the background closer; a
 * directory or save file that could not be made, with its error; and the completion code. Both
 * builds write the same lines for the same download but for the internet client's own error
 * codes. The trace changes nothing that a caller sees: a file that cannot be opened or
 * written gives no trace, and the downloads go on as without it. URLs appear in it whole,
 * query strings included, so a trace holds whatever those carry (keys, tokens).
 */
#pragma once

#include "zrinternet/zr_platform_app.h"

/// The window message of window downloads: `WM_USER + 1000` (2024). `wParam` is one of the
/// `NOTIFY_*` kinds, `lParam` the address of an InternetNotifyData block owned by the receiver.
#define WM_INTERNETHTTP_NOTIFY (WM_USER + 1000)

/// @name Kinds of window notification (wParam of WM_INTERNETHTTP_NOTIFY)
/// @{

/// The download has begun; only InternetNotifyData::url is set.
#define NOTIFY_BEGIN 0
/// The body length is known: `param1` is the Content-Length (0 when unknown, see the file's
/// "Order of notifications").
#define NOTIFY_CONTENT_LENGTH 1
/// Body bytes have arrived: `param1` is the count received so far, `param2` the length.
#define NOTIFY_PROGRESS 2
/// The download has ended: `param1` is the result code; no message of it follows.
#define NOTIFY_COMPLETE 3
/// @}

/// @name Result codes (OnComplete, NOTIFY_COMPLETE)
/// Any other value is the HTTP status that ended the download, passed on unchanged: a 404
/// after the resends (also where a chain of redirects is longer than 3), 416, 503, and so on.
/// @{

/// The body was received completely, into the file or through OnData.
#define HTTP_RESULT_OK 0
/// The server answered 304 (Not Modified) to a conditional download; nothing was written.
#define HTTP_RESULT_NOT_MODIFIED 1
/// The download was removed before it finished (see "Unloading" for the library's own end).
#define HTTP_RESULT_STOPPED 2
/// A network, protocol or file failure (no connection, a body cut short, a file that cannot
/// be opened or written, a URL that is not plain HTTP).
#define HTTP_RESULT_FAILED 3
/// @}

/// The block that every #WM_INTERNETHTTP_NOTIFY message carries in `lParam` (12 bytes on
/// 32-bit Windows). It belongs to the receiving thread, which frees it with
/// IZRInternet::FreeMessageData, also when it arrives after its download was removed; the
/// fields that a kind does not set hold no defined value.
struct InternetNotifyData {
  BSTR url;      ///< The download's URL as the application gave it; freed with the block.
  DWORD param1;  ///< The length, the received count or the result code, by kind.
  DWORD param2;  ///< The length, for #NOTIFY_PROGRESS only.
};

/// The callback sink of a download, implemented by the application. The library calls only
/// these five operations, one at a time, on the download's worker thread (see "Threads" above
/// for the one report that comes from the removing thread), and ignores what they do otherwise
/// (no reference counting, no destruction). The sink must stay valid until its `OnComplete` has
/// returned or until the removal of its download has returned, and, where a removal gave up on
/// one of its callbacks (IZRInternet::RemoveByNotify), until that callback has returned. A slow
/// callback slows its own download only; `url` is valid during the call only.
struct IInternetHttpNotify {
  /// The download has begun, before any connection is made.
  /// @param url the download's URL as the application gave it, valid during the call
  virtual void STDMETHODCALLTYPE OnBegin(BSTR url) = 0;
  /// The server answered 200 or 206; called once, before the first OnProgress.
  /// @param url the download's URL, valid during the call
  /// @param length the answer's Content-Length; 0 when it has none, chunks frame the body, or it
  ///        is 4 GiB or more
  virtual void STDMETHODCALLTYPE OnContentLength(BSTR url, DWORD length) = 0;
  /// Progress: once with 0 after OnContentLength, then after every block.
  /// @param url the download's URL, valid during the call
  /// @param received body bytes of this answer received so far (modulo 2^32)
  /// @param total the length given to OnContentLength (0 when unknown)
  virtual void STDMETHODCALLTYPE OnProgress(BSTR url, DWORD received, DWORD total) = 0;
  /// A block of the body, for a download without save path only (with one, the block goes to
  /// the file instead). Only the requested part of the resource is handed over.
  /// @param url the download's URL, valid during the call
  /// @param data the bytes, valid during the call only (the next read reuses the buffer)
  /// @param size their number, 1 to 131072
  virtual void STDMETHODCALLTYPE OnData(BSTR url, const BYTE* data, DWORD size) = 0;
  /// The download has ended; the last call of this sink for it. The download stays listed
  /// until the application removes it.
  /// @param url the download's URL, valid during the call
  /// @param result one of the `HTTP_RESULT_*` codes, or the HTTP status that ended it
  virtual void STDMETHODCALLTYPE OnComplete(BSTR url, DWORD result) = 0;
};

/// The download host, one per process (ZRInternet_GetInterface). It is not reference counted
/// and never deleted by the application; it lives until the library is unloaded. Releasing the
/// library does not stop the downloads still listed: remove them first (see "Unloading" above).
///
/// Process exit: on POSIX, exit() stops every listed download (the host ends with the library's
/// statics), while the application's other threads still run. Calls those threads make meanwhile
/// and afterwards are safe up to the process's end: once the stopping has begun, a start returns
/// false and lists nothing, and a removal, pause or resume finds no download. On Windows the system
/// ends the other threads before the library sees the exit. A call that races an unload of the
/// library (FreeLibrary, dlclose) may find its code gone: end such calls before the last release.
///
/// The host keys downloads by URL (compared case-insensitively, as given: no canonicalisation),
/// by sink and by window. A lookup takes the oldest listed download whose key matches. A key
/// stays taken until its download is removed. A start made while a download of its key is being
/// removed waits until that download calls the client no more: until that removal has ended and,
/// where the removal gave up on a callback, until that callback has returned. A start made from
/// the last report of its own removed download returns at once; the new download's first
/// callback then waits for that report to return.
struct IZRInternet {
  /// The library's file version, packed: bits 31..24 the low byte of the major version,
  /// bits 23..16 the low byte of the minor version, bits 15..0 the fourth field (the third
  /// field is left out). Version 1.0.0.1 reads 0x01000001. It takes no lock of the library and
  /// waits for no download; it loads the system's version library for each call, so it may
  /// wait for the system's loader while another thread loads or unloads a module.
  /// @return the packed version, or 0 when the library's version data cannot be read
  virtual DWORD STDMETHODCALLTYPE GetVersion() = 0;
  /// Starts a download into a file that reports to a window, and lists it. It blocks until
  /// the download's worker thread runs (and, when a download of the same URL or window is
  /// being removed, until that download calls the client no more, see IZRInternet); the
  /// connection is made on the worker, so a
  /// server that cannot be reached is reported by #NOTIFY_COMPLETE, not by the result. An
  /// existing file is written in place (see @ref save_files "Save files"). May be called from a callback.
  /// @param url the URL (`http://` only), copied
  /// @param hwnd the window that receives #WM_INTERNETHTTP_NOTIFY; its thread must handle
  ///        and free every block
  /// @param savePath the file to write, copied; missing directories are created
  /// @param rangeStart first byte of the resource to fetch (0: from the start); the bytes go
  ///        to the same offset of the file
  /// @param rangeLength number of bytes from `rangeStart`; 0 means to the end of the resource
  /// @param ifModifiedSince UTC date for If-Modified-Since (copied), or null for none; a 304
  ///        answer completes with #HTTP_RESULT_NOT_MODIFIED
  /// @return false when `url`, `hwnd` or `savePath` is null, `url` or `savePath` is empty, a
  ///         listed download (of either kind) has the same URL, the save path's directory
  ///         cannot be created, the worker cannot be started, the library is being unloaded,
  ///         the call comes from a callback and would have to wait for the removal of its
  ///         own download (or of one whose worker waits for it), or a callback of a removed
  ///         download of the same URL that its removal gave up on has not returned within
  ///         about 3 s of this call; nothing is listed then
  virtual bool STDMETHODCALLTYPE StartWithWindow(const wchar_t* url, HWND hwnd, const wchar_t* savePath,
                                                DWORD rangeStart, DWORD rangeLength, const SYSTEMTIME* ifModifiedSince) = 0;
  /// Starts a download that reports to a sink, and lists it. It blocks until the download's
  /// worker thread runs (and, when a download of the same URL or sink is being removed, until
  /// that download calls the client no more, see IZRInternet); the sink's calls come from that
  /// worker (see "Threads" above). An existing file is written in place (see @ref save_files
  /// "Save files"). May be called from a callback.
  /// @param url the URL (`http://` only), copied; several sink downloads may share one
  /// @param sink the sink, or null for a download that reports nothing
  /// @param savePath the file to write, copied, or null to have the body handed to
  ///        IInternetHttpNotify::OnData (without a sink it is read and dropped)
  /// @param rangeStart first byte of the resource to fetch, as for StartWithWindow
  /// @param rangeLength number of bytes; 0 means to the end of the resource
  /// @param ifModifiedSince UTC date for If-Modified-Since (copied), or null
  /// @return false when `url` is null or empty, `savePath` is empty, a listed download has
  ///         the same sink (also a null one: every window download has none), the save path's
  ///         directory cannot be created, the worker cannot be started, the library is being
  ///         unloaded, the call comes from a callback and would have to wait for the removal of
  ///         its own download (or of one whose worker waits for it), or a callback of a removed
  ///         download of the same URL or sink that its removal gave up on has not returned
  ///         within about 3 s of this call
  virtual bool STDMETHODCALLTYPE StartWithNotify(const wchar_t* url, IInternetHttpNotify* sink, const wchar_t* savePath,
                                                DWORD rangeStart, DWORD rangeLength, const SYSTEMTIME* ifModifiedSince) = 0;
  /// Removes the oldest listed download that reports to `hwnd`. It blocks until the download
  /// has ended: when it returns, the download's last #NOTIFY_COMPLETE has been posted
  /// (#HTTP_RESULT_STOPPED when it was still running) and nothing more is posted. Messages
  /// already posted may still arrive and must be freed. The wait is bounded by about 3 s from
  /// the call, whatever other downloads do (also when other removals are stopping theirs), and
  /// also for a worker held up in the library (a save file that does not open, a stalled
  /// server). Nothing happens when no download matches or `hwnd` is null.
  /// @param hwnd the window given to StartWithWindow
  virtual void STDMETHODCALLTYPE RemoveByWindow(HWND hwnd) = 0;
  /// Removes the oldest listed download of `sink`. It blocks until the download has ended:
  /// when it returns, the download's last `OnComplete` has returned (#HTTP_RESULT_STOPPED when
  /// it was still running) and the library calls the sink for it no more, so the sink may be
  /// destroyed. The wait is bounded by about 3 s from the call, as for RemoveByWindow, also for
  /// a worker held up in the library (its #HTTP_RESULT_STOPPED then comes from the removing
  /// thread, see "Threads" above). A worker inside a callback of the application that does not
  /// return within that bound is abandoned: the removal returns, that callback keeps its
  /// thread and may still be running (the sink must then outlive it), and the library calls
  /// the sink for that download no more: its `OnComplete` is not given, since it would run
  /// beside that callback. Called from a callback of the same download, it returns at once and
  /// the download ends once the callback has returned. Nothing happens when no download
  /// matches or `sink` is null.
  /// @param sink the sink given to StartWithNotify
  virtual void STDMETHODCALLTYPE RemoveByNotify(IInternetHttpNotify* sink) = 0;
  /// Removes the oldest listed download of `url` (either kind), and waits for it as
  /// RemoveByNotify and RemoveByWindow do. Nothing happens when none matches or `url` is null.
  /// For every remove operation, and for every completion: a request whose body was not read to
  /// its end (a removal inside the body, an HTTP status that ends the download, a range already
  /// received, a redirect or a 404 resent) is closed on a thread of the library after the report
  /// (the system's internet client may first read out the rest of the body); neither the report
  /// nor the removal waits for that close. Only where that thread cannot be made (no memory) or
  /// while the library is torn down does the worker close it itself, after its report, and a
  /// removal then waits for it within its own bound.
  /// @param url the URL, compared case-insensitively with the one the download was started with
  virtual void STDMETHODCALLTYPE RemoveByUrl(const wchar_t* url) = 0;
  /// Frees a block that came with #WM_INTERNETHTTP_NOTIFY, and its `url`. It takes no lock,
  /// never blocks and may be called at any time, also after the download was removed. Blocks
  /// must be freed this way only (the library may use another heap).
  /// @param data the block from `lParam`; null is accepted and does nothing
  virtual void STDMETHODCALLTYPE FreeMessageData(InternetNotifyData* data) = 0;
  /// Holds the oldest listed download of `url` between blocks: the worker reads no further
  /// block until it is resumed. Returns at once. Pausing a finished or paused download does
  /// nothing; a removal ends a paused download as any other.
  /// @param url the URL, compared case-insensitively; null does nothing
  virtual void STDMETHODCALLTYPE PauseByUrl(const wchar_t* url) = 0;
  /// Lets the oldest listed download of `url` go on after PauseByUrl (the worker looks every
  /// 200 ms). Returns at once.
  /// @param url the URL, compared case-insensitively; null does nothing
  virtual void STDMETHODCALLTYPE ResumeByUrl(const wchar_t* url) = 0;
};

/// Returns the process-wide download host, constructed on the first call (safely also when
/// several threads make it at once); the same pointer on every call, never null.
/// @return the download host
extern "C" IZRInternet* ZRInternet_GetInterface(void);
