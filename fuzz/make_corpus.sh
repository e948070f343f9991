#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets in fuzz/corpus/<target>/ from archives the real tools
# write: Info-ZIP zip (plain, nested folders without parents, -fz ZIP64 blocks, split sets), Python's
# zipfile (streamed entries with data descriptors, force_zip64), and the same archives damaged the way
# the tests damage them (cut, central directory gone, junk before the first header). Seeds stay small
# (a few KiB each) so they can be committed. Usage: fuzz/make_corpus.sh [corpus folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
corpus="${1:-$here/corpus}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$corpus"/{single_archive_fuzz,split_archive_fuzz,profile_fuzz,record_builders_fuzz}
# salvage_fuzz's seeds are inputs a run of it kept (it builds its archives itself); they are not made here.

cd "$work"
mkdir -p tree/a/b tree/docs
printf 'hello\n' > tree/a/b/f
printf 'y\n' > tree/a/b/g
printf 'readme %.0s' $(seq 1 40) > tree/docs/readme.txt
python3 -c 'import random, sys; random.seed(7); sys.stdout.buffer.write(bytes(random.randrange(256) for _ in range(600)))' > tree/random.bin
: > tree/empty.txt

(cd tree && zip -q -r ../plain.zip .)
(cd tree && zip -q -r -0 ../stored.zip .)
(cd tree && zip -q -r ../nested.zip a/b)
(cd tree && zip -q -r -fz ../zip64.zip docs random.bin)
(cd tree && zip -q -r -s 64k ../split.zip . 2>/dev/null || true)

python3 - "$work" <<'PY'
import io, sys, zipfile
work = sys.argv[1]
class Pipe:
    def __init__(self, out): self.out = out
    def write(self, data): self.out.write(data); return len(data)
    def flush(self): pass
for name, method, zip64 in (('streamed.zip', zipfile.ZIP_DEFLATED, False),
                            ('streamed-stored.zip', zipfile.ZIP_STORED, False),
                            ('streamed64.zip', zipfile.ZIP_STORED, True)):
    with open(f'{work}/{name}', 'wb') as raw, zipfile.ZipFile(Pipe(raw), 'w', compression=method) as zf:
        for entry, data in (('a.txt', b'alpha\n' * 20), ('dir/', b''), ('dir/b.bin', bytes(range(256)))):
            with zf.open(entry, 'w', force_zip64=zip64) as out:
                out.write(data)
# Text with CR LF line ends, stored and deflated, then sent through a CR LF -> LF transfer.
text = b''.join(b'line %d of the text\r\n' % n for n in range(60))
with zipfile.ZipFile(f'{work}/crlf-text.zip', 'w') as zf:
    zf.writestr('stored.txt', text, compress_type=zipfile.ZIP_STORED)
    zf.writestr('deflated.txt', text, compress_type=zipfile.ZIP_DEFLATED)
open(f'{work}/crlf-text-lf.zip', 'wb').write(open(f'{work}/crlf-text.zip', 'rb').read().replace(b'\r\n', b'\n'))
# A stored zip inside a zip: a false "PK\7\8" inside the entry's data.
inner = io.BytesIO()
with zipfile.ZipFile(Pipe(inner), 'w') as zf:
    with zf.open('x', 'w') as out:
        out.write(b'inner data')
with zipfile.ZipFile(f'{work}/nested-zip.zip', 'w') as zf:
    zf.writestr('inner.zip', inner.getvalue())
    zf.writestr('after.txt', b'after')
PY

# Damaged forms: central directory gone, cut mid-entry, junk in front; for the salvage, a bit flipped
# in the middle of an entry's data and the file sent through a text-mode transfer either way.
damage_more() {
  local from="$1" base="$2"
  python3 - "$from" "$base" <<'PY'
import sys
data, base = open(sys.argv[1], 'rb').read(), sys.argv[2]
flipped = bytearray(data)
flipped[len(data) // 3] ^= 0x10
open(base + '-flip.zip', 'wb').write(bytes(flipped))
open(base + '-crlf.zip', 'wb').write(data.replace(b'\r\n', b'\n').replace(b'\n', b'\r\n'))
PY
}
damage() {
  local from="$1" base="$2"
  local size cd
  size=$(stat -c %s "$from")
  cd=$(python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); print(d.find(b"PK\x01\x02"))' "$from")
  cp "$from" "$base.zip"
  if [ "$cd" -gt 0 ]; then head -c "$cd" "$from" > "$base-nocd.zip"; fi
  head -c $((size * 2 / 3)) "$from" > "$base-cut.zip"
  { printf 'junk PK\3\4 junk PK\7\8 ....'; cat "$from"; } > "$base-junk.zip"
}
for archive in plain stored nested zip64 streamed streamed-stored streamed64 nested-zip; do
  damage "$archive.zip" "$corpus/single_archive_fuzz/$archive"
done
for archive in plain stored streamed; do
  damage_more "$archive.zip" "$corpus/single_archive_fuzz/$archive"
done
cp crlf-text-lf.zip "$corpus/single_archive_fuzz/"

# Split seeds: first byte 0x06 (z family, 5 parts, nothing missing; 0x16 drops the second part), then
# four cut fractions, then the bytes of a streamed or plain archive.
split_seed() {
  local header="$1" from="$2" to="$3"
  { printf "$header"; cat "$from"; } > "$to"
}
split_seed '\x06\x00\x30\x00\x60\x00\x90\x00\xc0' streamed.zip "$corpus/split_archive_fuzz/streamed-5-parts"
split_seed '\x02\x00\x80' plain.zip "$corpus/split_archive_fuzz/plain-2-parts"
split_seed '\x03\x00\x80' stored.zip "$corpus/split_archive_fuzz/stored-2-zx-parts"
split_seed '\x16\x00\x40\x00\x80\x00\xc0\x00\xe0' stored.zip "$corpus/split_archive_fuzz/stored-middle-missing"
if [ -f split.zip ]; then
  { printf '\x00\x00\x80'; cat split.z01 split.zip 2>/dev/null || cat split.zip; } > "$corpus/split_archive_fuzz/zip-s-set"
fi

# Profile seeds: capacity, section, key, then the file.
profile_seed() {
  local to="$1" capacity="$2" section="$3" key="$4"
  { printf "$capacity"; printf '%s\0%s\0' "$section" "$key"; cat; } > "$corpus/profile_fuzz/$to"
}
printf '[Zelmaro]\r\nIDS_WORD9 = "File too small"\r\n; comment\r\nIDS_x=1\r\n' | profile_seed plain '\xc8' Zelmaro ids_word9
printf '\xef\xbb\xbf[s]\nk=\xc3\xa9t\xc3\xa9\n[s]\nk=second\n' | profile_seed utf8-bom '\x04' S K
python3 -c 'import sys; sys.stdout.buffer.write("\ufeff[Zelmaro]\r\nIDS_LANGUAGE=Fran\u00e7ais \U0001F600\r\n".encode("utf-16-le"))' \
  | profile_seed utf16 '\x0a' zelmaro IDS_LANGUAGE
printf 'no section\nk=v\n[sec\nk=v\n[sec]\n=empty\nk\n' | profile_seed odd-lines '\x64' sec k

# Builder seeds: any bytes drive FuzzedDataProvider; a few fixed patterns to start from.
printf '\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f' > "$corpus/record_builders_fuzz/counting"
head -c 512 plain.zip > "$corpus/record_builders_fuzz/zip-bytes"
printf '\xff%.0s' $(seq 1 64) > "$corpus/record_builders_fuzz/all-ones"
printf '\x01%.0s' $(seq 1 64) > "$corpus/record_builders_fuzz/all-one-bits"

# Keep the seeds small: anything over 8 KiB is cut (the cut is a seed of its own kind).
find "$corpus" -type f -size +8k -exec truncate -s 8192 {} +
echo "seeds: $(find "$corpus" -type f | wc -l) in $corpus"
