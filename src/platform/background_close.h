// Closing files without waiting for what the last close costs.
#pragma once

#include <vector>

namespace vellora {

// Closes `fds`. The last close of a file that has been removed gives its
// blocks back, which for large files takes some file systems a good part
// of a second; that is done by a short-lived process of its own, which
// holds nothing else open, so that neither this process nor its end waits
// for it. Where no such process can be had, the files are closed here.
void CloseInBackground(const std::vector<int>& fds);

// Closes every descriptor of the process but those of `keep`, which is
// sorted; for a child after fork. False when that could not be done.
bool CloseAllBut(const std::vector<int>& keep);

}  // namespace vellora
