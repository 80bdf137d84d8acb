#pragma once
// Everything of the VST3 binary interface that this adapter uses.
#include "quadrel/vst3/abi_base.h"
#include "quadrel/vst3/abi_component.h"
#include "quadrel/vst3/abi_controller.h"
#include "quadrel/vst3/abi_factory.h"
#include "quadrel/vst3/abi_processor.h"
#include "quadrel/vst3/abi_view.h"
