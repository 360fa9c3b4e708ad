// CInternetHttp body transfer: the answer's length and part, the save file, then paced,
// pausable reads of up to 131072 bytes, each block's piece in the window written to the save
// file at its place or handed to the sink, with a progress report per block.
//
// What lands in the file (or reaches OnData) is exactly the requested part of the resource:
// the window [range start, range start + range length) (to the end when the length is 0).
// A 200 answer starts at byte 0: bytes before the window are skipped and bytes past its end end
// the transfer. A 206 answer must be exactly the asked part (its Content-Range, its length and
// its body all agree); any other 206 fails before the file is touched.
#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <string_view>

#include "helper/local_file.h"
#include "http/body_framing.h"
#include "http/content_range.h"
#include "http/internet_http.h"
#include "http/pacing.h"
#include "http/range_window.h"

namespace {
constexpr DWORD kBlockSize = CReadBlock::kSize;
constexpr DWORD kReadWait = 500;
constexpr DWORD kPausePoll = 200;
constexpr DWORD kHeaderChars = 256;
// More values of one framing header than this are no answer that can be framed.
constexpr DWORD kMaxHeaderValues = 16;

bool StartsWithNoCase(const wchar_t* text, const wchar_t* prefix) {
    while (*text == L' ' || *text == L'\t') ++text;
    for (; *prefix != L'\0'; ++prefix, ++text) {
        if (std::towlower(static_cast<wint_t>(*text)) != static_cast<wint_t>(*prefix)) return false;
    }
    return true;
}

// Hands each value of a response header to `take`, in order: true once all were taken, false
// when one cannot be read whole or `take` refuses it.
template <class Take>
bool TakeEachValue(HINTERNET request, DWORD level, Take&& take) {
    for (DWORD index = 0; index < kMaxHeaderValues;) {
        wchar_t text[kHeaderChars] = {};
        DWORD length = sizeof(text);
        const DWORD asked = index;
        if (!HttpQueryInfoW(request, level, text, &length, &index)) return GetLastError() == ERROR_HTTP_HEADER_NOT_FOUND;
        text[kHeaderChars - 1] = L'\0';
        if (index <= asked || !take(std::wstring_view(text))) return false;
    }
    return false;
}
}  // namespace

// True when a 206 answer is the asked part, with its length in `partLength`. A 206 without a
// Content-Range, with several parts (multipart/byteranges) or with a length of its own that
// disagrees, cannot be placed.
bool CInternetHttp::CheckPartialAnswer(DWORD rangeStart, bool hasLength, std::uint64_t contentLength,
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
    ZR_TRACE(m_dwTraceId, L"Content-Range ", rangeText);
    CContentRange range;
    if (!ParseContentRange(rangeText, range) || !CoversAskedPart(range, rangeStart, m_dwRangeLength)) return false;
    partLength = range.last - range.first + 1;
    return !hasLength || partLength == contentLength;
}

// What one answer's body transfer keeps; worker only, in the frame of DoReceiveBody.
struct CBodyTransfer {
    std::uint64_t contentLength = 0;  // the body's length, when hasLength
    bool hasLength = false;           // a Content-Length frames the body
    DWORD reportedLength = 0;         // as the client hears it: 0 when unknown or beyond 32 bits
    bool partial = false;          // a 206 answer
    std::uint64_t partLength = 0;  // the length its Content-Range names
    CRangeWindow window;
    DWORD received = 0;            // bytes of this answer, as progress reports them
    std::uint64_t position = 0;    // bytes of this answer read so far, without wrapping
};

namespace {
// The body ended: short of its announced length or part, or before the window, it failed.
bool EndedWhole(const CBodyTransfer& body) {
    if (body.hasLength && body.position < body.contentLength) return false;
    if (body.partial && body.position != body.partLength) return false;
    return body.position >= body.window.skip;
}
}  // namespace

HttpStep CInternetHttp::DoReceiveBody() {
    m_nextState = HttpState::Complete;
    CBodyTransfer body;
    if (!BeginBody(body)) return HttpStep::Failed;
    if (m_strSavePath.empty()) return TransferBody(body, nullptr);
    CLocalFile file;
    if (!OpenSaveFile(file, !body.window.bounded)) return HttpStep::Failed;
    return TransferBody(body, &file);
}

// Every Transfer-Encoding and Content-Length value of the answer, read as text (a length may
// exceed 32 bits): false when they cannot frame the body. With chunks, a length is not the body's.
bool CInternetHttp::ReadFraming(CBodyTransfer& body) {
    HINTERNET request = m_hRequest.load();
    BodyCoding coding = BodyCoding::None;
    if (!TakeEachValue(request, HTTP_QUERY_TRANSFER_ENCODING, [&](std::wstring_view text) {
            coding = TakeTransferCodings(text, coding);
            return true;
        })) {
        return false;
    }
    if (coding == BodyCoding::Unusable) return false;
    if (coding == BodyCoding::Chunked) return true;
    return TakeEachValue(request, HTTP_QUERY_CONTENT_LENGTH, [&](std::wstring_view text) {
        return TakeContentLength(text, body.hasLength, body.contentLength);
    });
}

// Reports the answer's length (before the file is opened, so the client hears it also when
// that fails) and places the answer in the resource; false for an answer that cannot be framed
// (before any report of its length) or a 206 that cannot be placed.
bool CInternetHttp::BeginBody(CBodyTransfer& body) {
    if (!ReadFraming(body)) return false;
    // A length beyond the interface's 32 bits is reported as unknown; the body is held to it all the same.
    if (body.hasLength && body.contentLength <= 0xFFFFFFFFu) body.reportedLength = static_cast<DWORD>(body.contentLength);
    ZR_TRACE(m_dwTraceId, L"Content-Length ", body.contentLength, body.hasLength ? L"" : L" (none)");
    NotifyContentLength(body.reportedLength);
    NotifyProgress(0, body.reportedLength);
    body.partial = m_dwStatus == 206;
    if (body.partial && !CheckPartialAnswer(m_dwRangeStart, body.hasLength, body.contentLength, body.partLength)) {
        return false;
    }
    body.window = RangeWindowOf(m_dwRangeStart, m_dwRangeLength, body.partial);
    return true;
}

// The file calls may block without limit (a FIFO without a reader, a stalled mount, a full
// pipe), so they run abandonable, on what the worker holds itself: this frame's path and start
// and the caller's file.
bool CInternetHttp::OpenSaveFile(CLocalFile& file, bool cutTail) {
    const std::wstring path = m_strSavePath;
    const DWORD rangeStart = m_dwRangeStart;
    bool opened = false;
    CallAbandonable([&] { opened = file.OpenForAccess(path.c_str(), false, false); });
    if (!opened) ZR_TRACE(m_dwTraceId, L"save file ", path, L" not opened (error ", GetLastError(), L")");
    if (!opened) return false;
    if (rangeStart != 0 && !file.Seek(static_cast<LONG>(rangeStart), FILE_BEGIN)) return false;
    // A download to the end cuts an older, longer file at the start first, so that one that
    // stops part-way leaves no stale tail that would pass for the rest of the resource.
    std::uint64_t existing = 0;
    bool cut = true;
    if (cutTail) CallAbandonable([&] { cut = file.Size(existing) && (existing <= rangeStart || file.SetEnd()); });
    return cut;
}

// Reads block after block until the body ends, a step fails or the asked part is complete.
// `file` is null when the blocks go to the sink.
HttpStep CInternetHttp::TransferBody(CBodyTransfer& body, CLocalFile* file) {
    for (;;) {
        // Nothing is asked past a known length: what a server sends beyond it is not this body.
        const std::uint64_t left = body.hasLength ? body.contentLength - body.position : kBlockSize;
        const HttpStep read = ReadPaced(static_cast<DWORD>(std::min<std::uint64_t>(left, kBlockSize)));
        if (read != HttpStep::Ok) return read;
        const DWORD n = m_ReadBuffers.dwBufferLength;
        if (n == 0) {
            m_bBodyUnread = false;
            return EndedWhole(body) ? HttpStep::Ok : HttpStep::Failed;
        }
        const HttpStep delivered = DeliverBlock(body, file, n);
        if (delivered != HttpStep::Ok) return delivered;
        NotifyProgress(body.received, body.reportedLength);
        // The answer went on past the requested part (it ignored the range): the part is complete.
        if (PastWindow(body.window, body.position)) return HttpStep::Ok;
    }
}

// Holds while paused, then waits up to 500 ms for a stop before every read: the pacing. A body
// whose length has been read whole ends after the same wait, with an empty read of its own.
HttpStep CInternetHttp::ReadPaced(DWORD size) {
    while (m_bPaused.load() != 0) {
        if (WaitForStop(PacingWait(kPausePoll))) return HttpStep::Stopped;
    }
    if (WaitForStop(PacingWait(kReadWait))) return HttpStep::Stopped;
    if (size == 0) {
        m_ReadBuffers.dwBufferLength = 0;
        return HttpStep::Ok;
    }
    return ReadBlock(size);
}

// One read of up to `size` bytes into the receive buffer: Ok with the count in
// m_ReadBuffers.dwBufferLength.
HttpStep CInternetHttp::ReadBlock(DWORD size) {
    m_ReadBuffers.dwBufferLength = size;
    HINTERNET request = m_hRequest.load();
    bool leftPending = false;
    const std::int64_t readBegun = ZRTrace::Now();
    const HttpStep read = AwaitCall(
        [&] {
            return InternetReadFileExA(request, &m_ReadBuffers, IRF_ASYNC, reinterpret_cast<DWORD_PTR>(this)) != FALSE;
        },
        &leftPending);
    // Left before its completion: the client may still fill the read block.
    if (leftPending) m_bReadOutstanding = true;
    ZR_TRACE(m_dwTraceId, L"InternetReadFileExA: ", TraceName(read), L", ", read == HttpStep::Ok ? m_ReadBuffers.dwBufferLength : 0, L" bytes in ", ZRTrace::Elapsed(readBegun), L" ms (error ", m_dwTraceCallError, L", async error ", m_dwAsyncError.load(), L")");
    return read;
}

// Counts a block of `size` bytes and hands its piece inside the window to the file or the sink.
HttpStep CInternetHttp::DeliverBlock(CBodyTransfer& body, CLocalFile* file, DWORD size) {
    const std::uint64_t blockStart = body.position;
    body.position += size;
    body.received += size;
    // A part that runs on past its own Content-Range is not the part it says it is.
    if (body.partial && body.position > body.partLength) return HttpStep::Failed;
    const CBlockSlice slice = ClipToWindow(body.window, blockStart, body.position);
    if (slice.size == 0) return HttpStep::Ok;
    const BYTE* part = static_cast<const BYTE*>(m_ReadBuffers.lpvBuffer) + slice.offset;
    const DWORD partSize = static_cast<DWORD>(slice.size);
    if (file == nullptr) {
        NotifyData(part, partSize);
        return HttpStep::Ok;
    }
    // The worker's own share of the read block, for a write it may be abandoned in.
    std::shared_ptr<CReadBlock> block = m_pReadBlock;
    DWORD written = 0;
    CallAbandonable([&] { written = file->Write(part, partSize); });
    return written == partSize ? HttpStep::Ok : HttpStep::Failed;
}
