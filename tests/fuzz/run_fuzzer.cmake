# Runs one libFuzzer target for a bounded time on a fresh copy of its starting
# corpus (new inputs go into the copy, never into the source tree), with the
# inputs kept from earlier faults as a second, read-only corpus.  Fails when
# the fuzzer reports a fault; the input that found it is left in WORK.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(GLOB starts ${STARTS}/*)
if(starts)
  file(COPY ${starts} DESTINATION ${WORK}/corpus)
endif()
set(corpora ${WORK}/corpus)
if(IS_DIRECTORY ${CRASHES})
  list(APPEND corpora ${CRASHES})
endif()
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -max_len=${MAX_LEN}
          -rss_limit_mb=2048 -print_final_stats=1
          -artifact_prefix=${WORK}/artifacts/ ${corpora}
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(GLOB found ${WORK}/artifacts/*)
  message(FATAL_ERROR "fuzzer ${FUZZER} failed (${status}); inputs: ${found}")
endif()
