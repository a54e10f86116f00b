-- The engine of the generated Kesto dissector: framing over TCP, the message
-- head, and the walk over the message tables that kesto-analyzer writes in
-- front of this file (vt, hf, commands, results, MIN_SIZE, MAX_SIZE, HEAD,
-- SERVER_PORTS and the protocol object kesto).
local all_fields = {}
for _, field in pairs(hf) do all_fields[#all_fields + 1] = field end
kesto.fields = all_fields

local ef = {
  bad_size = ProtoExpert.new("kesto.bad_size", "Message size outside the accepted range",
                             expert.group.MALFORMED, expert.severity.ERROR),
  truncated = ProtoExpert.new("kesto.truncated", "Message truncated",
                              expert.group.MALFORMED, expert.severity.ERROR),
  unlisted = ProtoExpert.new("kesto.unlisted", "Unlisted data type or command id",
                             expert.group.UNDECODED, expert.severity.WARN),
}
kesto.experts = { ef.bad_size, ef.truncated, ef.unlisted }

local function fallback_text(table, value)
  if table.number then return table.fallback .. value end
  return table.fallback
end

-- Adds an i32 shown through a value table; a value outside the table shows
-- the table's own fallback text, as the analyzer prints it.
local function add_named(tree, field, label, range, table)
  local value = range:le_int()
  local item = tree:add_le(field, range)
  if table.names[value] == nil then
    item:set_text(label .. ": " .. fallback_text(table, value) .. " (" .. value .. ")")
  end
  return value
end

local function utf8_char(cp)
  if cp < 0x80 then return string.char(cp) end
  if cp < 0x800 then return string.char(0xC0 + math.floor(cp / 0x40), 0x80 + cp % 0x40) end
  if cp < 0x10000 then
    return string.char(0xE0 + math.floor(cp / 0x1000), 0x80 + math.floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
  end
  return string.char(0xF0 + math.floor(cp / 0x40000), 0x80 + math.floor(cp / 0x1000) % 0x40,
                     0x80 + math.floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
end

-- A UTF-16 text as the analyzer reads it: up to its first zero unit, never
-- past its array, an unpaired surrogate as U+FFFD.
local function utf16_text(range)
  local bytes = range:raw()
  local units = {}
  for i = 1, #bytes - 1, 2 do
    local unit = bytes:byte(i) + 0x100 * bytes:byte(i + 1)
    if unit == 0 then break end
    units[#units + 1] = unit
  end
  local text = {}
  local i = 1
  while i <= #units do
    local unit, next_unit = units[i], units[i + 1]
    if unit >= 0xD800 and unit <= 0xDBFF and next_unit and next_unit >= 0xDC00 and next_unit <= 0xDFFF then
      text[#text + 1] = utf8_char(0x10000 + (unit - 0xD800) * 0x400 + (next_unit - 0xDC00))
      i = i + 2
    else
      if unit >= 0xD800 and unit <= 0xDFFF then unit = 0xFFFD end
      text[#text + 1] = utf8_char(unit)
      i = i + 1
    end
  end
  return table.concat(text)
end

local function add_value(tree, range, d)
  local kind = d.kind
  if kind == "named" then
    add_named(tree, d.f, d.label, range, d.vt)
  elseif kind == "flags" then
    local word = tree:add_le(d.f, range)
    for _, bit in ipairs(d.bits) do word:add_le(bit, range) end
  elseif kind == "float" then
    tree:add(d.f, range, range:le_float())
  elseif kind == "bytes" then
    tree:add(d.f, range)
  elseif kind == "text" then
    tree:add(d.f, range, utf16_text(range))
  elseif kind == "version" then
    tree:add(d.f, range, string.format("%d.%d.%d", range(0, 4):le_int(), range(4, 4):le_int(), range(8, 4):le_int()))
  else
    tree:add_le(d.f, range)
  end
end

-- What a walk over a message's fields found past its end.
local function outside(walk, at, len)
  walk.truncated = true
  if at + len > walk.needed then walk.needed = at + len end
end

local add_fields

-- Records counted by an i32: record k at start + k * stride, shown while it
-- lies wholly inside the message.
local function add_records(tree, tvb, size, base, block, walk)
  local count_at = base + block.count
  local count = 0
  if count_at + 4 <= size then count = tvb(count_at, 4):le_int() end
  local first = base + block.start
  for k = 0, count - 1 do
    local at = first + k * block.stride
    if at + block.stride > size then
      outside(walk, at, block.stride)
      outside(walk, first, count * block.stride)
      break
    end
    local record = tree:add(block.records, tvb(at, block.stride))
    record:set_text(block.key .. " [" .. k .. "]")
    add_fields(record, tvb, size, at, block.fields, walk)
    if block.entries then add_records(record, tvb, size, at, block.entries, walk) end
  end
end

add_fields = function(tree, tvb, size, base, fields, walk)
  for _, d in ipairs(fields) do
    if d.records then
      add_records(tree, tvb, size, base, d, walk)
    else
      local at = base + d.at
      if at + d.len > size then
        outside(walk, at, d.len)
      else
        add_value(tree, tvb(at, d.len), d)
      end
    end
  end
end

-- Summaries of the messages of the frame being dissected, for the Info column.
local frame_summaries = {}

local function summarise(pinfo, text)
  frame_summaries[#frame_summaries + 1] = text
  pinfo.cols.info:set(table.concat(frame_summaries, ", "))
end

-- One whole message (or, after a size outside the range, the rest of the data).
local function dissect_message(tvb, pinfo, tree)
  local length = tvb:len()
  local root = tree:add(kesto, tvb())
  local size = tvb(HEAD.size, 4):le_uint()
  root:add_le(hf.size, tvb(HEAD.size, 4))
  if size < MIN_SIZE or size > MAX_SIZE then
    root:add_proto_expert_info(ef.bad_size, string.format(
      "Message size %d outside %d..%d: the remaining %d bytes are not decoded", size, MIN_SIZE, MAX_SIZE, length))
    root:append_text(", bad message size")
    summarise(pinfo, "Bad message size " .. size)
    return length
  end
  local data_type = add_named(root, hf.type, HEAD.data_type_label, tvb(HEAD.data_type, 4), vt.data_type)
  local side
  if data_type == 0 then
    local id = add_named(root, hf.command, HEAD.command_id_label, tvb(HEAD.command_id, 4), vt.command)
    local rule = commands[id]
    if rule == nil then
      root:add_proto_expert_info(ef.unlisted, "Unlisted command id " .. id)
      summarise(pinfo, "Unlisted command id " .. id)
      return size
    end
    -- A command on its way to the server, an answer on its way back.
    side = rule.command
    if not SERVER_PORTS[pinfo.dst_port] then side = rule.answer end
  else
    side = results[data_type]
    if side == nil then
      root:add_proto_expert_info(ef.unlisted, "Unlisted data type " .. data_type)
      summarise(pinfo, "Unlisted data type " .. data_type)
      return size
    end
  end
  root:add(hf.name, side.name):set_generated()
  local summary = "[" .. side.tag .. "] " .. side.name
  root:append_text(", " .. summary)
  summarise(pinfo, summary)
  local walk = { truncated = false, needed = 0 }
  add_fields(root, tvb, size, 0, side.fields, walk)
  if walk.truncated then
    root:add_proto_expert_info(ef.truncated, string.format("Message truncated: %d bytes, %d needed", size,
                                                           math.max(walk.needed, side.needs)))
  end
  return size
end

-- The length of the message at `offset`; a size outside the range gives the
-- rest of the data, which dissect_message then reports and skips.
local function message_length(tvb, pinfo, offset)
  local size = tvb(offset + HEAD.size, 4):le_uint()
  if size < MIN_SIZE or size > MAX_SIZE then return tvb:len() - offset end
  return size
end

function kesto.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "KESTO"
  frame_summaries = {}
  return dissect_tcp_pdus(tvb, tree, MIN_SIZE, message_length, dissect_message, true)
end

local tcp_port = DissectorTable.get("tcp.port")
for port in pairs(SERVER_PORTS) do tcp_port:add(port, kesto) end
