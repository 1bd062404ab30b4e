-- wrk: POST /v1/merges, each wrk thread over its own 1000 recipients.
local thread_count = 0

function setup(thread)
  thread:set("id", thread_count)
  thread_count = thread_count + 1
end

local counter = 0

function request()
  counter = counter + 1
  local login = "user-" .. tostring(id) .. "-" .. tostring(counter % 1000)
  local body = '{"github": {"github_id": "gh-1", "github_login": "' .. login ..
      '", "discord_username": "octo", "profile_text_1": "1"}, ' ..
      '"shopify_customer": {"shopify_customer_id": "shop-1"}, ' ..
      '"shopify_shipment": {"order_id": "o1"}}'
  -- The command line's headers (-H, e.g. Authorization) and the body's type.
  local headers = {}
  for name, value in pairs(wrk.headers) do
    headers[name] = value
  end
  headers["Content-Type"] = "application/json"
  return wrk.format("POST", "/v1/merges", headers, body)
end
