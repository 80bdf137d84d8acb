# Writes the factory bank as a byte array: cmake -DINPUT=bank.fxb -DOUTPUT=out.cpp -P embed_bank.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp "// Generated from factory.fxb; do not edit.
#include \"zorvane/main.h\"

namespace zorvane {

namespace {
const uint8_t kFactoryBank[${size}] = {
  ${bytes}
};
} // namespace

const uint8_t* ZorvaneClient::factoryBank() { return kFactoryBank; }
size_t ZorvaneClient::factoryBankSize() { return sizeof(kFactoryBank); }

} // namespace zorvane
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
