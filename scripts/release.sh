#!/usr/bin/env bash
# Builds the two 32-bit programs for the product's users, optionally signs
# them with the maker's code-signing certificate, and puts them with a facts
# file into one release folder. Run through `./run release`; `--help` lists
# the options.
#
# Everything the command is given is checked before the build starts, so a
# mistake costs seconds, not a build. The release folder is written only
# when everything succeeded: the programs are gathered in a temporary folder
# beside it, which takes the folder's name at the end.
set -euo pipefail
# Byte-wise character classes and case, whatever the caller's locale.
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'EOF'
Usage: ./run release --host HOST[:PORT] [options]

Builds update_client.exe and language_chooser.exe (32-bit, MinSizeRel) for
the maker's update server and puts them with release-facts.txt (size,
SHA-256, version and imported DLLs of each program; the host and key they
were built for) into the release folder. The same facts are printed.

  --host HOST[:PORT]     the maker's update server (required). A loopback
                         address or the bundled test server's is refused.
                         An IPv6 address goes in brackets: [2001:db8::1]:8080
  --update-key HEX       the update signing public key, 64 hexadecimal digits
                         (from `update_sign keygen`): the client then starts
                         only downloads signed with the matching secret key.
                         Without it, downloads are started unchecked.
  --company NAME         the maker's name in the programs' version resource
                         (default: the placeholder "Company name")
  --execution-level LEVEL
                         what Windows' User Account Control starts the
                         programs with: asInvoker, highestAvailable or
                         requireAdministrator; PROGRAM=LEVEL for one program
                         (update_client or language_chooser), the option
                         given once per program. Default: update_client
                         requireAdministrator, language_chooser
                         highestAvailable, for a product installed for all
                         users (README, Release, says which to choose)
  --out DIR              the release folder (default: BUILD_ROOT/dist). An
                         earlier release there is replaced, anything else is
                         refused.

Authenticode signing (optional; needs osslsigncode, installed by setup):
  --pkcs12 FILE          certificate and private key in one PKCS#12 file;
                         or, in PEM files, these two:
  --cert FILE            the certificate (chain, the signing certificate
                         first)
  --cert-key FILE        its private key
  --password-file FILE   the password of the PKCS#12 file or of the PEM key,
                         on its first line. Keep it readable by you alone.
  --timestamp URL        an RFC 3161 timestamp server (http or https), so
                         that the signature outlives the certificate. Only
                         this option makes the signing use the network.
  --ca-file FILE         the certificates that the signed programs are
                         verified against (default: the system's CA bundle)

Each program is signed into a temporary file, verified (chain, and that
the signer is the given certificate), and only then taken into the release.
EOF
}

die() {
  echo "release: error: $*" >&2
  exit 1
}

# one_line TEXT [N]: the first N (default 3) lines of a tool's output, on
# one line, for an error message.
one_line() {
  printf '%s\n' "$1" | grep -v '^[[:space:]]*$' | head -n "${2:-3}" | paste -sd' ' | sed 's/  */ /g'
}

warn() {
  echo "release: warning: $*" >&2
}

# Options ------------------------------------------------------------------

host="" update_key="" have_update_key=0 company="" have_company=0 out=""
# The execution levels given, as CMake settings of the programs.
level_settings=()
EXECUTION_LEVELS="asInvoker highestAvailable requireAdministrator"
execution_level() {
  local given=$1 program="" level=$1
  if [[ $given == *=* ]]; then
    program=${given%%=*} level=${given#*=}
    case "$program" in
      update_client | language_chooser) ;;
      *) die "--execution-level: no program '$program' (update_client or language_chooser): '$given'" ;;
    esac
  fi
  [[ " $EXECUTION_LEVELS " == *" $level "* ]] && [ -n "$level" ] ||
    die "--execution-level: asInvoker, highestAvailable or requireAdministrator, not '$level'"
  local name
  for name in ${program:-update_client language_chooser}; do
    level_settings+=("-D${name^^}_EXECUTION_LEVEL=$level")
  done
}
pkcs12="" cert="" cert_key="" password_file="" timestamp="" ca_file=""
need_value() {
  [ "$2" -ge 2 ] || die "$1 needs a value (see ./run release --help)"
}
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --host) need_value "$1" $#; host=$2; shift 2 ;;
    --update-key) need_value "$1" $#; update_key=$2; have_update_key=1; shift 2 ;;
    --company) need_value "$1" $#; company=$2; have_company=1; shift 2 ;;
    --execution-level) need_value "$1" $#; execution_level "$2"; shift 2 ;;
    --out) need_value "$1" $#; out=$2; shift 2 ;;
    --pkcs12) need_value "$1" $#; pkcs12=$2; shift 2 ;;
    --cert) need_value "$1" $#; cert=$2; shift 2 ;;
    --cert-key) need_value "$1" $#; cert_key=$2; shift 2 ;;
    --password-file) need_value "$1" $#; password_file=$2; shift 2 ;;
    --timestamp) need_value "$1" $#; timestamp=$2; shift 2 ;;
    --ca-file) need_value "$1" $#; ca_file=$2; shift 2 ;;
    *) die "unknown option '$1' (see ./run release --help)" ;;
  esac
done

# The host -----------------------------------------------------------------

# HOST[:PORT], and never an address that reaches the releasing machine
# itself, where the bundled test server runs (scripts/check_host.py).
python3 "$root/scripts/check_host.py" "$host" || exit 1

# The rest of the options ----------------------------------------------------

if [ $have_update_key -eq 1 ]; then
  [[ $update_key =~ ^[0-9a-fA-F]{64}$ ]] ||
    die "--update-key must be the update signing public key, 64 hexadecimal digits (update_sign keygen prints it), not '$update_key' (${#update_key} characters)"
fi
if [ $have_company -eq 1 ]; then
  [ -n "$company" ] || die "--company is empty"
  # It stands in a quoted text of the resource script.
  printable='^[ -~]+$'
  [[ $company =~ $printable ]] ||
    die "--company: printable ASCII characters only: '$company'"
  [[ $company != *[\"\\]* ]] || die "--company may hold neither quotes nor backslashes: '$company'"
fi

[ $have_company -eq 1 ] ||
  warn "no --company: the programs' version resource names the placeholder 'Company name'"

need_readable() {
  [ -e "$2" ] || die "$1: no such file: '$2'"
  [ -f "$2" ] && [ -r "$2" ] || die "$1: not a readable file: '$2'"
}
# Secrets readable by others are worth a word, not a refusal: the maker
# decides where they live.
warn_if_shared() {
  local mode
  # The file's own mode, through any symbolic links (a link's is always 777).
  mode=$(stat -L -c %a "$2")
  if [ $((8#$mode & 8#077)) -ne 0 ]; then
    warn "$1 '$2' can be read by other users (mode $mode): chmod 600 it"
  fi
}

signing=0
if [ -n "$pkcs12" ] || [ -n "$cert" ] || [ -n "$cert_key" ]; then
  signing=1
  if [ -n "$pkcs12" ]; then
    [ -z "$cert" ] && [ -z "$cert_key" ] ||
      die "give either --pkcs12, or --cert with --cert-key, not both"
    need_readable --pkcs12 "$pkcs12"
    warn_if_shared --pkcs12 "$pkcs12"
  else
    [ -n "$cert" ] || die "--cert-key needs --cert, the certificate it belongs to"
    [ -n "$cert_key" ] || die "--cert needs --cert-key, its private key (or give --pkcs12)"
    need_readable --cert "$cert"
    need_readable --cert-key "$cert_key"
    warn_if_shared --cert-key "$cert_key"
  fi
fi
if [ -n "$password_file" ]; then
  [ $signing -eq 1 ] || die "--password-file is the password of --pkcs12 or --cert-key, and neither is given"
  need_readable --password-file "$password_file"
  warn_if_shared --password-file "$password_file"
fi
if [ -n "$timestamp" ]; then
  [ $signing -eq 1 ] || die "--timestamp is for signing, and no certificate is given"
  [[ $timestamp =~ ^https?://[^[:space:]]+$ ]] || die "--timestamp: an http:// or https:// URL: '$timestamp'"
fi
if [ -n "$ca_file" ]; then
  [ $signing -eq 1 ] || die "--ca-file is for verifying signed programs, and no certificate is given"
  need_readable --ca-file "$ca_file"
fi

# The credentials are opened now, before the build: a wrong password or a
# key that belongs to another certificate is found in a second. The hash of
# the signing certificate lets the verification insist on that signer.
# Without a password file the password is empty, never asked for.
signer_hash=""
if [ $signing -eq 1 ]; then
  command -v openssl >/dev/null && command -v osslsigncode >/dev/null ||
    die "signing needs openssl and osslsigncode: run ./run setup as root"
  passin=pass:
  [ -z "$password_file" ] || passin=file:$password_file
  if [ -n "$pkcs12" ]; then
    open_pkcs12() {
      openssl pkcs12 -in "$pkcs12" -passin "$passin" -nokeys -clcerts "$@" 2>&1
    }
    # Files made by older tools use algorithms that OpenSSL 3 keeps apart.
    if ! leaf=$(open_pkcs12) && ! leaf=$(open_pkcs12 -legacy); then
      die "cannot open --pkcs12 '$pkcs12': wrong password (--password-file), or not a PKCS#12 file ($(one_line "$leaf" 1))"
    fi
  else
    openssl x509 -in "$cert" -noout 2>/dev/null || die "--cert '$cert' holds no PEM certificate"
    leaf=$(cat "$cert")
    cert_public=$(openssl x509 -in "$cert" -noout -pubkey)
    key_public=$(openssl pkey -in "$cert_key" -passin "$passin" -pubout 2>/dev/null) ||
      die "cannot read --cert-key '$cert_key': wrong or missing password (--password-file), or not a PEM private key"
    [ "$cert_public" = "$key_public" ] ||
      die "--cert-key '$cert_key' is not the private key of the certificate in --cert '$cert'"
  fi
  signer_hash=$(echo "$leaf" | openssl x509 -outform DER | sha256sum | cut -d' ' -f1) ||
    die "no certificate found in the signing credentials"
  signer_subject=$(echo "$leaf" | openssl x509 -noout -subject -nameopt compat | sed 's/^subject=//')
fi

# The release folder: a new one, or an earlier release, which is replaced.
build_root=$(mkdir -p "${BUILD_ROOT:-$root/build}" && cd "${BUILD_ROOT:-$root/build}" && pwd -P)
out=${out:-$build_root/dist}
dir=$build_root/release
PROGRAMS=(updater/update_client chooser/language_chooser)
FACTS=release-facts.txt
release_files=("$FACTS")
for p in "${PROGRAMS[@]}"; do release_files+=("$(basename "$p").exe"); done
# check_out: refuses a release folder that holds anything but an earlier
# release. Run before the build and again right before the folder is
# replaced, so that what came into it meanwhile is never deleted.
check_out() {
  if [ -e "$out" ] || [ -L "$out" ]; then
    [ -d "$out" ] && [ ! -L "$out" ] || die "--out '$out' exists and is not a folder"
    local f r ours
    for f in "$out"/* "$out"/.[!.]* "$out"/..?*; do
      [ -e "$f" ] || [ -L "$f" ] || continue
      ours=0
      if [ -f "$f" ] && [ ! -L "$f" ]; then
        for r in "${release_files[@]}"; do [ "$(basename "$f")" = "$r" ] && ours=1; done
      fi
      [ $ours -eq 1 ] ||
        die "--out '$out' holds other files than an earlier release ('$(basename "$f")'): choose another folder"
    done
  fi
}
# inside PATH FOLDER: whether PATH is FOLDER or lies in it (both physical).
inside() {
  [ "$1" = "$2" ] || [[ $1 == "$2"/* ]]
}
physical_out=$(realpath -m -- "$out")
physical_root=$(cd "$root" && pwd -P)
# Never the checkout or the build tree, nor a folder that holds them: the
# release folder is replaced whole.
if inside "$physical_root" "$physical_out" || inside "$dir" "$physical_out"; then
  die "--out '$out' holds the checkout or the release build: choose another folder"
fi
if inside "$physical_out" "$dir"; then
  die "--out '$out' is inside the release build folder '$dir': choose another folder"
fi
if inside "$physical_out" "$physical_root" && ! inside "$physical_out" "$build_root"; then
  die "--out '$out' is inside the checkout: choose a folder outside it, or under '$build_root'"
fi
check_out
out_parent=$(dirname "$out")
mkdir -p "$out_parent"
out=$(cd "$out_parent" && pwd)/$(basename "$out")

# Set-up and build -----------------------------------------------------------

absolute() {
  case $1 in /* | "") echo "$1" ;; *) echo "$PWD/$1" ;; esac
}
pkcs12=$(absolute "$pkcs12") cert=$(absolute "$cert") cert_key=$(absolute "$cert_key")
password_file=$(absolute "$password_file") ca_file=$(absolute "$ca_file")
cd "$root"
"$root/run" setup

mkdir -p "$dir"
# One release at a time per build folder.
exec 8>"$build_root/release.lock"
flock 8
# The cache goes: every setting is the preset's default or what was given
# here, whatever an earlier configuration of this folder held. The objects
# stay, so an unchanged program is not compiled again.
rm -f "$dir/CMakeCache.txt"
company_setting=()
[ $have_company -eq 0 ] || company_setting=(-DVERSION_COMPANY="$company")
cmake --preset win32 -B "$dir" -DUPDATE_SERVER_HOST="$host" -DUPDATE_PUBLIC_KEY="$update_key" \
  "${company_setting[@]}" "${level_settings[@]}" >/dev/null
targets=()
for p in "${PROGRAMS[@]}"; do targets+=("$(basename "$p")"); done
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"

# Gathering, signing, facts ----------------------------------------------------

stage=$(mktemp -d "$out_parent/.$(basename "$out").partial.XXXXXX")
old=""
cleanup() {
  rm -rf "$stage"
  [ -z "$old" ] || [ ! -d "$old" ] || rm -rf "$old"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# resource_value EXE NAME: a text of the program's version resource.
resource_value() {
  i686-w64-mingw32-windres -i "$1" -O rc | sed -n "s/^ *VALUE \"$2\", \"\\(.*\\)\"\$/\\1/p" | head -n 1
}

credentials=()
if [ -n "$pkcs12" ]; then
  credentials=(-pkcs12 "$pkcs12")
elif [ $signing -eq 1 ]; then
  credentials=(-certs "$cert" -key "$cert_key")
fi
[ -z "$password_file" ] || credentials+=(-readpass "$password_file")
verify_trust=()
[ -z "$ca_file" ] || verify_trust=(-CAfile "$ca_file")

for p in "${PROGRAMS[@]}"; do
  exe=$(basename "$p").exe
  built=$dir/$p.exe
  [ -f "$built" ] || die "the build made no $built"
  if [ $signing -eq 0 ]; then
    cp "$built" "$stage/$exe"
    continue
  fi
  signed=$stage/$exe.signing
  stamp=()
  [ -z "$timestamp" ] || stamp=(-ts "$timestamp")
  if ! log=$(osslsigncode sign "${credentials[@]}" -h sha256 \
      -n "$(resource_value "$built" FileDescription)" "${stamp[@]}" \
      -in "$built" -out "$signed" 2>&1); then
    die "signing $exe failed: $(one_line "$(echo "$log" | grep -v '^[0-9A-F]\{8,\}:error:')" 4)"
  fi
  if ! log=$(osslsigncode verify "${verify_trust[@]}" -require-leaf-hash "sha256:$signer_hash" \
      -in "$signed" 2>&1); then
    die "the signed $exe does not verify$([ -z "$ca_file" ] || echo " against --ca-file '$ca_file'"): $(one_line "$(echo "$log" | grep -i -E 'fail|error|mismatch')" 4)"
  fi
  mv "$signed" "$stage/$exe"
done

commit=$(git -C "$root" describe --always --dirty 2>/dev/null || echo unknown)
{
  echo "Release of update_client and language_chooser (32-bit), built from $commit"
  echo "update server host: $host"
  if [ -n "$update_key" ]; then
    echo "update signing public key: ${update_key,,}"
  else
    echo "update signing public key: none (downloaded programs are started unchecked)"
  fi
  if [ $signing -eq 1 ]; then
    echo "Authenticode signer: $signer_subject"
    echo "Authenticode timestamp: ${timestamp:-none (the signature ends with the certificate)}"
  else
    echo "Authenticode: not signed"
  fi
  for p in "${PROGRAMS[@]}"; do
    exe=$(basename "$p").exe
    file=$stage/$exe
    echo
    echo "$exe"
    echo "  size: $(stat -c %s "$file") bytes"
    # From standard input: sha256sum escapes a name that holds a newline
    # or a backslash, and marks the line with a leading backslash.
    echo "  sha256: $(sha256sum < "$file" | cut -d' ' -f1)"
    echo "  file version: $(resource_value "$file" FileVersion)"
    echo "  company: $(resource_value "$file" CompanyName)"
    echo "  execution level: $(grep -ao 'requestedExecutionLevel level="[A-Za-z]*"' "$file" | sed 's/.*="\(.*\)"/\1/' | paste -sd' ')"
    echo "  imports: $(i686-w64-mingw32-objdump -p "$file" | sed -n 's/^\tDLL Name: *//p' | tr 'A-Z' 'a-z' | paste -sd' ')"
  done
} > "$stage/$FACTS"

# The earlier release steps aside only now, and goes once the new one is in
# its place; what came into the folder during the build stops that.
chmod 755 "$stage"
check_out
if [ -d "$out" ]; then
  old=$(mktemp -d "$out_parent/.$(basename "$out").old.XXXXXX")
  mv "$out" "$old/previous"
fi
if ! mv "$stage" "$out"; then
  [ -z "$old" ] || mv "$old/previous" "$out"
  die "could not move the release into '$out'"
fi
cat "$out/$FACTS"
echo
echo "release folder: $out"
