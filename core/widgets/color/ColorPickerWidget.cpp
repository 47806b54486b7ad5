/*
 * Keeps ten sliders and a colour disc in step. The RGB sliders are the hub: an edit on the HSL or
 * CIELab page or on the disc is converted into them, and valueChanged is built from them plus the
 * alpha slider. The converting slots write with the colour sliders' signals blocked, otherwise
 * each write would start another conversion. The announcing slot is connected after the converting
 * one, so it reads finished values. Lab values go through two Little CMS transforms, made on
 * demand. The eye dropper grabs mouse and keyboard and is driven by an event filter until a button
 * release or a key ends it.
 */
#include "core/widgets/color/ColorPickerWidget.h"

#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <lcms2.h>

#include <algorithm>
#include <vector>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/widgets/color/HslConversion_p.h"
#include "core/widgets/PrecisionSlider.h"
#include "core/widgets/color/RadialColorPickerWidget.h"

namespace Vellora {

namespace {

// Transforms older than this (measured between two uses) are made anew, so
// a changed display profile is picked up after a pause.
constexpr qint64 TransformReuseMilliseconds = 9999;

PrecisionSlider* IntegerSlider(const QString& name, const QString& value, QWidget* parent)
{
    auto* slider = new PrecisionSlider(name, QStringLiteral("0"), QStringLiteral("65535"), value,
                                       PrecisionSlider::Integer, PrecisionSlider::RangeBar, parent);
    slider->setObjectName(name);
    return slider;
}

PrecisionSlider* DecimalSlider(const QString& name, const QString& maximum, const QString& value, QWidget* parent)
{
    auto* slider = new PrecisionSlider(name, QStringLiteral("0"), maximum, value, PrecisionSlider::Decimal,
                                       PrecisionSlider::RangeBar, parent);
    slider->setObjectName(name);
    return slider;
}

// Keeps the low 16 bits: 65535 stays 65535, while 65536 would wrap to 0. The sliders' range of 0
// to 65535 fits exactly.
unsigned short Value16(const PrecisionSlider* slider) { return (unsigned short)(slider->valueAsInt64() & 0xFFFF); }

void SetInteger(PrecisionSlider* slider, int value) { slider->setValue(QString::number(value)); }

// Six significant digits survive the trip through text: 123.456789 is set as "123.457".
void SetDecimal(PrecisionSlider* slider, double value) { slider->setValue(QString::number(value, 'g', 6)); }

QColor ColorFrom16(const cmsUInt16Number* rgb)
{
    return QColor::fromRgbF(rgb[0] / 65535.0, rgb[1] / 65535.0, rgb[2] / 65535.0, 1.0);
}

// All three arguments are fractions, the hue too. Clamped because QColor gives an invalid colour
// for components outside 0 to 1.
QColor FromHslF(double h, double s, double l)
{
    return QColor::fromHslF(std::clamp(h, 0.0, 1.0), std::clamp(s, 0.0, 1.0), std::clamp(l, 0.0, 1.0));
}

} // namespace

ColorPickerWidget::ColorPickerWidget(QWidget* parent, unsigned short red, unsigned short green, unsigned short blue,
                                     unsigned short alpha, bool alphaSliderShown)
    : QWidget(parent)
{
    setBackgroundRole(QPalette::Window);
    // The disc and the page stack come first: the combo box connects to the stack as it is
    // created, and filling the pages later updates the disc.
    m_radial = new RadialColorPickerWidget(this);
    m_pages = new QStackedWidget(this);
    m_colorspaceComboBox = createColorspaceComboBox();

    QWidget* rgbPage = createRGBPage(red, green, blue);
    // Gives this page back a real size policy after createRGBPage set it to Ignored. The other two
    // pages stay Ignored, so the stack takes its size hint from the RGB page alone.
    rgbPage->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    // The order of the pages must match both the ColorSpacePage values and the combo box entries,
    // since the same index is used for all three.
    m_pages->addWidget(rgbPage);
    m_pages->addWidget(createHSLPage());
    m_pages->addWidget(createCIELabPage());

    // Reads sliders of all three pages, so it can only run once they all exist.
    updateSliderGradients();

    auto* alphaRow = new QWidget(this);
    alphaRow->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    auto* alphaLayout = new QVBoxLayout(alphaRow);
    m_alpha = IntegerSlider(QStringLiteral("Alpha"), QString::number(alpha), alphaRow);
    m_alpha->setHidden(!alphaSliderShown);
    alphaLayout->addWidget(m_alpha);
    // The pages' default margins, without the gaps between the pages and the alpha row.
    const QMargins margins = rgbPage->layout()->contentsMargins();
    alphaLayout->setContentsMargins(margins.left(), 0, margins.right(), alphaSliderShown ? margins.bottom() : 0);
    for (int i = 0; i < m_pages->count(); ++i)
        m_pages->widget(i)->layout()->setContentsMargins(margins.left(), margins.top(), margins.right(), 0);

    m_eyeDropperButton = new QPushButton(QStringLiteral("Eye Dropper"), this);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_radial);
    m_layout->addWidget(m_colorspaceComboBox);
    m_layout->addWidget(m_pages);
    m_layout->addWidget(alphaRow);
    m_layout->addWidget(m_eyeDropperButton);

    // Qt calls slots in the order of connection: radialChanged first brings the RGB sliders up to
    // date, then signalValueChanged reads them. Swapped, the previous colour would be announced.
    connect(m_radial, &RadialColorPickerWidget::changed, this, &ColorPickerWidget::radialChanged);
    connect(m_radial, &RadialColorPickerWidget::changed, this, &ColorPickerWidget::signalValueChanged);
    connect(m_alpha, qOverload<int64_t>(&PrecisionSlider::valueChanged), this, &ColorPickerWidget::signalValueChanged);
    connect(m_eyeDropperButton, &QPushButton::clicked, this, &ColorPickerWidget::beginEyeDropper);

    // The sliders read "slider.css" themselves.
    rgbChanged();
}

// Calls releaseGrabs and not endEyeDropper, so no completion signal is sent during destruction and
// the earlier grabbers do not get their grabs back. The transforms are Little CMS handles outside
// Qt's ownership and must be deleted by hand.
ColorPickerWidget::~ColorPickerWidget()
{
    // A widget other than the picker may hold the grabs; it must not keep them.
    if (m_eyeDropperActive)
        releaseGrabs();
    deleteTransforms();
}

QComboBox* ColorPickerWidget::createColorspaceComboBox()
{
    auto* comboBox = new QComboBox(this);
    comboBox->setObjectName(QStringLiteral("colorspace"));
    // Parented to the combo box, so each replaced box takes its delegate with it.
    comboBox->setItemDelegate(new QStyledItemDelegate(comboBox));
    comboBox->addItems({QStringLiteral("RGB"), QStringLiteral("HSL"), QStringLiteral("CIELab")});
    // The page switches first, then the combo box is replaced.
    connect(comboBox, qOverload<int>(&QComboBox::activated), m_pages, &QStackedWidget::setCurrentIndex);
    // Both signals come only from a user's choice. Setting the index in code switches no page and
    // replaces no box, which is why setColorSpacePage sets the stack itself and why the new box
    // can be given its index without starting another replacement.
    connect(comboBox, &QComboBox::textActivated, this, &ColorPickerWidget::replaceColorspaceComboBox);
    return comboBox;
}

QWidget* ColorPickerWidget::createRGBPage(unsigned short red, unsigned short green, unsigned short blue)
{
    auto* page = new QWidget;
    // An Ignored page adds nothing to the size hint of the stack. The constructor lifts this for
    // the RGB page.
    page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* layout = new QVBoxLayout(page);
    // The start values are passed in before any signal is connected, so building the page
    // announces nothing.
    m_red = IntegerSlider(QStringLiteral("Red"), QString::number(red), page);
    m_green = IntegerSlider(QStringLiteral("Green"), QString::number(green), page);
    m_blue = IntegerSlider(QStringLiteral("Blue"), QString::number(blue), page);
    for (PrecisionSlider* slider : {m_red, m_green, m_blue}) {
        layout->addWidget(slider, 0, Qt::AlignTop);
        // Every page updates before the one announcement.
        connect(slider, qOverload<int64_t>(&PrecisionSlider::valueChanged), this, &ColorPickerWidget::rgbChanged);
        connect(slider, qOverload<int64_t>(&PrecisionSlider::valueChanged), this,
                &ColorPickerWidget::signalValueChanged);
    }
    return page;
}

QWidget* ColorPickerWidget::createHSLPage()
{
    auto* page = new QWidget;
    page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* layout = new QVBoxLayout(page);
    // Hue runs in degrees, saturation and lightness from 0 to 1. The start values are placeholders
    // until the constructor's closing rgbChanged derives them from the RGB sliders.
    m_hue = DecimalSlider(QStringLiteral("Hue"), QStringLiteral("360"), QStringLiteral("0"), page);
    m_saturation = DecimalSlider(QStringLiteral("Saturation"), QStringLiteral("1"), QStringLiteral("0"), page);
    m_lightness = DecimalSlider(QStringLiteral("Lightness"), QStringLiteral("1"), QStringLiteral("1"), page);
    for (PrecisionSlider* slider : {m_hue, m_saturation, m_lightness}) {
        layout->addWidget(slider, 0, Qt::AlignTop);
        connect(slider, qOverload<double>(&PrecisionSlider::valueChanged), this, &ColorPickerWidget::hslChanged);
        connect(slider, qOverload<double>(&PrecisionSlider::valueChanged), this,
                &ColorPickerWidget::signalValueChanged);
    }
    return page;
}

QWidget* ColorPickerWidget::createCIELabPage()
{
    auto* page = new QWidget;
    page->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* layout = new QVBoxLayout(page);
    // These start values stay only if no Lab transform can be made; otherwise the constructor's
    // rgbChanged overwrites them.
    m_labL = IntegerSlider(QStringLiteral("L"), QStringLiteral("65535"), page);
    m_labA = IntegerSlider(QStringLiteral("a"), QStringLiteral("32896"), page);
    m_labB = IntegerSlider(QStringLiteral("b"), QStringLiteral("32896"), page);
    for (PrecisionSlider* slider : {m_labL, m_labA, m_labB}) {
        layout->addWidget(slider, 0, Qt::AlignTop);
        connect(slider, qOverload<int64_t>(&PrecisionSlider::valueChanged), this, &ColorPickerWidget::cieLabChanged);
        connect(slider, qOverload<int64_t>(&PrecisionSlider::valueChanged), this,
                &ColorPickerWidget::signalValueChanged);
    }
    return page;
}

void ColorPickerWidget::setUserData(const QVariant& userData) { m_userData = userData; }

ColorPickerWidget::ColorSpacePage ColorPickerWidget::colorSpacePage() const
{
    const int index = m_colorspaceComboBox->currentIndex();
    // Any index other than HSL or CIELab, including -1 for no selection, counts as RGB.
    return index == HSL ? HSL : index == CIELab ? CIELab : RGB;
}

void ColorPickerWidget::setColorSpacePage(ColorSpacePage page)
{
    m_pages->setCurrentIndex(page == HSL ? HSL : page == CIELab ? CIELab : RGB);
    // Follows the stack rather than the argument, so box and page cannot differ.
    m_colorspaceComboBox->setCurrentIndex(m_pages->currentIndex());
}

// Held weakly: if the widget is destroyed, the next run falls back to the picker. A change during
// a run takes effect with the next one, because the running one keeps its own pointer.
void ColorPickerWidget::setGrabMouseAndKeyboardWidget(QWidget* widget) { m_grabWidget = widget; }

void ColorPickerWidget::replaceColorspaceComboBox()
{
    // The combo box is replaced by a fresh one after every choice; keyboard
    // focus and the tab order move over to the new one.
    QWidget* previous = m_colorspaceComboBox->previousInFocusChain();
    // Steps back over widgets that take no focus, as they are no use as a tab stop. The focus
    // chain is a ring, so the walk also ends on coming round to the combo box itself.
    while (previous && previous != m_colorspaceComboBox && previous->focusPolicy() == Qt::NoFocus)
        previous = previous->previousInFocusChain();
    // Guarded, because the widget may be gone when the timer below fires.
    const QPointer<QWidget> tabPredecessor = previous;

    QComboBox* old = m_colorspaceComboBox;
    m_layout->removeWidget(old);
    const int index = old->currentIndex();
    old->hide();
    // Deferred: this runs inside the old combo box's own signal.
    old->deleteLater();

    m_colorspaceComboBox = createColorspaceComboBox();
    m_colorspaceComboBox->setCurrentIndex(index);
    // Position 1 is the old box's place, right below the disc.
    m_layout->insertWidget(1, m_colorspaceComboBox);

    // With the picker as context object, neither timer fires after its destruction. Both read the
    // member when they fire, so after a second quick replacement they act on the newest box.
    QTimer::singleShot(30, this, [this, tabPredecessor]() {
        if (tabPredecessor && tabPredecessor != m_colorspaceComboBox)
            QWidget::setTabOrder(tabPredecessor, m_colorspaceComboBox);
    });
    // Later than the timer above, so that the tab order is settled before focus arrives.
    QTimer::singleShot(60, this, [this]() { m_colorspaceComboBox->setFocus(Qt::OtherFocusReason); });
}

// Counts the nesting. For example, an outer slot raises the depth to 1 and an inner one to 2; the
// inner release returns it to 1 and the sliders stay silent; the outer release reaches 0 and they
// speak again. Calls must come in pairs, and a surplus release is held at 0. The alpha slider and
// the disc are not covered.
void ColorPickerWidget::blockColorSpaceFieldSignals(bool block)
{
    // Slots may nest (the alpha slider and the radial picker stay live, and a
    // colour button feeds every change back into setColor): an inner release
    // must not unblock an outer slot that is still writing.
    m_blockDepth = std::max(0, m_blockDepth + (block ? 1 : -1));
    const bool blocked = m_blockDepth > 0;
    for (PrecisionSlider* slider : {m_red, m_green, m_blue, m_hue, m_saturation, m_lightness, m_labL, m_labA, m_labB})
        slider->blockSignals(blocked);
}

// The RGB sliders are the source here and are not written, so what the user entered is not altered
// by a round trip through another colour space.
void ColorPickerWidget::rgbChanged()
{
    blockColorSpaceFieldSignals(true);
    updateHSL();
    updateCIELab();
    blockColorSpaceFieldSignals(false);
    updateSliderGradients();
}

// Leaves the HSL sliders alone instead of calling updateHSL. Recomputing them from RGB would lose
// information: at saturation 0 the RGB value is a grey, which no longer tells the hue.
void ColorPickerWidget::hslChanged()
{
    blockColorSpaceFieldSignals(true);
    const double h = m_hue->valueAsDouble(), s = m_saturation->valueAsDouble(), l = m_lightness->valueAsDouble();
    const HslDetail::Rgb16 rgb = HslDetail::HslToRgb16(h, s, l);
    SetInteger(m_red, rgb[0]);
    SetInteger(m_green, rgb[1]);
    SetInteger(m_blue, rgb[2]);
    // Must follow the three writes above, since it reads the RGB sliders.
    updateCIELab();
    m_radial->setColor(h, s, l);
    blockColorSpaceFieldSignals(false);
    updateSliderGradients();
}

// The Lab sliders are not written back. A Lab value the display cannot show is clipped in RGB, and
// reading it back would move the slider under the user's hand. Without transforms the RGB sliders
// keep their values.
void ColorPickerWidget::cieLabChanged()
{
    blockColorSpaceFieldSignals(true);
    if (prepareTransforms()) {
        const cmsUInt16Number lab[3] = {Value16(m_labL), Value16(m_labA), Value16(m_labB)};
        cmsUInt16Number rgb[3] = {0, 0, 0};
        cmsDoTransform(m_labToDisplay, lab, rgb, 1);
        SetInteger(m_red, rgb[0]);
        SetInteger(m_green, rgb[1]);
        SetInteger(m_blue, rgb[2]);
    }
    // Takes the new RGB values just written, so HSL and the disc follow the Lab edit.
    updateHSL();
    blockColorSpaceFieldSignals(false);
    updateSliderGradients();
}

// Copies the disc's colour into the HSL sliders silently and then lets hslChanged do the rest, as
// if those sliders had been moved. Hue, saturation and lightness use the sliders' own units.
void ColorPickerWidget::radialChanged()
{
    double h = 0.0, s = 0.0, l = 0.0;
    m_radial->color(h, s, l);
    blockColorSpaceFieldSignals(true);
    SetDecimal(m_hue, h);
    SetDecimal(m_saturation, s);
    SetDecimal(m_lightness, l);
    blockColorSpaceFieldSignals(false);
    hslChanged();
}

// Silent for the nine colour sliders, but not for alpha. A changed alpha runs signalValueChanged
// in the middle of this method, before HSL and Lab are updated.
void ColorPickerWidget::setColor(const Color& color)
{
    blockColorSpaceFieldSignals(true);
    // Written before the alpha, because the announcement a new alpha sets off reads these three
    // sliders.
    SetInteger(m_red, color.r);
    SetInteger(m_green, color.g);
    SetInteger(m_blue, color.b);
    // Never blocked: a new alpha is announced.
    SetInteger(m_alpha, color.a);
    updateHSL();
    updateCIELab();
    updateSliderGradients();
    blockColorSpaceFieldSignals(false);
}

// Reads only the RGB and alpha sliders, whichever page was edited. The conversion into RGB must
// therefore be finished by the time this runs.
void ColorPickerWidget::signalValueChanged()
{
    Q_EMIT valueChanged(Color(Value16(m_red), Value16(m_green), Value16(m_blue), Value16(m_alpha)), m_userData);
}

// Derives the HSL sliders and the disc from RGB. Callers block the sliders' signals first;
// otherwise each write would run hslChanged, which writes RGB again from half-updated values.
void ColorPickerWidget::updateHSL()
{
    const HslDetail::Hsl hsl = HslDetail::Rgb16ToHsl(Value16(m_red), Value16(m_green), Value16(m_blue));
    SetDecimal(m_hue, hsl.hue);
    SetDecimal(m_saturation, hsl.saturation);
    SetDecimal(m_lightness, hsl.lightness);
    m_radial->setColor(hsl.hue, hsl.saturation, hsl.lightness);
}

// Derives the Lab sliders from RGB, with signals blocked by the caller as for updateHSL. Without
// transforms they keep their last values.
void ColorPickerWidget::updateCIELab()
{
    if (!prepareTransforms())
        return;
    const cmsUInt16Number rgb[3] = {Value16(m_red), Value16(m_green), Value16(m_blue)};
    cmsUInt16Number lab[3] = {0, 0, 0};
    cmsDoTransform(m_displayToLab, rgb, lab, 1);
    SetInteger(m_labL, lab[0]);
    SetInteger(m_labA, lab[1]);
    SetInteger(m_labB, lab[2]);
}

void ColorPickerWidget::updateSliderGradients()
{
    const double r = Value16(m_red) / 65535.0, g = Value16(m_green) / 65535.0, b = Value16(m_blue) / 65535.0;
    // Each bar shows what its slider would give from end to end with the other two components as
    // they are now.
    m_red->setGradient(QColor::fromRgbF(0, g, b, 1), QColor::fromRgbF(1, g, b, 1));
    m_green->setGradient(QColor::fromRgbF(r, 0, b, 1), QColor::fromRgbF(r, 1, b, 1));
    m_blue->setGradient(QColor::fromRgbF(r, g, 0, 1), QColor::fromRgbF(r, g, 1, 1));

    // A fixed colour wheel at full saturation, independent of the current colour. The stops lie
    // about 60 degrees apart: 0.166 is yellow, 0.333 green, and red closes the circle at both
    // ends.
    QLinearGradient hues;
    hues.setColorAt(0.0, QColor(255, 0, 0));
    hues.setColorAt(0.166, QColor(255, 255, 0));
    hues.setColorAt(0.333, QColor(0, 255, 0));
    hues.setColorAt(0.5, QColor(0, 255, 255));
    hues.setColorAt(0.666, QColor(0, 0, 255));
    hues.setColorAt(0.833, QColor(255, 0, 255));
    hues.setColorAt(1.0, QColor(255, 0, 0));
    m_hue->setGradient(hues);
    // FromHslF wants the hue as a fraction: 180 degrees becomes 0.5.
    const double h = m_hue->valueAsDouble() / 360.0, s = m_saturation->valueAsDouble(),
                 l = m_lightness->valueAsDouble();
    m_saturation->setGradient(FromHslF(h, 0, l), FromHslF(h, 1, l));
    m_lightness->setGradient(FromHslF(h, s, 0), FromHslF(h, s, 1));

    // The RGB and HSL bars are done by now; without transforms only the Lab bars keep their old
    // gradients.
    if (!prepareTransforms())
        return;
    // Each Lab slider varies its own component over five stops; all fifteen
    // colours go through the transform in one call.
    const cmsUInt16Number current[3] = {Value16(m_labL), Value16(m_labA), Value16(m_labB)};
    cmsUInt16Number lab[15][3];
    for (int component = 0; component < 3; ++component)
        for (int stop = 0; stop < 5; ++stop) {
            // Rows 0 to 4 vary L, 5 to 9 a, 10 to 14 b. Component 1 at stop 2 is row 7, with a at
            // 0.5 * 65535 = 32767.5, cut to 32767, and L and b as they are now.
            cmsUInt16Number* triple = lab[component * 5 + stop];
            std::copy(current, current + 3, triple);
            triple[component] = cmsUInt16Number(stop * 0.25 * 65535.0);
        }
    cmsUInt16Number rgb[15][3];
    // The rows lie back to back in memory, three 16-bit values each, which is the packed layout
    // the transform's formats expect.
    cmsDoTransform(m_labToDisplay, lab, rgb, 15);
    PrecisionSlider* const labSliders[3] = {m_labL, m_labA, m_labB};
    for (int component = 0; component < 3; ++component) {
        QVector<QPair<double, QColor>> stops;
        for (int stop = 0; stop < 5; ++stop)
            stops.append({stop * 0.25, ColorFrom16(rgb[component * 5 + stop])});
        labSliders[component]->setGradient(stops);
    }
}

// Reuses the two transforms or makes both anew, first from the display profile and then from sRGB.
// On false both handles are null, and callers must not convert.
bool ColorPickerWidget::prepareTransforms()
{
    // restart() returns the time since the last call and starts counting again, so the age is
    // measured from the last use. Calls 4000 ms apart reuse the transforms however long that goes
    // on; a gap of 12000 ms has them rebuilt.
    const bool recent = m_transformAge.isValid() && m_transformAge.restart() <= TransformReuseMilliseconds;
    if (!m_transformAge.isValid())
        m_transformAge.start();
    // Missing transforms are tried again on every call, even a recent one.
    if (recent && m_displayToLab && m_labToDisplay)
        return true;

    deleteTransforms();
    const cmsUInt32Number intent = ColorManager::getDisplayRenderingIntent();
    cmsHPROFILE lab = CreateLabColorProfile();
    auto makeBoth = [&](cmsHPROFILE display) {
        if (!display || !lab)
            return false;
        // Exact: a precalculated grid is slower to make than the few colours
        // ever converted here, and misses saturated colours by up to 10 units.
        const cmsUInt32Number flags = cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;
        m_displayToLab = cmsCreateTransform(display, TYPE_RGB_16, lab, TYPE_Lab_16, intent, flags);
        m_labToDisplay = cmsCreateTransform(lab, TYPE_Lab_16, display, TYPE_RGB_16, intent, flags);
        if (m_displayToLab && m_labToDisplay)
            return true;
        // One direction alone is of no use, so the one that did succeed is deleted before the next
        // attempt.
        deleteTransforms();
        return false;
    };

    std::vector<unsigned char> bytes;
    ColorManager::displayProfileAsICCProfile(bytes);
    // The profile is opened from this buffer and closed again before the buffer goes out of scope.
    // No bytes means no profile, which makeBoth turns down.
    cmsHPROFILE display = bytes.empty() ? nullptr : cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    bool made = makeBoth(display);
    if (display)
        cmsCloseProfile(display);
    if (!made) {
        // No display profile (colour management off), or one Little CMS cannot
        // convert with: the page shows sRGB's Lab values instead.
        cmsHPROFILE srgb = Create_sRGBColorProfile();
        made = makeBoth(srgb);
        if (srgb)
            cmsCloseProfile(srgb);
    }
    // Closed only now because both attempts use it. A finished transform no longer needs the
    // profiles it was made from.
    if (lab)
        cmsCloseProfile(lab);
    return made;
}

void ColorPickerWidget::deleteTransforms()
{
    if (m_displayToLab)
        cmsDeleteTransform(m_displayToLab);
    if (m_labToDisplay)
        cmsDeleteTransform(m_labToDisplay);
    // Cleared so that a repeated call deletes nothing twice and prepareTransforms sees that they
    // are gone.
    m_displayToLab = nullptr;
    m_labToDisplay = nullptr;
}

void ColorPickerWidget::mousePressEvent(QMouseEvent* event) { event->accept(); }

void ColorPickerWidget::beginEyeDropper()
{
    // Fixed for the whole run, so the grabs are released on the same widget that took them.
    m_grabWidgetInUse = m_grabWidget ? m_grabWidget.data() : this;
    // Must be asked before grabbing, as afterwards Qt would name the new grabber.
    m_previousMouseGrabber = QWidget::mouseGrabber();
    m_previousKeyboardGrabber = QWidget::keyboardGrabber();
    m_grabWidgetInUse->grabMouse(Qt::CrossCursor);
    m_grabWidgetInUse->grabKeyboard();
    m_eyeDropperActive = true;
    // Works for the picker itself too: an object may filter its own events.
    m_grabWidgetInUse->installEventFilter(this);
    Q_EMIT eyeDropperStarted();
}

void ColorPickerWidget::releaseGrabs()
{
    m_eyeDropperActive = false;
    // Otherwise a run ended by a key while the button was down would leave the next one previewing
    // without a press.
    m_eyeDropperButtonHeld = false;
    // Null when the grabbing widget was destroyed during the run.
    if (m_grabWidgetInUse) {
        m_grabWidgetInUse->releaseMouse();
        m_grabWidgetInUse->releaseKeyboard();
        m_grabWidgetInUse->removeEventFilter(this);
    }
    m_grabWidgetInUse = nullptr;
}

void ColorPickerWidget::endEyeDropper()
{
    // Our own grabs go first, then those of the earlier holders that still exist. The signal comes
    // last, when isEyeDropperActive is already false and a receiver may start a new run.
    releaseGrabs();
    if (m_previousMouseGrabber)
        m_previousMouseGrabber->grabMouse();
    if (m_previousKeyboardGrabber)
        m_previousKeyboardGrabber->grabKeyboard();
    m_previousMouseGrabber = nullptr;
    m_previousKeyboardGrabber = nullptr;
    Q_EMIT eyeDropperCompleted();
}

bool ColorPickerWidget::eventFilter(QObject* object, QEvent* event)
{
    if (m_eyeDropperActive && object == m_grabWidgetInUse) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        // The second press of a quick pair arrives as a double click, not as a press.
        case QEvent::MouseButtonDblClick:
            m_eyeDropperButtonHeld = true;
            // Consumed, so the grabbing widget does not react to the click itself.
            return true;
        case QEvent::MouseMove:
            // A live preview while the button is held; plain moves pick nothing.
            if (!m_eyeDropperButtonHeld)
                break;
            pickColorUnderCursor();
            return true;
        case QEvent::MouseButtonRelease:
            // Picks before the run ends, so a click without any movement still takes a colour.
            pickColorUnderCursor();
            endEyeDropper();
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // Ends without a pick; colours already taken by the preview stay.
            endEyeDropper();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(object, event);
}

void ColorPickerWidget::pickColorUnderCursor()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QPoint position = QCursor::pos();
    const QPixmap pixel = screen->grabWindow(0, position.x(), position.y(), 1, 1);
    // No screen access (some window systems refuse to show their pixels): keep the colour.
    if (pixel.isNull() || pixel.width() < 1 || pixel.height() < 1)
        return;
    const QColor color = pixel.toImage().pixelColor(0, 0);
    // Live signals: each component that changes updates the pages and is announced.
    m_red->setValue(QString::number(color.redF() * 65535.0));
    // Six digits are enough for the range: full green gives "65535".
    m_green->setValue(QString::number(color.greenF() * 65535.0));
    m_blue->setValue(QString::number(color.blueF() * 65535.0));
    // A screen pixel is taken as fully opaque.
    m_alpha->setValue(QStringLiteral("65535"));
    // Announces the finished colour even when no slider changed, so picking the same colour again
    // is still reported.
    signalValueChanged();
}

} // namespace Vellora
