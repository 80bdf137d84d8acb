#!/usr/bin/env bash
# Loads a VST3 bundle in Ardour 7, a real host:
#   1. ardour-vst3-scanner indexes the bundle; its cache entry must carry the
#      class id, the category, the version, the SDK version and 2 in, 2 out.
#   2. A headless session (dummy audio backend) puts the plug-in on a stereo
#      track, sets one parameter, rolls the transport, saves and closes; the
#      saved state must hold our state chunk. Reopened, the session must give
#      the parameter its value back.
#
# Usage: ardour_host_test.sh <bundle.vst3> <class id hex> <parameter label> <value>
set -euo pipefail
bundle=$1 uid=$2 label=$3 value=$4

source "$(cd "$(dirname "$0")" && pwd)/../../support/ardour_home.sh"

echo "== scan"
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f "$HOME/.vst3/$name.vst3"
cache=$(find "$HOME/.cache/ardour7/vst" -name '*.v3i' | head -n1)
[ -n "$cache" ] || { echo "FAIL: the scanner wrote no cache entry"; exit 1; }
cat "$cache"
for want in "uid=\"$uid\"" 'category="Fx|Pitch Shift"' 'version="1.0.2"' \
            'sdk-version="VST 3.6.11"' 'n_inputs="2"' 'n_outputs="2"'; do
  grep -qF "$want" "$cache" || { echo "FAIL: scanner cache lacks $want"; exit 1; }
done

echo "== session"
session=$work/session
cat > "$work/session.lua" <<LUA
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session("$session", "s", 48000), "no session")
local track = Session:new_audio_track(2, 2, nil, 1, "Stereo", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local plugin = ARDOUR.LuaAPI.new_plugin(Session, "$uid", ARDOUR.PluginType.VST3, "")
if plugin:isnil() then print("RESULT plugin-not-found") close_session() return end
assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "insert failed")
local insert = plugin:to_insert()
local p = insert:plugin(0)
local index = -1
for i = 0, p:parameter_count() - 1 do
  if p:parameter_label(i) == "$label" then index = i end
end
assert(index >= 0, "no parameter $label")
assert(ARDOUR.LuaAPI.set_plugin_insert_param(insert, index, $value), "set failed")
-- The transport rolls once the engine's thread has taken the request, and
-- the plug-in has run once it has rolled a second of audio: both waited
-- for, two minutes at most (a loaded machine takes its time).
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
for _ = 1, 1200 do
  if Session:transport_rolling() and Session:transport_sample() >= 48000 then break end
  ARDOUR.LuaAPI.usleep(100000)
end
print("RESULT rolled", Session:transport_rolling(), Session:transport_sample())
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
for _ = 1, 1200 do
  if not Session:transport_rolling() then break end
  ARDOUR.LuaAPI.usleep(100000)
end
assert(Session:save_state("", false, false, false, false, false) == 0, "save failed")
close_session()

assert(load_session("$session", "s"), "reopen failed")
for r in Session:get_routes():iter() do
  local proc = r:nth_plugin(0)
  if not proc:isnil() and proc:display_name() == "$name" then
    local insert2 = proc:to_insert()
    local p2 = insert2:plugin(0)
    for i = 0, p2:parameter_count() - 1 do
      if p2:parameter_label(i) == "$label" then
        print("RESULT restored", ARDOUR.LuaAPI.get_plugin_insert_param(insert2, i, true))
      end
    end
  end
end
close_session()
LUA
out=$(cd "$work" && timeout 600 "$ardour_lua" "$work/session.lua" 2>&1) || { echo "$out"; echo "FAIL: $ardour_lua"; exit 1; }
echo "$out" | grep RESULT || true

echo "$out" | grep -q "RESULT rolled true" || { echo "$out"; echo "FAIL: the transport did not roll"; exit 1; }
restored=$(echo "$out" | awk '/RESULT restored/ {print $3}')
"$ZORVANE_PROGRAM_PYTHON3" - "$restored" "$value" <<'PY' || { echo "FAIL: restored value '$restored', set $value"; exit 1; }
import sys
got, want = sys.argv[1], float(sys.argv[2])
sys.exit(0 if got and abs(float(got) - want) < 1e-6 else 1)
PY

# The saved processor state carries our component state: stream version 0,
# bypass 0, then the chunk's magic.
chunk=$(sed -n 's:.*<chunk>\(.*\)</chunk>.*:\1:p' "$session/s.ardour" | head -n1)
[ -n "$chunk" ] || { echo "FAIL: no saved plug-in state"; exit 1; }
echo "$chunk" | base64 -d | od -An -tx1 -v | tr -d ' \n' | grep -q '00000b20ba92' \
  || { echo "FAIL: the saved state does not hold our state chunk"; exit 1; }

echo "PASS: scanned, inserted, rolled, saved and restored $label = $restored"
