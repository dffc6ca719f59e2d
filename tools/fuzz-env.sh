# Sourced by the fuzz scripts: fuzz_env <target> exports the sanitizer options a target runs with
# and sets fuzz_flags, the libFuzzer options every run of it takes.
fuzz_env() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  export ASAN_OPTIONS=abort_on_error=0:detect_leaks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # lsan.supp holds what any target may meet; lsan-<target>.supp adds what one target's library
  # alone does. LeakSanitizer reads one file, so the two are joined under build/fuzz.
  local suppressions="$root/tests/fuzz/lsan.supp"
  if [ -f "$root/tests/fuzz/lsan-$1.supp" ]; then
    suppressions="$root/build/fuzz/lsan-$1.supp"
    mkdir -p "$root/build/fuzz"
    cat "$root/tests/fuzz/lsan.supp" "$root/tests/fuzz/lsan-$1.supp" >"$suppressions"
  fi
  export LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0"
  # No reader may allocate much from a few kilobytes of input: a large allocation is a finding.
  fuzz_flags=(-timeout=10 -malloc_limit_mb=64)
  # Targets whose reader costs milliseconds an input (the model-import library on every OBJ and
  # its material library, libzip with the slow unwinder, the whole navigation grid copied and
  # searched, Lua parsing an AI script and ninety AI steps running it) take a fixed fraction of the runs, so CI
  # on two cores stays short; tools/run-fuzz.sh runs them for as long as one likes.
  fuzz_run_divisor=1
  case "$1" in
    obj_mesh) fuzz_run_divisor=10 ;;
    archive) fuzz_run_divisor=4 ;;
    nav_map) fuzz_run_divisor=4 ;;
    ai_script) fuzz_run_divisor=10 ;;
  esac
  # libzip has no frame pointers: only the slow unwinder sees through it to the function the
  # leak suppression names (eight frames reach it, and keep the slow unwinding short).
  # The model-import library has none either: the same for the OBJ reader; and libvorbisfile.
  if [ "$1" = archive ] || [ "$1" = obj_mesh ] || [ "$1" = ogg ]; then
    ASAN_OPTIONS+=:fast_unwind_on_malloc=0:malloc_context_size=8
  fi
}
