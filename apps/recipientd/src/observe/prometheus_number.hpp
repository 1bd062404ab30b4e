#pragma once

#include <cstdint>
#include <string>

namespace recipientd {

/// Microseconds as the seconds of the Prometheus text format, in the
/// shortest form with six significant digits: 2500 as "0.0025".
std::string prometheus_seconds(std::uint64_t micros);

}  // namespace recipientd
