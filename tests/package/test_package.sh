#!/usr/bin/env bash
# The Debian package made from a built tree: its files, permissions and dependencies, the
# metainfo, launcher entry and manuals, lintian's verdict, and the shell completion run against
# the emulator with the packaged tarvixctl.
#   test_package.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) with one line when a tool it needs is missing.
export LC_ALL=C
build=$(realpath "$1")
source_dir=$(realpath "$2")

missing=()
for tool in cpack dpkg-deb dpkg-shlibdeps file lintian appstreamcli desktop-file-validate man; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
completion_lib=/usr/share/bash-completion/bash_completion
[ -f "$completion_lib" ] || missing+=(bash-completion)
[ -f "$build/packaging/tarvixctl.1.gz" ] || missing+=("help2man (when the build was configured)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIPPED: the package test needs ${missing[*]}; scripts/deps.sh installs them"
  exit 77
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME=$work/state XDG_CONFIG_HOME=$work/config

version=$("$build/tarvixctl" --version | awk '{ print $2 }')
[ "$("$build/tarvix" --version)" = "tarvix $version" ] || fail "tarvix and tarvixctl print different versions"

# --- the package ------------------------------------------------------------------------
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack did not make the package"
  exit 1
fi
debs=("$work"/tarvix_"$version"_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { ls "$work"; echo "FAIL: no tarvix_${version}_*.deb"; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = tarvix ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"

# Declared by hand (loaded by name) and found by dpkg-shlibdeps (linked).
depends=$(dpkg-deb -f "$deb" Depends | tr -d ' ' | tr ',' '\n' | sed 's/(.*//')
for dep in gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-x qt6-wayland \
  libc6 libstdc++6 libqt6widgets6 libqt6svg6 libgstreamer1.0-0 libhidapi-hidraw0 libudev1 libusb-1.0-0; do
  grep -qx "$dep" <<<"$depends" || fail "Depends lacks $dep: $(dpkg-deb -f "$deb" Depends)"
done

# Every file with its mode, owned by root.
dpkg-deb -c "$deb" >"$work/contents"
not_root=$(awk '$2 != "root/root"' "$work/contents")
[ -z "$not_root" ] || fail "not owned by root: $not_root"
while read -r mode path; do
  grep -qE "^$mode root/root +[0-9]+ [0-9-]+ [0-9:]+ \./${path}\$" "$work/contents" ||
    fail "no $mode ./$path in the package"
done <<EOF
-rwxr-xr-x usr/bin/tarvix
-rwxr-xr-x usr/bin/tarvixctl
-rw-r--r-- usr/lib/udev/rules.d/70-tarvix.rules
-rw-r--r-- usr/share/applications/tarvix.desktop
-rw-r--r-- usr/share/icons/hicolor/scalable/apps/tarvix.svg
-rw-r--r-- usr/share/metainfo/org.tarvix.Tarvix.metainfo.xml
-rw-r--r-- usr/share/man/man1/tarvix.1.gz
-rw-r--r-- usr/share/man/man1/tarvixctl.1.gz
-rw-r--r-- usr/share/bash-completion/completions/tarvixctl
-rw-r--r-- usr/share/doc/tarvix/copyright
-rw-r--r-- usr/share/doc/tarvix/changelog.gz
EOF
files=$(grep -c '^-' "$work/contents")
[ "$files" -eq 11 ] || fail "the package holds $files files, not the 11 expected: $(grep '^-' "$work/contents")"

root=$work/root
dpkg-deb -x "$deb" "$root"
cmp -s "$root/usr/lib/udev/rules.d/70-tarvix.rules" "$source_dir/packaging/70-tarvix.rules" ||
  fail "the packaged udev rule differs from packaging/70-tarvix.rules"
for n in 3 5 21; do
  text=$(sed -n "${n}p" "$source_dir/LICENSE" | sed 's/^Copyright (c) /Copyright: /')
  grep -qF "$text" "$root/usr/share/doc/tarvix/copyright" || fail "copyright lacks LICENSE's '$text'"
done
zcat "$root/usr/share/doc/tarvix/changelog.gz" | head -1 | grep -q "^tarvix ($version) " ||
  fail "the changelog's newest entry is not $version"

# --- lintian: no error; its warnings are shown ----------------------------------------------
lintian --fail-on error "$deb" 2>&1 | grep -v 'with root privileges' >"$work/lintian.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian: $(cat "$work/lintian.log")"
grep -E '^[WE]: ' "$work/lintian.log"

# --- the launcher entry and the metainfo --------------------------------------------------
desktop-file-validate "$root/usr/share/applications/tarvix.desktop" || fail "desktop-file-validate"
metainfo=$root/usr/share/metainfo/org.tarvix.Tarvix.metainfo.xml
# validate-tree also checks the metainfo against the launcher entry it names.
appstreamcli validate-tree --no-net "$root" >"$work/appstream.log" 2>&1 ||
  fail "appstreamcli validate-tree: $(cat "$work/appstream.log")"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
shots=$(grep -o '<image[^>]*>[^<]*</image>' "$metainfo" | sed 's#.*/\([^/<]*\)</image>#\1#' | sort)
pictures=$(find "$source_dir/docs/images" -name '*.png' -printf '%f\n' | sort)
[ "$shots" = "$pictures" ] || fail "the screenshots are not those of docs/images: $shots"

# --- the manuals: every command, at the program's version -----------------------------------
for page in tarvix tarvixctl; do
  manual=$root/usr/share/man/man1/$page.1.gz
  zcat "$manual" | grep -q "^\.TH ${page^^} \"1\" \"[^\"]*\" \"$page $version\"" ||
    fail "$page.1 is not the manual of $page $version"
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page.1 renders with warnings: $warnings"
done
commands=$("$build/tarvixctl" --help | sed -n '/^Commands:$/,/^$/s/^  \([a-z0-9-]\+\) .*/\1/p')
[ -n "$commands" ] || fail "no commands in tarvixctl --help"
manual=$(zcat "$root/usr/share/man/man1/tarvixctl.1.gz")
for c in $commands; do
  usage=$("$build/tarvixctl" "$c" --help | head -1 | sed 's/-/\\-/g')
  grep -qxF "$usage" <<<"$manual" || fail "tarvixctl.1 lacks '$c' as its --help gives it: $usage"
done

# --- the completion, with the packaged program on the emulator ---------------------------------
mkdir -p "$work/files/folder" "$work/emu"
touch "$work/files/"{fpga.bit,fx3.img,edid.bin,notes.txt}
PATH=$root/usr/bin:$PATH tarvixctl --emulate="$work/emu" emulator add >/dev/null || fail "emulator add"
help_of() { "$build/tarvixctl" "$@" --help; }
words() { tr ' ' '\n' | sed '/^$/d' | sort -u | tr '\n' ' '; }
# --keep-serial is told of in the line of --record, --emulate=DIR in that of --emulate.
global_options=$( (help_of | sed -n 's/^  \(--[a-z-]\+\).*/\1/p'; echo --emulate= --keep-serial) | words)
# Subcommands as each command's help lists them ("  set audio-input ...").
subcommands_of() { (help_of "$1" | sed -n "s/^  $1 \([a-z-]\+\).*/\1/p"; echo --help) | words; }

cd "$work/files" || exit 1
# Each case: the words as bash splits the line ("=" a word of its own; the last is the word
# being completed), a tab, then what completes it (sorted).
cases=$(
  cat <<EOF
tarvixctl --emulate fi	firmware
tarvixctl --emulate = $work/emu --device 	1 2
tarvixctl --emulate --device 	1
tarvixctl --emulate --device =	1
tarvixctl --emulate = fo	folder
tarvixctl --emulate = $work/emu emulator unplug 	1 2
tarvixctl --emulate set audio-input 	hdmi hdmi+line-in hdmi+mic line-in mic
tarvixctl --emulate set transfer-mode 	bulk isochronous
tarvixctl firmware update 	folder fpga.bit fx3.img
tarvixctl firmware update --	--all --json --yes
tarvixctl firmware check 	folder fpga.bit fx3.img
tarvixctl edid write --port 	dvi hdmi vga
tarvixctl edid write --port hdmi 	edid.bin folder
tarvixctl edid read --port vga --output 	edid.bin folder
tarvixctl --record 	edid.bin folder fpga.bit fx3.img notes.txt
tarvixctl status --	--all --help --json
tarvixctl set --	--all --help
tarvixctl check --	--all --device --expect --help --json
tarvixctl 	$(words <<<"$commands")
tarvixctl --	$global_options
EOF
  for c in set i2c names serial firmware edid emulator; do
    printf 'tarvixctl %s \t%s\n' "$c" "$(subcommands_of "$c")"
  done
)

# bash-completion loads the script from the package's tree as it would from /usr/share.
results=$(
  PATH=$root/usr/bin:$PATH XDG_DATA_DIRS=$root/usr/share XDG_DATA_HOME=$work/data \
    bash --norc --noprofile -s "$completion_lib" 3<<<"$cases" <<'EOF'
source "$1"
__load_completion tarvixctl
complete -p tarvixctl
while IFS=$'\t' read -r line expected <&3; do
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=${COMP_WORDS[0]}
  for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
    if [[ ${COMP_WORDS[i]} == = || ${COMP_WORDS[i - 1]} == = ]]; then
      COMP_LINE+=${COMP_WORDS[i]}
    else
      COMP_LINE+=" ${COMP_WORDS[i]}"
    fi
  done
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tarvixctl tarvixctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  [[ ${got% } == "${expected% }" ]] || echo "FAIL: completing [$COMP_LINE] gave [${got% }], not [${expected% }]"
done
EOF
)
grep -qx 'complete -F _tarvixctl tarvixctl' <<<"$results" || fail "complete -p tarvixctl: $results"
grep '^FAIL' <<<"$results" && failures=$((failures + $(grep -c '^FAIL' <<<"$results")))

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "tarvix_${version}: $(grep -c '^-' "$work/contents") files, lintian without errors, metainfo, launcher, manuals and completion checked"
