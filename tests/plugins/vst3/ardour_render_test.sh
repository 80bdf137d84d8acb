#!/usr/bin/env bash
# Zorvane's audio as Ardour 7 renders it: in a headless session (dummy
# backend), Ardour's own sine generator (the SinGen Lua processor) plays
# 440 Hz into the VST3 with Pitch at +12 semitones, and the track is bounced
# to disk. The bounce must last as long as the range, carry sound on both
# channels and hold 880 Hz, with the 440 Hz input gone.
#
# Usage: ardour_render_test.sh <bundle.vst3> <class id hex>
set -euo pipefail
bundle=$1 uid=$2
here=$(cd "$(dirname "$0")" && pwd)
check=("$ZORVANE_PROGRAM_PYTHON3" "$here/../audio_check.py")
seconds=5

fail() { echo "FAIL: $*"; exit 1; }

source "$here/../../support/ardour_home.sh"
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f "$HOME/.vst3/$name.vst3" >"$work/scan.log" 2>&1 \
  || { cat "$work/scan.log"; fail "the scanner failed"; }

# Pitch spans -24..24 semitones linearly: +12 is 0.75 normalized. SinGen's
# gain glides in over seconds, so the measurements skip the first second.
cat > "$work/render.lua" <<LUA
io.stdout:setvbuf("no")
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session("$work/session", "s", 48000), "no session")
local track = Session:new_audio_track(2, 2, nil, 1, "Stereo", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local gen = ARDOUR.LuaAPI.new_luaproc(Session, "SinGen")
if gen:isnil() then print("RESULT no-singen") close_session() return end
assert(track:add_processor_by_index(gen, 0, nil, true) == 0, "SinGen insert failed")
assert(ARDOUR.LuaAPI.set_processor_param(gen, 0, 440), "SinGen frequency")
assert(ARDOUR.LuaAPI.set_processor_param(gen, 1, -6), "SinGen gain")
local plugin = ARDOUR.LuaAPI.new_plugin(Session, "$uid", ARDOUR.PluginType.VST3, "")
if plugin:isnil() then print("RESULT plugin-not-found") close_session() return end
assert(track:add_processor_by_index(plugin, 1, nil, true) == 0, "insert failed")
local insert = plugin:to_insert()
local p = insert:plugin(0)
local index = -1
for i = 0, p:parameter_count() - 1 do
  if p:parameter_label(i) == "Pitch" then index = i end
end
assert(index >= 0, "no parameter Pitch")
assert(ARDOUR.LuaAPI.set_plugin_insert_param(insert, index, 0.75), "set failed")
local t = track:to_track()
assert(t:bounceable(t:main_outs(), false), "track not bounceable")
local region = t:bounce_range(0, $seconds * 48000, ARDOUR.InterThreadInfo(), t:main_outs(), false, "render")
if region:isnil() then print("RESULT no-bounce") close_session() return end
for s in region:master_sources():iter() do print("RESULT source", s:to_filesource():path()) end
close_session()
LUA
out=$(cd "$work" && timeout 600 "$ardour_lua" "$work/render.lua" 2>&1) || { echo "$out"; fail "$ardour_lua"; }
echo "$out" | grep RESULT || true
for miss in plugin-not-found no-singen no-bounce; do
  echo "$out" | grep -q "RESULT $miss" && { echo "$out"; fail "$miss"; }
done
mapfile -t sources < <(echo "$out" | sed -n 's/^RESULT source //p')
[ "${#sources[@]}" -eq 2 ] || { echo "$out"; fail "the bounce did not give two channel files"; }
for f in "${sources[@]}"; do [ -f "$f" ] || fail "bounce file $f is missing"; done

"$ZORVANE_PROGRAM_SOX" -M "${sources[@]}" -t f32 -c 2 "$work/out.raw" 2>/dev/null || fail "sox could not read the bounce"
"${check[@]}" level "$work/out.raw" "$seconds" -40 || fail "the bounce is short or silent"
"${check[@]}" frequency "$work/out.raw" 880 2 || fail "440 Hz did not become 880 Hz"
"${check[@]}" tone "$work/out.raw" 440 40 || fail "the 440 Hz input is still there"

echo "PASS: Ardour bounced 440 Hz through $name at Pitch +12 as 880 Hz"
