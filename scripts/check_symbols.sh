#!/usr/bin/env bash
# Fails when the static library defines a global symbol that an application linking it
# could clash with. The library exports CMVDeviceHandler, the router CVQMsgRouter, the log
# CVLog and the window calls MVCreateWindow and MVDestroyWindow; everything else of its
# own lives in namespace mvdh or has internal linkage. What the compiler makes of those
# names (vtables, typeinfo, guard variables, thunks, statics of inline functions) belongs
# to them. Weak copies of the standard library's templates and inline functions (placement
# new, unoptimised) are the compiler's, not the library's, and so are the runtime's weak
# references (DW.ref.*), clang's __clang_call_terminate and the typeinfo of types that are
# not classes (function types, which UBSan's function check asks for, pointers, built-in
# types).
#
#   scripts/check_symbols.sh path/to/libmvdevicehandler.a
# NM names the nm to use (default nm).
set -euo pipefail
lib=${1:?usage: check_symbols.sh libmvdevicehandler.a}
nm=${NM:-nm}
[[ -f $lib ]] || { echo "check_symbols: no library '$lib'" >&2; exit 2; }

# Itanium-mangled names, after _Z and any special-name prefix: the first component of the
# name, nested (N...) or not, or of the function a local static belongs to (Z...).
special='(T[VTISWH]|G[VR]|Th(n?[0-9]+)_|Tv(n?[0-9]+)_(n?[0-9]+)_)*'
qualifiers='Z?N?[rVKRO]*'
own="^_Z${special}${qualifiers}(4mvdh|16CMVDeviceHandler|12CVQMsgRouter|5CVLog)"
exported="^_Z(14MVCreateWindow|15MVDestroyWindow)[^0-9]"
standard="^_Z(${special}${qualifiers}(S[tabsiod]|9__gnu_cxx)|n[wa]|d[la])"
unnamed_type="^_ZT[IS][^0-9NSZ]"

demangle() {
  if command -v c++filt >/dev/null; then c++filt; else cat; fi
}

# Every defined external symbol, once: "TYPE NAME".
symbols=$("$nm" -g --defined-only "$lib" | awk 'NF == 3 { print $2, $3 }' | sort -u)
[[ -n $symbols ]] || { echo "check_symbols: '$lib' defines no symbols" >&2; exit 2; }

bad=$(while read -r type symbol; do
  # AddressSanitizer's indicator of a global variable stands for that variable.
  name=${symbol#__odr_asan.}
  name=${name#__odr_asan_gen_}
  [[ $name =~ $own || $name =~ $exported ]] && continue
  case $type in
    W | V | u)
      [[ $name =~ $standard || $name =~ $unnamed_type ]] && continue
      [[ $name == DW.ref.* || $name == __clang_call_terminate ]] && continue
      ;;
  esac
  echo "$type $name"
done <<<"$symbols")

if [[ -n $bad ]]; then
  echo "check_symbols: $lib defines global symbols outside namespace mvdh and the" \
       "exported interface:" >&2
  demangle <<<"$bad" >&2
  exit 1
fi
echo "check_symbols: $(wc -l <<<"$symbols") global symbols, all in namespace mvdh," \
     "the exported interface or the standard library"
