#!/usr/bin/env bash
# The main job: installs what is missing, builds everything, starts a local
# Klipvaart service and lets the command-line host load the plug-in against
# it. Everything runs in a temporary HOME, which is removed at the end.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
kx_install_packages
kx_build

bin="$KX_BUILD/bin"
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

# The service on a free loopback port, with one account.
"$bin/klipvaart-server" --data "$work/service" --add-user demo:demo-secret > "$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/server.out" 2>/dev/null && break
  sleep 0.1
done
url=$(sed -n 's/^listening on //p' "$work/server.out" | head -n 1)
[ -n "$url" ] || { echo "klipvaart-server did not start:" >&2; cat "$work/server.out" >&2; exit 1; }
echo "== Klipvaart service emulator at $url"
curl -s "$url/api/endpoint?method=version"; echo

# The plug-in pointed at that service through a host configuration file.
cat > "$work/demo.cfg" <<CFG
[calyranuf-overrides]
community*klipvaart_webhost=$url
main*http_ping_url=$url/
CFG

echo
echo "== The plug-in as an English host sees it"
"$bin/calyra-upload" --config "$work/demo.cfg" --language en info --no-categories

echo
echo "== The host language de-AT: the plug-in picks the German language library (its log lines)"
"$bin/calyra-upload" --config "$work/demo.cfg" --language de-AT --verbose all info --no-categories 2>&1 >/dev/null |
  grep -E 'LoadLibrary|Resource (Name|Version)' | sed 's/^.*\t//'

echo
echo "== Connection check"
"$bin/calyra-upload" --config "$work/demo.cfg" check || true

# The user's sign-in for the host's login dialog, from a private file.
printf 'demo-secret\n' > "$work/password"
chmod 600 "$work/password"
login=(--user demo --password-file "$work/password")

echo
echo "== The service's categories (login, categories.list, logout)"
"$bin/calyra-upload" --config "$work/demo.cfg" "${login[@]}" categories

echo
echo "== Uploading a video (login, asset.create, PUT with its MD5 digest, logout)"
head -c 3000000 /dev/urandom > "$work/holiday.mp4"
"$bin/calyra-upload" --config "$work/demo.cfg" "${login[@]}" upload "$work/holiday.mp4" \
  --title "Holiday at the lake" --description "Three days of sun and wind." \
  --tags "lake, summer, sailing" --category 5

echo
echo "== What the service stored"
"$bin/klipvaart-server" inspect assets --data "$work/service"
echo "local file md5: $(md5sum "$work/holiday.mp4" | cut -d' ' -f1)"
