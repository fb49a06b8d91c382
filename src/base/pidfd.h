#pragma once

// A process's end as a descriptor: a pidfd polls readable once the process
// has ended, whoever its parent is.

#include <sys/types.h>

#include "base/errno_error.h"
#include "base/file_io.h"
#include "base/result.h"

namespace base {

// A pidfd of the process `pid`. Fails in kErrnoDomain: ESRCH when no such
// process runs (it has ended and been reaped), ENOSYS without pidfds.
Result<UniqueFd> openPidfd(pid_t pid);

}  // namespace base
