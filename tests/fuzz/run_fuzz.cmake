# Runs a fuzz target for a bounded time on a fresh copy of its seed corpus,
# so every run starts from the same inputs and leaves the source tree
# untouched. Crash inputs land in WORK/artifacts.
#   cmake -DFUZZER=... -DSEEDS_TOOL=... -DFIXTURES=... -DWORK=... -DSECONDS=60 -P run_fuzz.cmake
#   cmake -DFUZZER=... -DSEEDS_DIR=... -DWORK=... -DSECONDS=60 -P run_fuzz.cmake
file(REMOVE_RECURSE ${WORK}/corpus)
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
if(SEEDS_DIR)
  file(GLOB seeds ${SEEDS_DIR}/*)
  file(COPY ${seeds} DESTINATION ${WORK}/corpus)
else()
  execute_process(COMMAND ${SEEDS_TOOL} ${FIXTURES} ${WORK}/corpus RESULT_VARIABLE seeds_rc)
  if(NOT seeds_rc EQUAL 0)
    message(FATAL_ERROR "could not write the seed corpus")
  endif()
endif()
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
          -max_len=4096 -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/
          ${WORK}/corpus
  RESULT_VARIABLE fuzz_rc)
if(NOT fuzz_rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a failure (exit ${fuzz_rc}); inputs in ${WORK}/artifacts")
endif()
