#pragma once

namespace Keystone::Platform
{

// Keeps every graphics driver the process has loaded (Mesa's "*_dri.so" and its gallium library)
// loaded until the process ends. Mesa opens its driver with the first display and closes it with
// the last; what the driver set up once for the process (and keeps in its own statics) then loses
// its only reference while the block stays allocated, and the next display loads the driver and
// sets it up again. Call it right after a display or context came up; cheap, and safe to call
// again and from any thread.
void KeepGraphicsDriverLoaded();

// How many loaded objects are graphics drivers in the sense above (for checks and logs).
int CountLoadedGraphicsDrivers();

} // namespace Keystone::Platform
