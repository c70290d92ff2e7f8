-- wrk script of bench/payments.sh: POST /api/ledger/contract/payment of 1.00, each wrk thread on a
-- contract of its own (the lines of CONTRACTS_FILE in turn), so that with -tN -cN every connection
-- pays in a bid section of its own; one line: every connection on the same contract.
--   wrk -tN -cN ... -s bench/payments.lua URL -- TOKEN CONTRACTS_FILE [KEYS] [STOP_AFTER]
-- KEYS: a prefix, unique to the run, of an Idempotency-Key sent with every request ("-": no key).
-- STOP_AFTER: each thread stops after that many answers. done() prints "answers not code 0: N".

local threads = {}
local count = 0

function setup(thread)
  count = count + 1
  thread:set("index", count)
  table.insert(threads, thread)
end

local path = "/api/ledger/contract/payment"
local headers = { ["Content-Type"] = "application/json" }
local body, prefix, stop_after = nil, nil, nil
local sent = 0
answered, bad = 0, 0

function init(args)
  headers["Authorization"] = "Bearer " .. args[1]
  local contracts = {}
  for line in io.lines(args[2]) do
    if line ~= "" then contracts[#contracts + 1] = line end
  end
  local contract = contracts[(index - 1) % #contracts + 1]
  body = '{"contractId":"' .. contract .. '","time":"2026-05-01","price":"1.00","way":"转账"}'
  if args[3] and args[3] ~= "-" then prefix = args[3] .. "-" .. index .. "-" end
  stop_after = tonumber(args[4] or "")
end

function request()
  if prefix then
    sent = sent + 1
    headers["Idempotency-Key"] = prefix .. sent
  end
  return wrk.format("POST", path, headers, body)
end

function response(status, _, text)
  answered = answered + 1
  if status ~= 200 or not string.find(text, '"code": 0,', 1, true) then bad = bad + 1 end
  if stop_after and answered >= stop_after then wrk.thread:stop() end
end

function done()
  local total = 0
  for _, thread in ipairs(threads) do total = total + (thread:get("bad") or 0) end
  io.write(string.format("answers not code 0: %d\n", total))
end
