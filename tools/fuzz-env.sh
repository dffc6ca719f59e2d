# Sourced by the fuzz scripts: fuzz_env <target> exports the sanitizer options a target runs with
# and sets fuzz_flags, the libFuzzer options every run of it takes.
fuzz_env() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  export ASAN_OPTIONS=abort_on_error=0:detect_leaks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan.supp:print_suppressions=0"
  # No reader may allocate much from a few kilobytes of input: a large allocation is a finding.
  fuzz_flags=(-timeout=10 -malloc_limit_mb=64)
  # libzip has no frame pointers: only the slow unwinder sees through it to the function the
  # leak suppression names (eight frames reach it, and keep the slow unwinding short).
  # The model-import library has none either: the same for the OBJ reader.
  if [ "$1" = archive ] || [ "$1" = obj_mesh ]; then
    ASAN_OPTIONS+=:fast_unwind_on_malloc=0:malloc_context_size=8
  fi
}
