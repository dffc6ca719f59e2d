// A number that changes whenever any resource manager lists a resource, unlists one or is
// emptied: look-ups of resources by name may be kept while it stays the same.
#pragma once

#include <cstdint>

namespace Keystone
{

uint32_t ResourceListGeneration();

} // namespace Keystone
