/*
 * Holds the editor's widget classes as a constant table of class names and space-separated
 * "name:type" strings. editorProperties splits one row into (name, ScriptPropertyType) pairs, and
 * editorClass finds a row by its script name. The exports tests feed these pairs, class by class
 * in table order, into export entries built by hand. So both the row order and the word order
 * within each string decide the indices the generated module text contains.
 */
#pragma once
// The registry the editor's 49 script-visible widget fields give: its 16
// classes in registration order, each with its properties in order as
// "name:type" (r RGBA, f float, d double, i int, B ubyte, H ushort,
// b bool). The generated "widgets" indices depend on exactly this.
#include "quadrel/wren/exports.h"

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quadrel::test {

// One registry row. In kEditorRegistry both members point at string literals, so a row can be
// copied or returned by address without owning anything.
struct EditorClass {
  // The script class name, matched exactly by editorClass.
  const char* name;
  // Space-separated words, each a property name, a colon and one type letter; the string is empty
  // for a class without properties.
  const char* properties;
};

// clang-format off
inline constexpr EditorClass kEditorRegistry[] = {
    {"UIWindowResizer", "color:r colorHovered:r colorDragged:r colorCannotResize:r failureDisplayTime:f"},
    {"UIKnob", "knobRadius:f knobDiffuse:r knobMaterial:r style:i emissive:B emissiveHovered:B emissiveDragged:B numLEDs:i LEDRadiusMin:f LEDRadiusMax:f LEDDiffuseLit:r LEDDiffuseUnlit:r LEDMaterial:r LEDDistanceFromCenter:f LEDDistanceFromCenterDragged:f LEDDepth:H hasTrail:b litTrailDiffuse:r unlitTrailDiffuse:r trailRadiusMin:f trailRadiusMax:f trailOffsetX:f trailOffsetY:f trailMinAngle:f trailBaseAngle:f trailMaxAngle:f litTrailDiffuseAlt:r hasAlternateTrail:b animationTimeConstant:f"},
    {"UICondKnob", "legacy:b enableSectionOnUse:b trailDisabled:r LEDDiffuseDisabled:r litTrailDiffuseDisabled:r unlitTrailDiffuseDisabled:r litTrailDiffuseAltDisabled:r knobDiffuseDisabled:r knobRadius:f knobDiffuse:r knobMaterial:r style:i emissive:B emissiveHovered:B emissiveDragged:B numLEDs:i LEDRadiusMin:f LEDRadiusMax:f LEDDiffuseLit:r LEDDiffuseUnlit:r LEDMaterial:r LEDDistanceFromCenter:f LEDDistanceFromCenterDragged:f LEDDepth:H hasTrail:b litTrailDiffuse:r unlitTrailDiffuse:r trailRadiusMin:f trailRadiusMax:f trailOffsetX:f trailOffsetY:f trailMinAngle:f trailBaseAngle:f trailMaxAngle:f litTrailDiffuseAlt:r hasAlternateTrail:b animationTimeConstant:f"},
    {"UIImageKnob", "drawToDiffuse:b drawToDepth:b drawToMaterial:b emissive:B emissiveHovered:B emissiveDragged:B oversampleTexture:f diffuseInterpolation:i depthInterpolation:i materialInterpolation:i knobRadius:f knobDiffuse:r knobMaterial:r style:i numLEDs:i LEDRadiusMin:f LEDRadiusMax:f LEDDiffuseLit:r LEDDiffuseUnlit:r LEDMaterial:r LEDDistanceFromCenter:f LEDDistanceFromCenterDragged:f LEDDepth:H hasTrail:b litTrailDiffuse:r unlitTrailDiffuse:r trailRadiusMin:f trailRadiusMax:f trailOffsetX:f trailOffsetY:f trailMinAngle:f trailBaseAngle:f trailMaxAngle:f litTrailDiffuseAlt:r hasAlternateTrail:b animationTimeConstant:f"},
    {"UIRawSlider", "type:i vertical:b colorOff:r colorTrail:r colorDragged:r colorHovered:r colorDisabled:r colorPotentialHandle:r trailBase:f sensivity:f trailWidth:f handleRadius:f handleRectRatio:f handleMarkWidth:f colorHandleMark:r colorHandleMarkDragged:r marginPotentialHandle:f handleRadiusHighlighted:f animationSpeed:f"},
    {"UIGlobalHint", "holdDuration:d textSizePx:f textOffsetX:f textOffsetY:f letterSpacingPx:f textColor:r textColorError:r showDragged:b showHovered:b"},
    {"UIOnOffSwitch", "diffuseOff:r diffuseOn:r material:r animationTimeConstant:f depthLow:H depthHigh:H holeDepth:H orientation:i drawDepth:b drawDiffuse:b drawMaterial:b drawHole:b drawEmissive:b borderHorz:f borderVert:f"},
    {"UICondSwitch", "enableSectionOnUse:b diffuseDisabledOn:r diffuseDisabledOff:r diffuseOff:r diffuseOn:r material:r animationTimeConstant:f depthLow:H depthHigh:H holeDepth:H orientation:i drawDepth:b drawDiffuse:b drawMaterial:b drawHole:b drawEmissive:b borderHorz:f borderVert:f"},
    {"UIPushRadio", "enableSectionOnUse:b"},
    {"UIClickableValue", "diffuseOff:r diffuseOver:r pointRadius:f alpha:f visibleOnlyWhenMouseOver:b style:i"},
    {"UIEQView", "colorSpectrumPeaks:r colorSpectrumRMS:r rmsDecayTime:f peakDecayTime:f dataValidity:f minimumAnimationDelta:f colorEQPoint:r colorEQPointHovered:r colorEQPointDragged:r colorEQPointDisabled:r colorEQLine:r colorEQLineHovered:r colorEQLineDragged:r colorEQLineDisabled:r eqLineWidth:f eqPointRadius:f sensivity:f disabledAreaColor:r"},
    {"UIXYController", "marginPx:f pointColor:r pointRadiusPx:f pointAlpha:f showHighlight:b singleAxisDrag:b singleAxisLineColor:r singleAxisLineAlpha:f singleAxisLineWidth:f singleAxisLineMargin:f"},
    {"UIRawLayer", ""},
    {"UIPingPongPictoControl", "colorOn:r colorOff:r colorDragged:r colorHovered:r animationDuration:f"},
    {"UITapTempo", "linesColor:r linesColorDragged:r color:r colorDragged:r colorDisabled:r colorHovered:r borderWidth:f"},
    {"UILogo", "animationTimeConstant:f defaultEmissive:B emissiveOn:B emissiveOff:B"},
};
// clang-format on

// The properties of one class as (name, type).
inline std::vector<std::pair<std::string, ScriptPropertyType>> editorProperties(
    const EditorClass& c) {
  // Pairs are appended in the order the words appear, so position in this list is the property's
  // index within its class.
  std::vector<std::pair<std::string, ScriptPropertyType>> list;
  // Extraction splits on whitespace only, so an empty properties string, as for UIRawLayer, yields
  // no words and an empty list.
  std::istringstream words(c.properties);
  std::string word;
  while (words >> word) {
    const size_t colon = word.find(':');
    // Boolean is the starting value, so both 'b' and any letter the switch does not list end up as
    // boolean.
    ScriptPropertyType type = ScriptPropertyType::boolean;
    // Only the single character right after the colon is read: "LEDDepth:H" gives uint16, and any
    // further characters are ignored.
    switch (word[colon + 1]) {
    case 'r': type = ScriptPropertyType::rgba; break;
    case 'f': type = ScriptPropertyType::float32; break;
    case 'd': type = ScriptPropertyType::float64; break;
    case 'i': type = ScriptPropertyType::int32; break;
    case 'B': type = ScriptPropertyType::ubyte; break;
    case 'H': type = ScriptPropertyType::uint16; break;
    default: break;
    }
    // The name is everything before the colon: "knobRadius:f" becomes ("knobRadius", float32).
    list.emplace_back(word.substr(0, colon), type);
  }
  return list;
}

// The registry entry of the editor class of that script name, or null.
inline const EditorClass* editorClass(const char* name) {
  // This is a linear scan with an exact, case-sensitive comparison, and the first row whose name
  // matches is returned.
  for (const EditorClass& c : kEditorRegistry)
    if (std::string(c.name) == name)
      return &c;
  // No row carries that name, so callers must check for null before using the result.
  return nullptr;
}

} // namespace quadrel::test
