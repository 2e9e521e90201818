#!/usr/bin/env bash
# velkora.exe under Wine beside the Linux build's velkora: from the same
# input both write the same bytes (compressed images included), the same log
# lines (timestamps, speeds and the folders of paths aside) and the same exit
# statuses. Compressed images and the zstd, xz, gzip and lz4 containers are
# the same bytes; bzip2 and zip are read alike.
#
#   velkora_matches_linux.sh LINUX_VELKORA VELKORA_EXE WINE_LOADER
set -uo pipefail
linux=$(realpath "$1") exe=$(realpath "$2") wine=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/velkora-windows.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0 passed=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }

# The image: random bytes, zeros and text, in whole sectors. About 10 MB keeps the block sizes of the copy to those it reaches within
# its first fifty blocks, which any machine reaches in time: the records of a
# compressed image follow the block sizes, and so the same bytes.
make_disk() {
  head -c 3000000 /dev/urandom
  head -c 3000000 /dev/zero
  yes 'Lines of text compress well, zeros better, random bytes not at all.' | head -c 3500160
}
make_disk >"$work/disk.img"
mkdir "$work/linux" "$work/windows"
cp "$work/disk.img" "$work/linux/disk.img"
cp "$work/disk.img" "$work/windows/disk.img"

# Runs one build in its own folder with the same names; keeps the log
# (timestamps, speeds, CRs and the folders of paths taken out), standard
# error and the exit status.
run() {
  local side=$1 name=$2
  shift 2
  local program=("$linux")
  [ "$side" = windows ] && program=("$wine" "$exe")
  (cd "$work/$side" && "${program[@]}" "$@" >"$name.out" 2>"$name.err"
   echo $? >"$name.status")
  sed -e 's/\r$//' -e 's/^[^ ]*\( [^ ][^ ]*\)\{0,2\}   //' -e 's/^\(Average speed: \).*/\1(speed)/' \
      -e 's#^\(Target: \[FILE\] \).*[/\\]#\1#' "$work/$side/$name.out" >"$work/$side/$name.log"
}

both() {
  run linux "$@"
  run windows "$@"
}

same_status() {
  local name=$1 expected=$2
  local l w
  l=$(cat "$work/linux/$name.status") w=$(cat "$work/windows/$name.status")
  if [ "$l" = "$expected" ] && [ "$w" = "$expected" ]; then pass; else fail "$name: exit status $l (Linux) and $w (Windows), not $expected"; fi
}

same_log() {
  local name=$1
  if cmp -s "$work/linux/$name.log" "$work/windows/$name.log"; then
    pass
  else
    fail "$name: the logs differ"
    diff "$work/linux/$name.log" "$work/windows/$name.log" >&2
  fi
}

same_file() {
  local file=$1
  if [ -f "$work/linux/$file" ] && cmp -s "$work/linux/$file" "$work/windows/$file"; then pass; else fail "$file differs between the builds"; fi
}

equals_disk() {
  local side=$1 file=$2
  if cmp -s "$work/disk.img" "$work/$side/$file"; then pass; else fail "$side/$file is not disk.img"; fi
}

# Imaging, restoring, raw to raw and compressed to compressed.
both imaging copy disk.img disk.imgc
same_status imaging 0
same_log imaging
same_file disk.imgc

both restoring copy disk.imgc restored.img
same_status restoring 0
same_log restoring
equals_disk linux restored.img
equals_disk windows restored.img

both raw copy disk.img raw-copy.img
same_status raw 0
same_log raw
equals_disk windows raw-copy.img

run linux recompressing copy --debug disk.imgc again.imgc
run windows recompressing copy --debug disk.imgc again.imgc
same_status recompressing 0
same_log recompressing
same_file again.imgc

# An image whose last sector is not whole: its compressed image ends before
# the size its header gives, and a restore says so.
head -c 1000300 "$work/disk.img" >"$work/linux/odd.img"
cp "$work/linux/odd.img" "$work/windows/odd.img"
both odd-imaging copy odd.img odd.imgc
same_status odd-imaging 0
same_file odd.imgc
both odd-restoring copy odd.imgc odd-restored.img
same_status odd-restoring 1
same_log odd-restoring
same_file odd-restored.img

# A discard target reads everything and leaves no file.
both discard copy disk.imgc null.imgc
same_status discard 0
same_log discard
[ ! -e "$work/windows/null.imgc" ] && pass || fail "velkora.exe left a null.imgc"

# A compressed image cut short ends where its records end.
head -c 2000000 "$work/linux/disk.imgc" >"$work/linux/cut.imgc"
cp "$work/linux/cut.imgc" "$work/windows/cut.imgc"
both cut copy cut.imgc from-cut.img
same_status cut 1
same_log cut
same_file from-cut.img

# Refusals: an existing target, a missing source, a usage error.
both existing copy disk.img disk.imgc
same_status existing 1
same_file disk.imgc
both missing copy no-such-disk.img x.img
same_status missing 1
both usage copy disk.img
same_status usage 2

# Containers: zstd, xz, gzip and lz4 are written byte for byte as the Linux
# build writes them, and each build reads what the other wrote.
for target in disk.img.zst disk.img.xz disk.img.gz disk.img.lz4; do
  both "writing-$target" copy disk.img "$target"
  same_status "writing-$target" 0
  same_log "writing-$target"
  same_file "$target"
  cp "$work/linux/$target" "$work/windows/from-linux-$target"
  cp "$work/windows/$target" "$work/linux/from-windows-$target"
  run windows "reading-$target" copy "from-linux-$target" "from-linux-$target.img"
  run linux "reading-$target" copy "from-windows-$target" "from-windows-$target.img"
  same_status "reading-$target" 0
  equals_disk windows "from-linux-$target.img"
  equals_disk linux "from-windows-$target.img"
done
# bzip2 and zip are read (made by their own tools), not written, by both.
bzip2 -c "$work/disk.img" >"$work/windows/disk.img.bz2"
(cd "$work" && zip -q -j windows/disk.zip disk.img)
for source in disk.img.bz2 disk.zip; do
  cp "$work/windows/$source" "$work/linux/$source"
  both "reading-$source" copy "$source" "from-$source.img"
  same_status "reading-$source" 0
  same_log "reading-$source"
  equals_disk windows "from-$source.img"
done
for target in out.img.bz2 OUT.ZIP; do
  both "unwritable-$target" copy disk.img "$target"
  same_status "unwritable-$target" 1
  said=$(tr -d '\r' <"$work/windows/unwritable-$target.err")
  if [ "$said" = "$(cat "$work/linux/unwritable-$target.err")" ] && [ ! -e "$work/windows/$target" ]; then
    pass
  else
    fail "velkora.exe copy disk.img $target: said \"$said\", not as velkora"
  fi
done

# The description of an image as a source, the same but for its path.
both probe probe --json disk.imgc
same_status probe 0
sed -e 's/\r$//' -e 's/"path":"[^"]*"/"path":""/' "$work/linux/probe.out" >"$work/linux/probe.json"
sed -e 's/\r$//' -e 's/"path":"[^"]*"/"path":""/' "$work/windows/probe.out" >"$work/windows/probe.json"
same_file probe.json

# The same help, but for the way a drive is named.
both help --help
same_status help 0
grep -v 'a drive that velkora list shows' "$work/linux/help.log" >"$work/linux/help.txt"
grep -v 'a drive that velkora list shows' "$work/windows/help.log" >"$work/windows/help.txt"
same_file help.txt
grep -q 'shows (\\\\.\\PhysicalDrive1)' "$work/windows/help.log" && pass || fail "velkora.exe --help names no Windows drive"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
