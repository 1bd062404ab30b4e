/*
 * Runs three merge scenarios as plain functions, which main hands to run_pipeline_tests as a table
 * of names and function pointers. Each scenario builds its own provider inputs, moves them into
 * merge_recipient and checks the merged record or its conflict notes, so none depends on another.
 * The last one goes further: it saves the merged record and notes in a repository and reads them
 * back through get_recipient_snapshot. The functions return void because the fatal googletest
 * macros leave by a plain return, which ends a scenario at its first failure.
 */
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "service/service.hpp"
#include "support/pipeline_runner.hpp"
namespace service::pipeline_tests {
// The providers agree on login and id, and nothing is stored yet, so this is a first merge without
// disagreement. The customer id can come only from the customer input and the order id only from
// the shipment, which ties each checked field to its source.
void merge_precedence_prefers_github_identity_and_shopify_shipment() {
  GithubIdentity github{
      .github_id = "gh-1",
      .discord_username = "octo",
      .profile_text_1 = "1",
      .profile_text_2 = std::nullopt,
      .profile_text_3 = std::nullopt,
      .github_login = "octocat",
      .profile_text_4 = std::nullopt,
      .profile_text_5 = std::nullopt,
      .profile_text_6 = std::nullopt,
      .profile_text_7 = std::nullopt,
      .profile_text_8 = std::nullopt,
      .profile_list_1 = {},
      .profile_list_2 = {},
  };
  ShopifyCustomer shopify_customer{
      .github_login = "octocat",
      .github_id = "gh-1",
      .shopify_customer_id = "shop-1",
      .missing_fields = {},
  };
  ShopifyShipment shopify_shipment{
      .order_id = "o1",
      .fulfillment_status = "Shipped",
      .tracking_status = "In Transit",
  };
  // The inputs are move-only, so they are handed over here and must not be read again afterwards.
  MergeResult result = merge_recipient(MergeInput{.github = std::move(github),
                                                  .shopify_customer = std::move(shopify_customer),
                                                  .shopify_shipment = std::move(shopify_shipment),
                                                  .existing = std::nullopt});
  // Comparing with an engaged optional makes an absent value fail as a plain mismatch, with no
  // dereference needed.
  ASSERT_EQ(result.record.github_id, std::optional<std::string>("gh-1"));
  ASSERT_EQ(result.record.shopify_customer_id, std::optional<std::string>("shop-1"));
  {
    // An absent order id must fail here just as a different one would.
    const std::optional<std::string> expected_order_id = "o1";
    ASSERT_EQ(result.record.shopify_order_id, expected_order_id);
  }
}

void merge_conflicts_and_overrides_preserve_manual_value() {
  // The name "override" stands both in the stored record and in manual_overrides, as after an edit
  // by hand. The stored id "gh-old" also differs from the "gh-1" that both providers report below,
  // while profile_text_1 is "1" on both sides and so gives no disagreement.
  MergedRecipient existing{
      .github_login = "octocat",
      .github_id = "gh-old",
      .shopify_customer_id = "shop-1",
      .shopify_order_id = std::nullopt,
      .discord_username = "override",
      .profile_text_1 = "1",
      .missing_fields = {},
      .discrepancy = Discrepancy{},
      .manual_overrides = ManualOverrides{.discord_username = "override"},
      .version = 7,
      .profile_text_5 = std::nullopt,
      .profile_text_7 = std::nullopt,
      .profile_text_8 = std::nullopt,
      .profile_list_1 = {},
      .profile_list_2 = {},
  };
  GithubIdentity github{
      .github_id = "gh-1",
      .discord_username = "upstream",
      .profile_text_1 = "1",
      .profile_text_2 = std::nullopt,
      .profile_text_3 = std::nullopt,
      .github_login = "octocat",
      .profile_text_4 = std::nullopt,
      .profile_text_5 = std::nullopt,
      .profile_text_6 = std::nullopt,
      .profile_text_7 = std::nullopt,
      .profile_text_8 = std::nullopt,
      .profile_list_1 = {},
      .profile_list_2 = {},
  };
  // Matches the GitHub input on login and id, and the stored record on customer id, so the
  // providers do not contradict each other; the differences lie between them and the stored
  // record.
  ShopifyCustomer shopify_customer{
      .github_login = "octocat",
      .github_id = "gh-1",
      .shopify_customer_id = "shop-1",
      .missing_fields = {},
  };
  ShopifyShipment shopify_shipment{
      .order_id = "o1",
      .fulfillment_status = "Delivered",
      .tracking_status = "Delivered",
  };
  MergeInput input{
      .github = std::move(github),
      .shopify_customer = std::move(shopify_customer),
      .shopify_shipment = std::move(shopify_shipment),
      .existing = std::move(existing),
  };
  // The input is moved as a whole, stored record included, so later checks can look only at the
  // result.
  MergeResult result = merge_recipient(std::move(input));
  ASSERT_EQ(result.record.discord_username, std::optional<std::string>("override"));
  // The override beat the provider's "upstream" above. Two notes are raised
  // for this input; the pipeline asks only that there are some.
  if (result.conflict_notes.empty()) {
    FAIL() << "assertion failed: !result.conflict_notes.is_empty()";
  }
}

void merge_pipeline_tests_store_conflicts_and_expose_discrepancy_in_api_snapshot() {
  // The store comes first; the merge below fills it.
  RecipientRepository repository;
  GithubIdentity github{
      .github_id = "gh-1",
      .discord_username = "octo",
      .profile_text_1 = "1",
      .profile_text_2 = std::nullopt,
      .profile_text_3 = std::nullopt,
      .github_login = "octocat",
      .profile_text_4 = std::nullopt,
      .profile_text_5 = std::nullopt,
      .profile_text_6 = std::nullopt,
      .profile_text_7 = std::nullopt,
      .profile_text_8 = std::nullopt,
      .profile_list_1 = {},
      .profile_list_2 = {},
  };
  // The customer id is absent and also listed in missing_fields. This gap is what makes the data
  // incomplete, since login and id agree with GitHub.
  ShopifyCustomer shopify_customer{
      .github_login = "octocat",
      .github_id = "gh-1",
      .shopify_customer_id = std::nullopt,
      .missing_fields = {"shopify_customer_id"},
  };
  // An empty shipment: the merge has to cope with a provider that reports nothing.
  ShopifyShipment shopify_shipment{
      .order_id = std::nullopt,
      .fulfillment_status = std::nullopt,
      .tracking_status = std::nullopt,
  };
  MergeResult result = merge_recipient(MergeInput{.github = std::move(github),
                                                  .shopify_customer = std::move(shopify_customer),
                                                  .shopify_shipment = std::move(shopify_shipment)});
  // Quotes 0 because the repository is still empty. If the save failed, "octocat" would not be
  // stored and the snapshot lookup below would report the error.
  static_cast<void>(repository.save_recipient(result.record, 0));  // a failure shows below
  // The save above took the record as an lvalue, not by move, so its login is still there to key
  // the notes. The snapshot is read only after both writes.
  repository.store_conflict_notes(result.record.github_login, result.conflict_notes);
  const auto found = get_recipient_snapshot(repository, "octocat");
  // Must come before the lines below, which dereference found; on an error there is no snapshot to
  // read.
  if (!found) FAIL() << "snapshot: " << found.error();
  if (!found->discrepancy_warning) FAIL() << "assertion failed: snapshot.discrepancy_warning";
  // Compares the exact wording, so changing the message text means changing this line too.
  ASSERT_EQ(found->discrepancy_message, "Recipient data differs across providers or is incomplete");
}

// Registrations in name order, each at its body's line. NOLINTNEXTLINE(*-avoid-c-arrays)
constexpr testing_support::PipelineTest kPipelineTests[] = {
    {"merge_conflicts_and_overrides_preserve_manual_value", __FILE__, 50,
     &merge_conflicts_and_overrides_preserve_manual_value},
    {"merge_pipeline_tests_store_conflicts_and_expose_discrepancy_in_api_snapshot", __FILE__, 109,
     &merge_pipeline_tests_store_conflicts_and_expose_discrepancy_in_api_snapshot},
    {"merge_precedence_prefers_github_identity_and_shopify_shipment", __FILE__, 10,
     &merge_precedence_prefers_github_identity_and_shopify_shipment},
};

}  // namespace service::pipeline_tests

// The runner's result becomes the exit status of the process, which is how a failed scenario
// reaches whatever started the program.
int main(int argc, char** argv) {
  return service::testing_support::run_pipeline_tests(argc, argv,
                                                      service::pipeline_tests::kPipelineTests);
}
