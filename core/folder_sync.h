#pragma once

namespace norv {

// Syncs a folder's entries, so a file created or renamed in it lasts a crash. Returns 0, or the
// errno of what failed. A file system that cannot sync a folder (EINVAL) keeps its entries as it
// does anyway, which counts as done.
int syncFolder(const char* path);

}  // namespace norv
