-- One phase of the Ardour integration test, run by test_ardour.sh in its own
-- ardour7-lua process. ardour7-lua exits 0 even when a script fails, so every
-- outcome is a "STATUS ..." line that the driver reads.
--   create DIR NAME [LV2|MIDI]              a 48 kHz session at 128 BPM: track "Song" -> Crestline
--                                           (the VST 2.x library, or the LV2 bundle; MIDI: the
--                                           VST 2.x library on a MIDI track)
--   export DIR NAME OUTDIR FRAMES [save] [PARAM=VALUE...] [PARAM?...]
--                                           set normalized values, print the asked ones,
--                                           optionally save, then export FRAMES from the
--                                           start into OUTDIR
local function status(...) print("STATUS " .. table.concat({...}, " ")) end

local function crestline(session)
  local route = session:route_by_name("Song")
  if route:isnil() then return nil end
  local proc = route:nth_plugin(0)
  if proc:isnil() then return nil end
  return proc
end

local function parameter_index(plugin, name)
  for i = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_label(i) == name then return i end
  end
  return -1
end

local phase, dir, name = arg[1], arg[2], arg[3]

if phase == "create" then
  local s = create_session(dir, name, 48000)
  if not s then status("error", "create_session failed") return end
  local tracks
  if arg[4] == "MIDI" then
    -- A MIDI track whose region plays the pad's note into the plug-in; without
    -- strict I/O its outputs follow the plug-in's two audio outputs.
    tracks = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
                              ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), false, ARDOUR.PluginInfo(), nil, nil, 1, "Song",
                              ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  else
    tracks = s:new_audio_track(2, 2, nil, 1, "Song", ARDOUR.PresentationInfo.max_order,
                               ARDOUR.TrackMode.Normal, true, false)
  end
  local kind = arg[4] == "LV2" and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.LXVST
  local proc = ARDOUR.LuaAPI.new_plugin(s, "Crestline", kind, "")
  if proc:isnil() then
    status("error", "no " .. (arg[4] or "LXVST") .. " plug-in named Crestline")
  else
    tracks:front():add_processor_by_index(proc, 0, nil, true)
    local plugin = proc:to_insert():plugin(0)
    status("plugin", plugin:name(), "by", plugin:maker(), plugin:parameter_count(), "parameters")
  end
  local map = Temporal.TempoMap.fetch_writable()
  map:set_tempo(Temporal.Tempo(128, 128, 4), Temporal.timepos_t(0))
  Temporal.TempoMap.update(map)
  map = nil
  s:save_state("", false, false, false, false, false)
  status("created")
  proc = nil; tracks = nil; s = nil
  collectgarbage()
  close_session()
  status("closed")
  return
end

if phase == "export" then
  local out, frames = arg[4], tonumber(arg[5])
  local s = load_session(dir, name)
  if not s then status("error", "load_session failed") return end
  local proc = crestline(s)
  if not proc then status("error", "no Crestline on track Song") else
    local plugin = proc:to_insert():plugin(0)
    local save = false
    for i = 6, #arg do
      local pname, value = arg[i]:match("^(.-)=(.*)$")
      local asked = arg[i]:match("^(.-)%?$")
      if arg[i] == "save" then
        save = true
      elseif pname or asked then
        local index = parameter_index(plugin, pname or asked)
        if index < 0 then
          status("error", "no parameter " .. (pname or asked))
        else
          if pname then ARDOUR.LuaAPI.set_processor_param(proc, index, tonumber(value)) end
          status("parameter", pname or asked, tostring(ARDOUR.LuaAPI.get_processor_param(proc, index)))
        end
      end
    end
    if save then
      s:save_state("", false, false, false, false, false)
      status("saved")
    end
    local export = s:simple_export()
    if not export:set_preset("5e1f2c3a-7b4d-4c8e-9a0f-6d2b8c4e1a70") then
      status("error", "export preset missing")
    else
      export:set_folder(out)
      export:set_range(0, frames)
    end
    if not export:check_outputs() then
      status("error", "nothing to export")
    elseif export:run_export() then
      status("exported", out)
    else
      status("error", "export failed")
    end
    export = nil
    plugin = nil
  end
  proc = nil; s = nil
  collectgarbage()
  close_session()
  status("closed")
  return
end

status("error", "unknown phase " .. tostring(phase))
