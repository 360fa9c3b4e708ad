// CInternetHttp body transfer: paced, pausable reads of up to 131072 bytes, each block written
// to the save file at its place or handed to the sink, with a progress report per block.
//
// What lands in the file (or reaches OnData) is exactly the requested part of the resource:
// the window [range start, range start + range length) (to the end when the length is 0).
// A 200 answer starts at byte 0: bytes before the window are skipped and bytes past its end end
// the transfer. A 206 answer must be exactly the asked part (its Content-Range, its length and
// its body all agree); any other 206 fails before the file is touched.
#include <algorithm>
#include <cstdint>
#include <cwctype>

#include "helper/local_file.h"
#include "http/content_range.h"
#include "http/internet_http.h"

namespace {
constexpr DWORD kBlockSize = CReadBlock::kSize;
constexpr DWORD kReadWait = 500;
constexpr DWORD kPausePoll = 200;
constexpr DWORD kHeaderChars = 256;

bool StartsWithNoCase(const wchar_t* text, const wchar_t* prefix) {
    while (*text == L' ' || *text == L'\t') ++text;
    for (; *prefix != L'\0'; ++prefix, ++text) {
        if (std::towlower(static_cast<wint_t>(*text)) != static_cast<wint_t>(*prefix)) return false;
    }
    return true;
}
}  // namespace

// True when a 206 answer is the asked part, with its length in `partLength`. A 206 without a
// Content-Range, with several parts (multipart/byteranges) or with a length of its own that
// disagrees, cannot be placed.
bool CInternetHttp::CheckPartialAnswer(DWORD rangeStart, bool hasLength, DWORD contentLength,
                                       std::uint64_t& partLength) {
    wchar_t text[kHeaderChars] = {};
    DWORD length = sizeof(text);
    HINTERNET request = m_hRequest.load();
    if (HttpQueryInfoW(request, HTTP_QUERY_CONTENT_TYPE, text, &length, nullptr)) {
        text[kHeaderChars - 1] = L'\0';
        if (StartsWithNoCase(text, L"multipart/byteranges")) return false;
    } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        return false;
    }
    wchar_t rangeText[kHeaderChars] = {};
    length = sizeof(rangeText);
    if (!HttpQueryInfoW(request, HTTP_QUERY_CONTENT_RANGE, rangeText, &length, nullptr)) return false;
    rangeText[kHeaderChars - 1] = L'\0';
    CContentRange range;
    if (!ParseContentRange(rangeText, range) || !CoversAskedPart(range, rangeStart, m_dwRangeLength)) return false;
    partLength = range.last - range.first + 1;
    return !hasLength || partLength == contentLength;
}

// One read into the receive buffer: OK with the count in m_ReadBuffers.dwBufferLength.
DWORD CInternetHttp::ReadBlock() {
    m_ReadBuffers.dwBufferLength = kBlockSize;
    if (m_hCompleteEvent) ResetEvent(m_hCompleteEvent.get());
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
    const bool hasLength = HttpQueryInfoW(m_hRequest.load(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER,
                                          &contentLength, &size, nullptr) != FALSE;
    NotifyContentLength(contentLength);
    NotifyProgress(0, contentLength);

    // Where this answer's first byte lies in the resource, and so how much of it to skip.
    const bool partial = status == 206;
    std::uint64_t partLength = 0;
    if (partial && !CheckPartialAnswer(rangeStart, hasLength, contentLength, partLength)) return HTTP_STEP_FAILED;
    const DWORD answerStart = partial ? rangeStart : 0;
    const std::uint64_t skip = rangeStart - answerStart;
    const bool bounded = m_dwRangeLength != 0;
    // The asked part ends at the 32-bit offsets' end at the latest, as its Range header does.
    const std::uint64_t askedEnd = std::min<std::uint64_t>(std::uint64_t{rangeStart} + m_dwRangeLength, 0x100000000ull);
    const std::uint64_t windowEnd = askedEnd - answerStart;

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
        // A download to the end cuts an older, longer file at the start first, so that one that
        // stops part-way leaves no stale tail that would pass for the rest of the resource.
        std::uint64_t existing = 0;
        bool cut = true;
        if (!bounded) CallAbandonable([&] { cut = file.Size(existing) && (existing <= rangeStart || file.SetEnd()); });
        if (!cut) return HTTP_STEP_FAILED;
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
            // The body ended: short of its announced length or part, or before the window, it failed.
            if (contentLength != 0 && position < contentLength) return HTTP_STEP_FAILED;
            if (partial && position != partLength) return HTTP_STEP_FAILED;
            if (position < skip) return HTTP_STEP_FAILED;
            return HTTP_STEP_OK;
        }
        const std::uint64_t blockStart = position;
        position += n;
        received += n;
        // A part that runs on past its own Content-Range is not the part it says it is.
        if (partial && position > partLength) return HTTP_STEP_FAILED;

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
