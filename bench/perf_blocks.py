"""Splits a profile of paced downloads into what a block costs.

    perf record -e cpu-clock -F 5000 --call-graph dwarf,16384 -o lib.data zrbench download ...
    perf script -i lib.data -F comm,tid,period,ip,sym,dso | python3 bench/perf_blocks.py

Each sample's call chain is put into one activity, the first rule that matches (most specific
first), and into one thread role (worker, I/O thread, main). Prints the share of each.
"""

import collections
import re
import sys

# Frames under the loopback sender's TCP work that a reader's recv carries (ACKs, window
# updates that send the peer's queued data in the reader's context).
SENDER_TCP = ("tcp_write_xmit", "__tcp_transmit_skb", "tcp_ack", "softirq", "tcp_v4_rcv")
SOCKET_COPY = ("_copy_to_iter", "skb_copy_datagram")
WAITS = ("futex", "poll", "schedule", "finish_task_switch", "WaitForMultipleObjects",
         "WaitForSingleObject", "pthread_cond", "epoll", "nanosleep")
PASS = ("Engine::Tick", "Pool::Sweep", "Pool::WaitFds", "LookupHandle", "zrinet::Handles",
        "RunCommands")


def has(names, keys):
    return any(k in names for k in keys)


def socket_read(names):
    if has(names, SENDER_TCP):
        return "socket reads: the sender's TCP work carried by recv"
    if has(names, SOCKET_COPY):
        return "socket reads: copy from the socket into libcurl's buffer"
    return "socket reads: the recv call path"


def activity(names, dsos):
    if has(names, ("CLocalFile::Write", "WriteFile", "fwrite", "_IO_file_write")):
        return "file write"
    if has(names, ("PostKickLocked", "curl_multi_wakeup")):
        return "command to the I/O thread (queue, wake-up write)"
    if has(names, ("curl_easy_pause", "IoKick")):
        return "libcurl resume (curl_easy_pause)"
    if has(names, ("recv", "tcp_recvmsg")):
        return socket_read(names)
    if has(names, ("StatusCallback", "CompleteReadLocked", "SetEvent")):
        return "completion to the worker (status callback, event)"
    if has(names, ("memmove", "memcpy")):
        return "copies in user space"
    if has(names, WAITS):
        return "waits, wake-ups, scheduling"
    if has(names, PASS):
        return "the I/O thread's pass over its requests"
    if "libcurl" in dsos:
        return "libcurl, other (its state machine)"
    if "libzr" in dsos:
        return "library and platform layer, other"
    if "kernel" in dsos:
        return "kernel, other"
    return "other (libc, loader, C++ library)"


def role(names, frames):
    if "CZRThreadBase::ThreadProc" in names:
        return "worker"
    if "zrinet::Engine::Run" in names or "Engine::Tick" in names:
        return "I/O thread"
    if "main" in frames or "__libc_start_main" in names:
        return "main"
    return "other"


def samples(stream):
    """(frames, dsos) of each sample of `perf script` output."""
    frames, dsos, in_sample = [], [], False
    for line in stream:
        line = line.rstrip("\n")
        if not line.strip():
            if in_sample:
                yield frames, dsos
            frames, dsos, in_sample = [], [], False
            continue
        m = re.match(r"\s+[0-9a-f]+\s+(.*?)\s+\((.*)\)$", line)
        if m:
            frames.append(m.group(1))
            dsos.append(m.group(2))
        in_sample = True
    if in_sample:
        yield frames, dsos


def main():
    by_activity, by_role, cells = collections.Counter(), collections.Counter(), collections.Counter()
    total = 0
    for frames, dsos in samples(sys.stdin):
        names, libs = " ".join(frames), " ".join(dsos)
        a, r = activity(names, libs), role(names, frames)
        by_activity[a] += 1
        by_role[r] += 1
        cells[(a, r)] += 1
        total += 1
    if not total:
        print("no samples")
        return 1
    print("%d samples" % total)
    for r, k in by_role.most_common():
        print("  %-10s %5.1f %%" % (r, 100.0 * k / total))
    print()
    for a, k in by_activity.most_common():
        split = ", ".join("%s %.1f" % (r, 100.0 * cells[(a, r)] / total)
                          for r in by_role if cells[(a, r)])
        print("%5.1f %%  %s  [%s]" % (100.0 * k / total, a, split))
    return 0


if __name__ == "__main__":
    sys.exit(main())
