#pragma once
// The script properties of the editor's own widgets, in the order scripts
// see them (the "widgets" module numbers them in this order).
#include "quadrel/wren/exports.h"
#include "zorvane/eqview.h"
#include "zorvane/pingpongcontrol.h"
#include "zorvane/taptempo.h"

QUADREL_SCRIPT_EXPORTS(zorvane::UIEQView, quadrel::UIElement, colorSpectrumPeaks, colorSpectrumRMS,
                       rmsDecayTime, peakDecayTime, dataValidity, minimumAnimationDelta,
                       colorEQPoint, colorEQPointHovered, colorEQPointDragged, colorEQPointDisabled,
                       colorEQLine, colorEQLineHovered, colorEQLineDragged, colorEQLineDisabled,
                       eqLineWidth, eqPointRadius, sensivity, disabledAreaColor)
QUADREL_SCRIPT_EXPORTS(zorvane::UIPingPongPictoControl, quadrel::UIElement, colorOn, colorOff,
                       colorDragged, colorHovered, animationDuration)
QUADREL_SCRIPT_EXPORTS(zorvane::UITapTempo, quadrel::UIElement, linesColor, linesColorDragged,
                       color, colorDragged, colorDisabled, colorHovered, borderWidth)
