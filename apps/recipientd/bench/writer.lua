-- wrk: the busy writer, merging one recipient over and over.
local body = '{"github": {"github_id": "gh-1", "github_login": "writer", ' ..
    '"discord_username": "octo"}, "shopify_customer": {"shopify_customer_id": "shop-1"}}'

function request()
  return wrk.format("POST", "/v1/merges", {["Content-Type"] = "application/json"}, body)
end
