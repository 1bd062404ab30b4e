// Merges one recipient, saves it and prints its snapshot; exits non-zero if
// the library does not behave as its headers promise.
#include <cstdlib>
#include <iostream>

#include <service/service.hpp>

int main() {
  // Comes first, so that a header and a library that do not belong together are reported as such
  // and not as an odd failure of a later step.
  if (service::version() != service::kVersion) {
    std::cerr << "consumer: compiled against " << service::kVersion << ", linked with "
              << service::version() << '\n';
    return EXIT_FAILURE;
  }
  service::RecipientRepository store;
  service::MergeResult merged = service::merge_recipient({
      .github = {.github_id = "gh-1", .discord_username = "octo", .github_login = "octocat"},
      .shopify_customer = {.shopify_customer_id = "shop-1"},
      .shopify_shipment = {.order_id = "o1"},
  });
  // No existing record went into the merge, so the merged version is 0, and a save that expects 0
  // must give 1.
  if (store.save_recipient(merged.record, merged.record.version) != 1) {
    std::cerr << "consumer: the first save did not give version 1\n";
    return EXIT_FAILURE;
  }
  const auto snapshot = service::get_recipient_snapshot(store, "octocat");
  // The test for a value comes first because the other two read through it. The Discord name is
  // shown rather than the login.
  if (!snapshot || snapshot->display_name != "octo" || snapshot->discrepancy_warning) {
    std::cerr << "consumer: unexpected snapshot of octocat\n";
    return EXIT_FAILURE;
  }
  std::cout << "consumer: " << snapshot->github_login << " is shown as " << snapshot->display_name
            << ", order " << snapshot->shopify_order_id.value_or("(none)") << '\n';
  return EXIT_SUCCESS;
}
