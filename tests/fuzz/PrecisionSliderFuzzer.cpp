// Slider texts come from project files: any range and value texts, in both
// number modes, must give a held value that agrees with its text, never
// overflow a conversion, and keep a range slider's ends ordered.
//
// Input: a mode byte, then the minimum, maximum and value texts separated by
// newlines (any further lines are more values).
#include <QByteArray>
#include <QList>

#include <cstdlib>

#include "core/widgets/PrecisionRangeSlider.h"
#include "core/widgets/PrecisionSlider.h"
#include "tests/fuzz/FuzzSupport.h"

using Vellora::PrecisionRangeSlider;
using Vellora::PrecisionSlider;

// Qt's offscreen platform plug-in and fontconfig keep their font and screen
// data until exit; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen\nleak:libfontconfig\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelloraFuzz::initializeWidgets();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto mode = (data[0] & 1) ? PrecisionSlider::Decimal : PrecisionSlider::Integer;
    const auto style = (data[0] & 2) ? PrecisionSlider::Stepper : PrecisionSlider::RangeBar;
    QList<QByteArray> lines = QByteArray(reinterpret_cast<const char*>(data) + 1, int(size - 1)).split('\n');
    while (lines.size() < 3)
        lines.append(QByteArray());
    const QString minimum = QString::fromUtf8(lines[0]);
    const QString maximum = QString::fromUtf8(lines[1]);

    PrecisionSlider slider("Fuzz", minimum, maximum, QString::fromUtf8(lines[2]), mode, style);
    for (int i = 2; i < lines.size(); ++i) {
        slider.setValue(QString::fromUtf8(lines[i]));
        slider.setRange(maximum, QString::fromUtf8(lines[i]));
        if (mode == PrecisionSlider::Integer) {
            bool ok = false;
            const qlonglong shown = slider.valueAsString().toLongLong(&ok);
            if (!ok || shown != slider.valueAsInt64())
                std::abort();
        } else if (slider.valueAsString() != QString::number(slider.valueAsDouble(), 'g', 6)) {
            std::abort();
        }
        (void)slider.minimumSizeHint();
    }

    PrecisionRangeSlider range("Fuzz", minimum, maximum, QString::fromUtf8(lines[2]), QString::fromUtf8(lines.last()));
    range.setValue(QString::fromUtf8(lines.last()), QString::fromUtf8(lines[2]));
    const PrecisionRangeSlider::RangeValue value = range.value();
    bool leftOk = false, rightOk = false;
    if (value.left.toLongLong(&leftOk) > value.right.toLongLong(&rightOk) || !leftOk || !rightOk)
        std::abort();
    return 0;
}
