// The number of kernel handles (Windows) or file descriptors (POSIX) the process holds: what a
// leaked internet handle or connection shows up in.
#pragma once

int ZrProcessHandleCount();
