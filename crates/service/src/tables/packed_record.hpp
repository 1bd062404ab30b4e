#pragma once

#include <cstddef>
#include <memory>

namespace service::detail {

/// A stored record in its compact form: one heap buffer behind one pointer.
/// The form delimits itself, so the buffer carries no size of its own (a
/// vector would add a size and a capacity to every record).
// NOLINTNEXTLINE(*-avoid-c-arrays)
using PackedRecord = std::unique_ptr<std::byte[]>;

}  // namespace service::detail
