-- wrk: POST /v1/merges over 1000 recipients of this wrk process's own
-- prefix (the first script argument) and thread, so that wrk processes
-- driving different instances never merge the same recipient.
local thread_count = 0

function setup(thread)
  thread:set("id", thread_count)
  thread_count = thread_count + 1
end

local prefix = "bench"
local counter = 0

function init(args)
  if args[1] then
    prefix = args[1]
  end
end

function request()
  counter = counter + 1
  local login = prefix .. "-" .. tostring(id) .. "-" .. tostring(counter % 1000)
  local body = '{"github": {"github_id": "gh-1", "github_login": "' .. login ..
      '", "discord_username": "octo", "profile_text_1": "1"}, ' ..
      '"shopify_customer": {"shopify_customer_id": "shop-1"}, ' ..
      '"shopify_shipment": {"order_id": "o1"}}'
  return wrk.format("POST", "/v1/merges", {["Content-Type"] = "application/json"}, body)
end
