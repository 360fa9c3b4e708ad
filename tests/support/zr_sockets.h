// The test process's own sockets, as Linux lists them (/proc): for the POSIX-only tests that check
// that the internet client leaves no connection behind. Header-only; not for the Windows build.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

// The inode of each of this process's socket descriptors (a socket open twice counts twice).
inline std::multiset<unsigned long> ZrOwnSocketInodes() {
    std::multiset<unsigned long> inodes;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return inodes;
    while (dirent* entry = readdir(dir)) {
        char target[64] = {};
        std::string path = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        unsigned long inode = 0;
        if (n > 0 && std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    closedir(dir);
    return inodes;
}

// This process's socket descriptors.
inline int ZrSocketDescriptors() { return static_cast<int>(ZrOwnSocketInodes().size()); }

// Calls visit(receive queue) for each of this process's TCP sockets whose peer port is `port`, in
// any state (CLOSE_WAIT included); the receive queue is the bytes arrived and not yet read.
template <typename F>
void ZrForSocketsToPort(int port, F visit) {
    std::multiset<unsigned long> own = ZrOwnSocketInodes();
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // column titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            std::size_t colon = remote.find(':'), queueColon = queues.find(':');
            if (colon == std::string::npos || queueColon == std::string::npos) continue;
            if (std::stoi(remote.substr(colon + 1), nullptr, 16) != port || own.count(inode) == 0) continue;
            visit(std::stoul(queues.substr(queueColon + 1), nullptr, 16));
        }
    }
}

// This process's TCP sockets whose peer port is `port`, in any state (CLOSE_WAIT included).
inline int ZrSocketsToPort(int port) {
    int count = 0;
    ZrForSocketsToPort(port, [&](unsigned long) { ++count; });
    return count;
}

// The bytes that arrived on this process's sockets to `port` and are not read yet.
inline unsigned long ZrUnreadBytesFromPort(int port) {
    unsigned long unread = 0;
    ZrForSocketsToPort(port, [&](unsigned long queued) { unread += queued; });
    return unread;
}

// Polls `condition` for up to `bound`; true once it holds.
template <typename F>
bool ZrWithin(std::chrono::milliseconds bound, F condition) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}
