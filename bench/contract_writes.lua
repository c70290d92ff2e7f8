-- wrk script of bench/contract_writes.sh: one of the ledger's contract writes, each wrk thread on
-- contracts of its own, so that with -tN -cN every connection writes in a bid section of its own.
--   wrk -tN -cN ... -s bench/contract_writes.lua BASE_URL -- TOKEN MODE FILE
-- MODE close:  POST /api/ledger/contract/close and /unlock in turn, on the contract of line
--              <thread> of FILE (encrypted ids, one a line)
--      update: POST /api/ledger/contract/update of that contract, two edits (name and price) in
--              turn
--      delete: DELETE /api/ledger/contract of the thread's next contract: FILE's lines
--              "<thread> <encrypted id>", each deleted once
-- done() prints "answers not code 0: N" and "delete supply exhausted: N".

local threads = {}
local count = 0

function setup(thread)
  count = count + 1
  thread:set("index", count)
  table.insert(threads, thread)
end

local headers = { ["Content-Type"] = "application/json" }
local mode, ids, next_id = nil, {}, 1
local sent = 0
answered, bad, exhausted = 0, 0, 0

local function edit(id, n)
  local variant = n % 2 == 0 and "A" or "B"
  local price = n % 2 == 0 and "1000000.00" or "1000001.00"
  return '{"id":"' .. id .. '","name":"压测合同编辑' .. variant .. '","content":"路基土石方工程",' ..
    '"price":"' .. price .. '","partyA":"建设单位","partyASigner":"张三","partyB":"施工单位",' ..
    '"partyBSigner":"李四","signerTime":"2026-05-01","remarks":"压测"}'
end

function init(args)
  headers["Authorization"] = "Bearer " .. args[1]
  mode = args[2]
  local lines = {}
  for line in io.lines(args[3]) do
    if line ~= "" then lines[#lines + 1] = line end
  end
  if mode == "delete" then
    for _, line in ipairs(lines) do
      local thread, id = line:match("^(%d+) (%S+)$")
      if tonumber(thread) == index then ids[#ids + 1] = id end
    end
  else
    ids[1] = lines[(index - 1) % #lines + 1]
  end
end

function request()
  sent = sent + 1
  if mode == "close" then
    local path = sent % 2 == 1 and "/api/ledger/contract/close" or "/api/ledger/contract/unlock"
    return wrk.format("POST", path, headers, '{"id":"' .. ids[1] .. '"}')
  elseif mode == "update" then
    return wrk.format("POST", "/api/ledger/contract/update", headers, edit(ids[1], sent))
  end
  local id = ids[next_id]
  if id then
    next_id = next_id + 1
  else
    exhausted = exhausted + 1
    id = ids[#ids] or "none"
  end
  return wrk.format("DELETE", "/api/ledger/contract", headers, '{"id":"' .. id .. '"}')
end

function response(status, _, text)
  answered = answered + 1
  if status ~= 200 or not string.find(text, '"code": 0,', 1, true) then bad = bad + 1 end
end

function done()
  local total, out = 0, 0
  for _, thread in ipairs(threads) do
    total = total + (thread:get("bad") or 0)
    out = out + (thread:get("exhausted") or 0)
  end
  io.write(string.format("answers not code 0: %d\n", total))
  io.write(string.format("delete supply exhausted: %d\n", out))
end
