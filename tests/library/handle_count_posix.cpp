/*
 * Counts the entries of /proc/self/fd, one per open descriptor, or gives -1 if it cannot be
 * opened.
 */
#include <dirent.h>

#include "handle_count.h"

int ZrProcessHandleCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - 1;  // the listing's own descriptor
}
