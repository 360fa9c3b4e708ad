/*
 * Keeps one epoll registration per socket, the union of what libcurl and the pool want from it.
 * SetCurl and SetIdle each record one side's wish in a shared table, and Apply brings the epoll
 * set in line with it. Wait reads the same table to turn raw events back into answers for each
 * side. Fixed descriptors bypass the table and are recognised by their own list.
 */
#include "inet_watch.h"

#include <errno.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>

namespace zrinet {

namespace {
// A batch limit only: registrations are level-triggered, so descriptors beyond it are still ready
// at the next Wait.
constexpr int kMaxEvents = 256;
}  // namespace

SocketWatch::SocketWatch() : m_epoll(epoll_create1(EPOLL_CLOEXEC)) {}

SocketWatch::~SocketWatch() {
    if (m_epoll >= 0) close(m_epoll);
}

void SocketWatch::SetCurl(int fd, int what) {
    Interest& interest = m_interests[fd];
    interest.curl = what == CURL_POLL_REMOVE ? 0 : what & CURL_POLL_INOUT;
    Apply(fd, interest);
}

void SocketWatch::SetIdle(int fd, bool idle) {
    Interest& interest = m_interests[fd];
    interest.idle = idle;
    Apply(fd, interest);
}

void SocketWatch::Replaced(int fd) {
    auto found = m_interests.find(fd);
    if (found == m_interests.end()) return;
    // The old file left the epoll set with its last descriptor.
    found->second.registered = 0;
    // With registered at 0, Apply cannot return early as unchanged, and it picks ADD for the new
    // file.
    Apply(fd, found->second);
}

void SocketWatch::Forget(int fd) {
    auto found = m_interests.find(fd);
    if (found == m_interests.end()) return;
    // Must run before fd is closed, while the number still names the registered file.
    if (found->second.registered != 0) epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    m_interests.erase(found);
}

void SocketWatch::AddFixed(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0) m_fixed.push_back(fd);
}

void SocketWatch::Apply(int fd, Interest& interest) {
    std::uint32_t want = 0;
    if (interest.curl & CURL_POLL_IN) want |= EPOLLIN;
    if (interest.curl & CURL_POLL_OUT) want |= EPOLLOUT;
    if (interest.idle) want |= EPOLLIN | EPOLLPRI | EPOLLRDHUP;
    if (want == 0) {
        if (interest.registered != 0) epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        // This destroys the object interest refers to, so neither Apply nor its callers may touch
        // it afterwards.
        m_interests.erase(fd);
        return;
    }
    if (want == interest.registered) return;
    epoll_event event{};
    event.events = want;
    event.data.fd = fd;
    // The set may know fd when the table does not (or not know it when the table does) after
    // its number changed files; either way the other operation applies.
    int op = interest.registered != 0 ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(m_epoll, op, fd, &event) != 0) {
        if (op == EPOLL_CTL_MOD && errno == ENOENT) epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        else if (op == EPOLL_CTL_ADD && errno == EEXIST) epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
    }
    interest.registered = want;
}

bool SocketWatch::Wait(int timeoutMs, std::vector<Ready>& ready) {
    ready.clear();
    epoll_event events[kMaxEvents];
    int count = epoll_wait(m_epoll, events, kMaxEvents, timeoutMs);
    // An interruption counts as success with ready left empty, so the caller can simply wait
    // again.
    if (count < 0) return errno == EINTR;
    for (int i = 0; i < count; ++i) {
        int fd = events[i].data.fd;
        std::uint32_t got = events[i].events;
        if (std::find(m_fixed.begin(), m_fixed.end(), fd) != m_fixed.end()) {
            ready.push_back({fd, 0, false, true});
            continue;
        }
        auto found = m_interests.find(fd);
        if (found == m_interests.end()) continue;
        int flags = 0;
        // epoll reports EPOLLHUP and EPOLLERR unasked. A hang-up counts as readable and writable,
        // so that libcurl tries its transfer and finds the close.
        if (found->second.curl & CURL_POLL_IN && got & (EPOLLIN | EPOLLHUP | EPOLLRDHUP | EPOLLPRI)) flags |= CURL_CSELECT_IN;
        if (found->second.curl & CURL_POLL_OUT && got & (EPOLLOUT | EPOLLHUP)) flags |= CURL_CSELECT_OUT;
        if (found->second.curl != 0 && got & EPOLLERR) flags |= CURL_CSELECT_ERR;
        // Flags can be 0 here: if libcurl wants only output and the pool watches too, EPOLLIN
        // yields flags 0 with idle true.
        ready.push_back({fd, flags, found->second.idle, false});
    }
    return true;
}

}  // namespace zrinet
