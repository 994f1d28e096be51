// The light read of a notice for display, into a cache of its own (not the one of GetNotice).
#pragma once

#include <zandrel/records.h>

#include <cstdint>

namespace zandrel {

// Sets *out to the display cache and loads columns 8, 9, 16, 14, 15 and 5 of the notice with its
// contacts of roles 0 to 4, unless the notice is the one last read. The id is remembered
// after a read that succeeded or found no row; a failed read forgets it, so the next call for
// any id reads again. A non-zero flag
// forgets the id without reading. 1 on success or when no row exists (cache unchanged); 0 when a
// read failed (logged) or out is null.
int getDisplayNotice(uint32_t noticeId, stNotice** out, int flag);

}  // namespace zandrel
