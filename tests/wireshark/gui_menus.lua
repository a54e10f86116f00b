-- Wireshark's menus, under tshark: loaded before the dissector, this stands
-- in for the GUI's functions the dissector's menus call, and chooses every
-- menu registered once the capture has been read, each window's text on
-- standard output. With tshark -2 the taps have seen every frame on the
-- second pass, as the GUI's retap shows them, so retap_packets has nothing
-- left to do. Each Lua file runs in an environment of its own: the stand-ins
-- go into the globals they share.
local menus = {}

_G.gui_enabled = function() return true end

_G.register_menu = function(name, action)
  menus[#menus + 1] = { name = name, action = action }
end

_G.retap_packets = function() end

_G.TextWindow = {
  new = function(title)
    return { set = function(_, text) io.write("window " .. title .. "\n" .. text) end }
  end,
}

local at_end = Listener.new("frame")
function at_end.draw()
  for _, menu in ipairs(menus) do
    io.write("menu " .. menu.name .. "\n")
    menu.action()
  end
end
