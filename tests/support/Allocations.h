// Watches heap allocations while a piece of code runs, so a test can prove a reader refuses a
// hostile size before it allocates.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace Keystone::Test
{

// The largest single heap allocation (any thread) while `action` runs; nothing when the build
// has no sanitizer allocator to report allocations.
std::optional<std::size_t> LargestAllocationDuring(const std::function<void()>& action);

} // namespace Keystone::Test
