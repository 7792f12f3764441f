#!/usr/bin/env bash
# The main job: install what is missing, build the plug-in and the tools, install the bundle into
# ~/.vst3, and run a demo mix with 50 Hz hum through the strip with the hum clean-up setting.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOSTREL_BUILD_DIR:-$root/build}"

out="$root/out"
mkdir -p "$out"

bash "$root/scripts/install-deps.sh"
echo "Building (log: $out/build.log) ..."
if ! bash "$root/scripts/build.sh" Vostrel_VST3 vostrel-render vostrel-demo-signal vostrel-hum-level >"$out/build.log" 2>&1; then
    tail -n 40 "$out/build.log" >&2
    echo "demo: build failed" >&2
    exit 1
fi

bundle="$build/Vostrel_artefacts/Release/VST3/Vostrel.vst3"
[ -d "$bundle" ] || { echo "demo: the VST3 bundle was not built" >&2; exit 1; }
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Vostrel.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Vostrel.vst3"

"$build/tools/vostrel-demo-signal" "$out/demo-hum.wav" 8
"$build/tools/vostrel-render" --quiet --state "$root/examples/hum-cleanup.xml" \
    --save-state "$out/demo-hum-clean.state.xml" "$out/demo-hum.wav" "$out/demo-hum-clean.wav"
echo "Rendered $out/demo-hum-clean.wav"

level="$build/tools/vostrel-hum-level"
printf '50 Hz hum (fundamental + 6 harmonics), dBFS:   before   after\n'
printf '  hum alone (0.6 to 1.0 s)                 %7s %7s\n' \
    "$("$level" "$out/demo-hum.wav" 50 0.6 1.0)" "$("$level" "$out/demo-hum-clean.wav" 50 0.6 1.0)"
printf '  under the music (2 to 8 s)               %7s %7s\n' \
    "$("$level" "$out/demo-hum.wav" 50 2 8)" "$("$level" "$out/demo-hum-clean.wav" 50 2 8)"
