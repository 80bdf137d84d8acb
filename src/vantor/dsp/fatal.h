#pragma once
// Ends the process with a message, for a DSP object asked to do what it
// cannot (an unknown filter type, a negative ring capacity). [any]
namespace vantor {
[[noreturn]] void dspFatal(const char* message);
}
