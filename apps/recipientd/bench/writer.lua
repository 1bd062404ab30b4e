-- wrk: the busy writer, merging the recipient the readers read over and over.
local body = '{"github": {"github_id": "gh-1", "github_login": "octocat", ' ..
    '"discord_username": "octo"}, "shopify_customer": {"shopify_customer_id": "shop-1"}}'

function request()
  return wrk.format("POST", "/v1/merges", {["Content-Type"] = "application/json"}, body)
end
