# Sourced by the Ardour host tests: a throwaway HOME in which Ardour 7's
# headless session sees the VST3 bundle $bundle.
# Sets: scanner, ardour_lua, work (removed on exit), HOME, name.
scanner=$ZORVANE_PROGRAM_ARDOUR_VST3_SCANNER
ardour_lua=$ZORVANE_PROGRAM_ARDOUR7_LUA

name=$(basename "$bundle" .vst3)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME/.vst3" "$HOME/.config/ardour7"
cp -r "$bundle" "$HOME/.vst3/"
# The session only trusts a scan newer than the bundle's files.
find "$HOME/.vst3" -exec touch -h -d '-1 hour' {} +
# The dummy backend is hidden unless the configuration shows it.
cat > "$HOME/.config/ardour7/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour><Config><Option name="hide-dummy-backend" value="0"/></Config></Ardour>
XML
