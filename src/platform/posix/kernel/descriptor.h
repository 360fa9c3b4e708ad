// UniqueDescriptor: owns one POSIX file descriptor, invalid at -1 (what open() fails with).
#pragma once

#include <unistd.h>

#include "unique_owner.h"

namespace zrposix {

struct DescriptorCloser {
    void operator()(int fd) const noexcept { ::close(fd); }
};

using UniqueDescriptor = zrbase::CUniqueOwner<zrbase::CValueTraits<int, DescriptorCloser, -1>>;

}  // namespace zrposix
