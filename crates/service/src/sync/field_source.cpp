/*
 * Turns a FieldSource into a fixed snake_case text; the views point at string literals and never
 * dangle, and a value outside the enumerators reads as "none".
 */
#include <string_view>

#include "service/sync/provenance.hpp"

namespace service {

std::string_view field_source_name(FieldSource source) noexcept {
  switch (source) {
    case FieldSource::Github: return "github";
    case FieldSource::ShopifyCustomer: return "shopify_customer";
    case FieldSource::ShopifyShipment: return "shopify_shipment";
    case FieldSource::Stored: return "stored";
    case FieldSource::ManualOverride: return "manual_override";
    case FieldSource::None: return "none";
  }
  return "none";
}

}  // namespace service
