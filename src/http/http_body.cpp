// CInternetHttp body transfer: paced, pausable reads of up to 131072 bytes, each block written
// to the save file at its place or handed to the sink, with a progress report per block.
//
// What lands in the file (or reaches OnData) is exactly the requested part of the resource:
// the window [range start, range start + range length) (to the end when the length is 0).
// A 206 answer starts where its Content-Range says and a 200 answer at byte 0; bytes before
// the window are skipped, bytes past its end end the transfer, and an answer that starts after
// the window's start cannot be placed and fails.
#include <cstdint>
#include <cwctype>

#include "helper/local_file.h"
#include "http/internet_http.h"

namespace {
constexpr DWORD kBlockSize = CReadBlock::kSize;
constexpr DWORD kReadWait = 500;
constexpr DWORD kPausePoll = 200;
constexpr DWORD kContentRangeChars = 128;

// Parses the first byte position of "bytes <first>-<last>/<length or *>".
bool ParseContentRangeStart(const wchar_t* text, DWORD& start) {
    const wchar_t* p = text;
    while (*p == L' ' || *p == L'\t') ++p;
    const wchar_t unit[] = L"bytes";
    for (const wchar_t* u = unit; *u != L'\0'; ++u, ++p) {
        if (std::towlower(static_cast<wint_t>(*p)) != static_cast<wint_t>(*u)) return false;
    }
    if (*p != L' ' && *p != L'\t') return false;
    while (*p == L' ' || *p == L'\t') ++p;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    const wchar_t* digits = p;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        first = first * 10 + static_cast<std::uint64_t>(*p - L'0');
        if (first > 0xFFFFFFFFu) return false;
    }
    if (p == digits || *p != L'-') return false;
    digits = ++p;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        last = last * 10 + static_cast<std::uint64_t>(*p - L'0');
        if (last > 0xFFFFFFFFFFFFull) return false;
    }
    if (p == digits || *p != L'/' || last < first) return false;
    start = static_cast<DWORD>(first);
    return true;
}
}  // namespace

// False when the answer carries a Content-Range that does not read as a byte range (or is too
// long to be one); a header that cannot be had leaves `start` as it was: a 206 without one is
// taken as the part that was asked for.
bool CInternetHttp::QueryContentRangeStart(DWORD& start) {
    wchar_t text[kContentRangeChars] = {};
    DWORD length = sizeof(text);
    if (!HttpQueryInfoW(m_hRequest.load(), HTTP_QUERY_CONTENT_RANGE, text, &length, nullptr)) {
        return GetLastError() != ERROR_INSUFFICIENT_BUFFER;
    }
    text[kContentRangeChars - 1] = L'\0';
    return ParseContentRangeStart(text, start);
}

// One read into the receive buffer: OK with the count in m_ReadBuffers.dwBufferLength.
DWORD CInternetHttp::ReadBlock() {
    m_ReadBuffers.dwBufferLength = kBlockSize;
    if (m_hCompleteEvent != nullptr) ResetEvent(m_hCompleteEvent);
    m_dwAsyncError.store(0);
    if (!InternetReadFileExA(m_hRequest.load(), &m_ReadBuffers, IRF_ASYNC, reinterpret_cast<DWORD_PTR>(this))) {
        if (GetLastError() != ERROR_IO_PENDING) return HTTP_STEP_FAILED;
        DWORD waited = WaitForCompletion();
        if (waited != HTTP_STEP_OK) {
            // Left before its completion: the client may still fill the read block.
            m_bReadOutstanding = true;
            return waited;
        }
        if (m_dwAsyncError.load() != 0) return HTTP_STEP_FAILED;
    }
    return HTTP_STEP_OK;
}

DWORD CInternetHttp::ReceiveBody(DWORD rangeStart, DWORD status) {
    DWORD contentLength = 0;
    DWORD size = sizeof(contentLength);
    HttpQueryInfoW(m_hRequest.load(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &contentLength, &size,
                   nullptr);
    NotifyContentLength(contentLength);
    NotifyProgress(0, contentLength);

    // Where this answer's first byte lies in the resource, and so how much of it to skip.
    DWORD answerStart = 0;
    if (status == 206) {
        answerStart = rangeStart;
        if (!QueryContentRangeStart(answerStart)) return HTTP_STEP_FAILED;
    }
    if (answerStart > rangeStart) return HTTP_STEP_FAILED;
    const std::uint64_t skip = rangeStart - answerStart;
    const bool bounded = m_dwRangeLength != 0;
    const std::uint64_t windowEnd = skip + m_dwRangeLength;

    // The file calls may block without limit (a FIFO without a reader, a stalled mount, a full
    // pipe), so they run abandonable, on what the worker holds itself: this frame's path, file
    // and share of the read block.
    CLocalFile file;
    const bool toFile = !m_strSavePath.empty();
    if (toFile) {
        const std::wstring path = m_strSavePath;
        bool opened = false;
        CallAbandonable([&] { opened = file.OpenForAccess(path.c_str(), false, false); });
        if (!opened) return HTTP_STEP_FAILED;
        if (rangeStart != 0 && !file.Seek(static_cast<LONG>(rangeStart), FILE_BEGIN)) return HTTP_STEP_FAILED;
    }

    const BYTE* buffer = static_cast<const BYTE*>(m_ReadBuffers.lpvBuffer);
    DWORD received = 0;
    std::uint64_t position = 0;  // bytes of this answer read so far, without wrapping
    for (;;) {
        if (m_bPaused.load() != 0) {
            if (WaitForStop(kPausePoll)) return HTTP_STEP_STOPPED;
            continue;
        }
        if (WaitForStop(kReadWait)) return HTTP_STEP_STOPPED;
        DWORD read = ReadBlock();
        if (read != HTTP_STEP_OK) return read;

        const DWORD n = m_ReadBuffers.dwBufferLength;
        if (n == 0) {
            // The body ended: short of its announced length, or before the window, it failed.
            if (contentLength != 0 && position < contentLength) return HTTP_STEP_FAILED;
            if (position < skip) return HTTP_STEP_FAILED;
            // A whole-resource download leaves no older, longer tail behind.
            if (toFile && !bounded) {
                bool ended = false;
                CallAbandonable([&] { ended = file.SetEnd(); });
                if (!ended) return HTTP_STEP_FAILED;
            }
            return HTTP_STEP_OK;
        }
        const std::uint64_t blockStart = position;
        position += n;
        received += n;

        const std::uint64_t from = blockStart < skip ? skip : blockStart;
        const std::uint64_t to = bounded && position > windowEnd ? windowEnd : position;
        if (to > from) {
            const BYTE* part = buffer + (from - blockStart);
            const DWORD partSize = static_cast<DWORD>(to - from);
            if (toFile) {
                std::shared_ptr<CReadBlock> block = m_pReadBlock;
                DWORD written = 0;
                CallAbandonable([&] { written = file.Write(part, partSize); });
                if (written != partSize) return HTTP_STEP_FAILED;
            } else {
                NotifyData(part, partSize);
            }
        }
        NotifyProgress(received, contentLength);
        // The answer went on past the requested part (it ignored the range): the part is complete.
        if (bounded && position > windowEnd) return HTTP_STEP_OK;
    }
}
