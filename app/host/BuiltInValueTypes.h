#pragma once
// The seven value types that node fields hold besides Qt's own, known without
// any plug-in: their XML forms inside a project's "input" element and their
// undo-merge tests. Equality is each type's own operator.
//
// Readers never fail: what is missing or unreadable gives a default, and
// curves and gradient stops are brought into shape. Numbers are read and
// written in the C locale; real numbers are written in the shortest text that
// reads back to the same number.
#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QString>
#include <QVariant>

#include <vector>

#include "core/image/CubicBezierSpline.h"
#include "core/plugin/PluginInterface.h"

// The seven in registration order: "curve", "curves", "range", "color",
// "gradient_stops", "resource", "transform_matrix".
Vellora::PluginTypes BuiltInValueTypes();

// The "knot" children of a curve element, in document order, not yet validated.
std::vector<Vellora::CubicBezierSpline::Point> ReadCurveKnots(const QDomNode& element);
// A new element `tag` holding one "knot" (with "x" and "y") per knot.
QDomElement WriteCurveChannel(QDomDocument& document, const QString& tag,
                              const std::vector<Vellora::CubicBezierSpline::Point>& knots);

// Vellora::Curve: "knot" children.
void WriteCurveValue(QDomDocument& document, QDomElement& element, const QVariant& value);
QVariant ReadCurveValue(const QDomNode& element, const QString& pluginVersion, const QString& xmlFormatVersion);
// Vellora::Curves: "rgb", "red", "green" and "blue" children.
void WriteCurvesValue(QDomDocument& document, QDomElement& element, const QVariant& value);
QVariant ReadCurvesValue(const QDomNode& element, const QString& pluginVersion, const QString& xmlFormatVersion);
// Vellora::PrecisionRangeSlider::RangeValue: "left" and "right" children.
void WriteRangeValue(QDomDocument& document, QDomElement& element, const QVariant& value);
QVariant ReadRangeValue(const QDomNode& element, const QString& pluginVersion, const QString& xmlFormatVersion);
// Vellora::Color: the element replaced by one holding "r,g,b,a".
void WriteColorValue(QDomDocument& document, QDomElement& element, const QVariant& value);
QVariant ReadColorValue(const QDomNode& element, const QString& pluginVersion, const QString& xmlFormatVersion);
// Vellora::GradientStops: "stop" children with "offset" and "color".
void WriteGradientStopsValue(QDomDocument& document, QDomElement& element, const QVariant& value);
QVariant ReadGradientStopsValue(const QDomNode& element, const QString& pluginVersion,
                                const QString& xmlFormatVersion);
// Vellora::ResourceId: the element replaced by one holding the id in decimal.
void WriteResourceIdValue(QDomDocument& document, QDomElement& element, const QVariant& value);
QVariant ReadResourceIdValue(const QDomNode& element, const QString& pluginVersion, const QString& xmlFormatVersion);
// Vellora::TransformMatrix: nine "element" children, column by column.
void WriteTransformMatrixValue(QDomDocument& document, QDomElement& element, const QVariant& value);
QVariant ReadTransformMatrixValue(const QDomNode& element, const QString& pluginVersion,
                                  const QString& xmlFormatVersion);

// Knots keep moving the way they moved (CanMergeKnots).
bool CanMergeCurveValue(const QVariant& old, const QVariant& current, const QVariant& next);
// The same on all four curves.
bool CanMergeCurvesValue(const QVariant& old, const QVariant& current, const QVariant& next);
// One end of the range, the same in both edits, keeps moving one way.
bool CanMergeRangeValue(const QVariant& old, const QVariant& current, const QVariant& next);
// At most one stop changes between current and next: its colour, or its
// position moving on the way it moved, with its colour kept.
bool CanMergeGradientStopsValue(const QVariant& old, const QVariant& current, const QVariant& next);
