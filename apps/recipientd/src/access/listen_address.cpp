/*
 * Parses the host as an IP literal and tests it, without resolving names, so "localhost" gives
 * false.
 */
#include "access/listen_address.hpp"

#include <string>

#include <boost/asio/ip/address.hpp>

namespace recipientd {

bool is_loopback_address(std::string_view host) noexcept {
  boost::system::error_code error;
  const boost::asio::ip::address address = boost::asio::ip::make_address(std::string(host), error);
  if (error) {
    return false;
  }
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
        .is_loopback();
  }
  return address.is_loopback();
}

}  // namespace recipientd
