# Sourced by the fuzz scripts: fuzz_env <target> exports the sanitizer options a target runs with
# and sets fuzz_flags, the libFuzzer options every run of it takes; fuzz_build (when set) names
# the build folder whose targets run (build/fuzz by default). fuzz_probe says whether clang++
# with its libFuzzer runtime (and python3, for the seeds) is here, printing why not when it isn't.
fuzz_probe() {
  if ! command -v clang++ >/dev/null || ! command -v python3 >/dev/null; then
    echo "fuzz targets skipped: clang++ or python3 is not installed"
    return 1
  fi
  local probe status=0
  probe=$(mktemp -d)
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" 2>/dev/null || status=$?
  rm -rf "$probe"
  if [ "$status" -ne 0 ]; then
    echo "fuzz targets skipped: clang++ has no libFuzzer runtime (package libclang-rt-dev)"
    return 1
  fi
}

fuzz_env() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  export ASAN_OPTIONS=abort_on_error=0:detect_leaks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # lsan.supp holds what any target may meet; lsan-<target>.supp adds what one target's library
  # alone does. LeakSanitizer reads one file, so the two are joined under build/fuzz.
  local suppressions="$root/tests/fuzz/lsan.supp"
  if [ -f "$root/tests/fuzz/lsan-$1.supp" ]; then
    local folder=${fuzz_build:-$root/build/fuzz}
    suppressions="$folder/lsan-$1.supp"
    mkdir -p "$folder"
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
