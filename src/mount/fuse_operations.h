// The kernel's requests, as libfuse hands them over, passed on to the DosFs that the mount
// gave libfuse as its private data. Links, owners and modes other than the ones shown are
// refused: DOS has none of them.
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <chrono>

namespace nuvexa::mount {

// `cacheTimeout` also bounds how long the kernel keeps names and attributes.
fuse_operations mountOperations();
void setKernelCacheTimeout(std::chrono::duration<double> timeout);

}  // namespace nuvexa::mount
