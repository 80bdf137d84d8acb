/*
 * Registers with the script layer which fields of sixteen widget classes scripts can reach,
 * through one QUADREL_SCRIPT_EXPORTS call per class. Each call names the class, then the base
 * whose exported properties come after its own, then the class's own field names. Three classes
 * build on a class that is itself listed here: UICondKnob and UIImageKnob on UIKnob, and
 * UICondSwitch on UIOnOffSwitch. Every other class names UIElement directly. The header includes
 * the declaration of every widget it lists, besides the macro's own header.
 */
#pragma once
// The script properties of every widget class the editor shows to scripts,
// each class's own fields in the order scripts see them (the "widgets"
// module numbers them in this order), its base named so that inherited
// properties follow. A class that redeclares a base field (the image knob's
// emission bytes) shows only its own.
#include "quadrel/flatwidgets/windowresizer.h"
#include "quadrel/pbrwidgets/imageknob.h"
#include "quadrel/pbrwidgets/knob.h"
#include "quadrel/pbrwidgets/logo.h"
#include "quadrel/pbrwidgets/onoffswitch.h"
#include "quadrel/wren/exports.h"
#include "vantor/gui/clickablevalue.h"
#include "vantor/gui/condknob.h"
#include "vantor/gui/condswitch.h"
#include "vantor/gui/globalhint.h"
#include "vantor/gui/pushradio.h"
#include "vantor/gui/rawlayer.h"
#include "vantor/gui/rawslider.h"
#include "vantor/gui/xycontroller.h"
#include "zorvane/eqview.h"
#include "zorvane/pingpongcontrol.h"
#include "zorvane/taptempo.h"

// Scripts number properties by their place in these lists, so moving a name, or inserting one
// before others, changes the number scripts see for every name after it. UIRawLayer passes no
// fields of its own, so it exposes only what UIElement exports. The name enableSectionOnUse
// appears in the UICondKnob, UICondSwitch and UIPushRadio lists. The UITapTempo list gives its
// seven style fields in the order taptempo.h declares them, from linesColor to borderWidth, so a
// style field added to that header reaches scripts only once it is also named here.
QUADREL_SCRIPT_EXPORTS(quadrel::UIWindowResizer, quadrel::UIElement, color, colorHovered,
                       colorDragged, colorCannotResize, failureDisplayTime)
QUADREL_SCRIPT_EXPORTS(quadrel::UIKnob, quadrel::UIElement, knobRadius, knobDiffuse, knobMaterial,
                       style, emissive, emissiveHovered, emissiveDragged, numLEDs, LEDRadiusMin,
                       LEDRadiusMax, LEDDiffuseLit, LEDDiffuseUnlit, LEDMaterial,
                       LEDDistanceFromCenter, LEDDistanceFromCenterDragged, LEDDepth, hasTrail,
                       litTrailDiffuse, unlitTrailDiffuse, trailRadiusMin, trailRadiusMax,
                       trailOffsetX, trailOffsetY, trailMinAngle, trailBaseAngle, trailMaxAngle,
                       litTrailDiffuseAlt, hasAlternateTrail, animationTimeConstant)
QUADREL_SCRIPT_EXPORTS(quadrel::UICondKnob, quadrel::UIKnob, legacy, enableSectionOnUse,
                       trailDisabled, LEDDiffuseDisabled, litTrailDiffuseDisabled,
                       unlitTrailDiffuseDisabled, litTrailDiffuseAltDisabled, knobDiffuseDisabled)
QUADREL_SCRIPT_EXPORTS(quadrel::UIImageKnob, quadrel::UIKnob, drawToDiffuse, drawToDepth,
                       drawToMaterial, emissive, emissiveHovered, emissiveDragged,
                       oversampleTexture, diffuseInterpolation, depthInterpolation,
                       materialInterpolation)
QUADREL_SCRIPT_EXPORTS(vantor::UIRawSlider, quadrel::UIElement, type, vertical, colorOff,
                       colorTrail, colorDragged, colorHovered, colorDisabled, colorPotentialHandle,
                       trailBase, sensivity, trailWidth, handleRadius, handleRectRatio,
                       handleMarkWidth, colorHandleMark, colorHandleMarkDragged,
                       marginPotentialHandle, handleRadiusHighlighted, animationSpeed)
QUADREL_SCRIPT_EXPORTS(vantor::UIGlobalHint, quadrel::UIElement, holdDuration, textSizePx,
                       textOffsetX, textOffsetY, letterSpacingPx, textColor, textColorError,
                       showDragged, showHovered)
QUADREL_SCRIPT_EXPORTS(quadrel::UIOnOffSwitch, quadrel::UIElement, diffuseOff, diffuseOn, material,
                       animationTimeConstant, depthLow, depthHigh, holeDepth, orientation,
                       drawDepth, drawDiffuse, drawMaterial, drawHole, drawEmissive, borderHorz,
                       borderVert)
QUADREL_SCRIPT_EXPORTS(quadrel::UICondSwitch, quadrel::UIOnOffSwitch, enableSectionOnUse,
                       diffuseDisabledOn, diffuseDisabledOff)
QUADREL_SCRIPT_EXPORTS(quadrel::UIPushRadio, quadrel::UIElement, enableSectionOnUse)
QUADREL_SCRIPT_EXPORTS(vantor::UIClickableValue, quadrel::UIElement, diffuseOff, diffuseOver,
                       pointRadius, alpha, visibleOnlyWhenMouseOver, style)
QUADREL_SCRIPT_EXPORTS(zorvane::UIEQView, quadrel::UIElement, colorSpectrumPeaks, colorSpectrumRMS,
                       rmsDecayTime, peakDecayTime, dataValidity, minimumAnimationDelta,
                       colorEQPoint, colorEQPointHovered, colorEQPointDragged, colorEQPointDisabled,
                       colorEQLine, colorEQLineHovered, colorEQLineDragged, colorEQLineDisabled,
                       eqLineWidth, eqPointRadius, sensivity, disabledAreaColor)
QUADREL_SCRIPT_EXPORTS(vantor::UIXYController, quadrel::UIElement, marginPx, pointColor,
                       pointRadiusPx, pointAlpha, showHighlight, singleAxisDrag,
                       singleAxisLineColor, singleAxisLineAlpha, singleAxisLineWidth,
                       singleAxisLineMargin)
QUADREL_SCRIPT_EXPORTS(vantor::UIRawLayer, quadrel::UIElement)
QUADREL_SCRIPT_EXPORTS(zorvane::UIPingPongPictoControl, quadrel::UIElement, colorOn, colorOff,
                       colorDragged, colorHovered, animationDuration)
QUADREL_SCRIPT_EXPORTS(zorvane::UITapTempo, quadrel::UIElement, linesColor, linesColorDragged,
                       color, colorDragged, colorDisabled, colorHovered, borderWidth)
QUADREL_SCRIPT_EXPORTS(quadrel::UILogo, quadrel::UIElement, animationTimeConstant, defaultEmissive,
                       emissiveOn, emissiveOff)
