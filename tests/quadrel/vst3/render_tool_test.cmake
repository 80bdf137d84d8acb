# Renders a known input through the test effect with vst3_render and checks
# the output bytes: gain 0.25 (normalized) is a plain gain of 0.5.
file(MAKE_DIRECTORY ${WORK})
# Two frames of 1.0 and -2.0 (little-endian float32), repeated 600 times.
set(frame "0000803f000000c0")
set(hex "")
foreach(i RANGE 1 600)
  string(APPEND hex ${frame})
endforeach()
# CMake cannot write binary directly; let a tiny decoder do it.
execute_process(COMMAND $ENV{ZORVANE_PROGRAM_PYTHON3} -c "import sys,binascii;open(sys.argv[1],'wb').write(binascii.unhexlify(sys.argv[2]))"
                        ${WORK}/in.raw ${hex} RESULT_VARIABLE r)
if(r)
  message(FATAL_ERROR "could not write the input")
endif()
execute_process(COMMAND ${RENDER} --rate 44100 --block 300 --param 0=0.25
                        --save-state ${WORK}/state.bin ${PLUGIN} ${WORK}/in.raw ${WORK}/out.raw
                RESULT_VARIABLE r ERROR_VARIABLE err)
if(r)
  message(FATAL_ERROR "vst3_render failed: ${err}")
endif()
if(NOT err MATCHES "latency 441 samples")
  message(FATAL_ERROR "unexpected latency report: ${err}")
endif()
file(READ ${WORK}/out.raw out HEX)
set(want "")
foreach(i RANGE 1 600)
  string(APPEND want "0000003f000080bf") # 0.5, -1.0
endforeach()
if(NOT out STREQUAL want)
  message(FATAL_ERROR "the output is not the input at half gain")
endif()
# The saved state restores the gain in a second render.
execute_process(COMMAND ${RENDER} --state ${WORK}/state.bin ${PLUGIN} ${WORK}/in.raw ${WORK}/out2.raw
                RESULT_VARIABLE r ERROR_VARIABLE err)
file(READ ${WORK}/out2.raw out2 HEX)
if(r OR NOT out2 STREQUAL want)
  message(FATAL_ERROR "the saved state did not restore the gain: ${err}")
endif()
message(STATUS "vst3_render: 600 frames rendered as expected")
